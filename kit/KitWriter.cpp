/*
 * Turns a directory tree and product texts into a kit. CollectFiles walks the tree, sorts the
 * entries and records each file's size and time. EncodeTables lays out the products and the file
 * table as little-endian container bytes. WriteKit feeds those tables and then every file's
 * contents, in the same order, through one raw deflate stream to an output callback. The path
 * overload writes through OutputFile, so the kit at the path is replaced only by Commit, after the
 * whole stream was produced.
 */
#include "kit/KitWriter.h"

#include "kit/KitFormat.h"
#include "kit/KitTime.h"
#include "stdx/Convert.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <utility>

namespace kit {
namespace fs = std::filesystem;

namespace {

// Largest value any size, count or offset in the container may take, since the format stores them
// in 32 bits.
constexpr std::uint64_t kMaxContainer = std::numeric_limits<std::uint32_t>::max();
// Size of each read from a source file, of the deflate output buffer, and the most input handed to
// zlib at once.
constexpr std::size_t kChunk = 65536;

// Growing buffer of container bytes in which every number is written low byte first.
class ContainerBytes {
public:
    // Low byte first: 0x01020304 becomes 04 03 02 01.
    void U32(std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes_.push_back(static_cast<unsigned char>(value >> shift));
        }
    }
    // The count is in UTF-16 units, not bytes; "ab" becomes 02 00 00 00 61 00 62 00.
    void String(const stdx::ustring& text) {
        U32(Checked32(text.size(), "a text"));
        for (const char16_t unit : text) {
            bytes_.push_back(static_cast<unsigned char>(unit & 0xFF));
            bytes_.push_back(static_cast<unsigned char>(unit >> 8));
        }
    }
    // A record: its size, counting its own four bytes, then its fields.
    void Record(const ContainerBytes& fields) {
        // Fields of 10 bytes give a record size of 14, so a reader can skip a record without
        // knowing its fields.
        U32(Checked32(fields.bytes_.size() + 4, "a record"));
        bytes_.insert(bytes_.end(), fields.bytes_.begin(), fields.bytes_.end());
    }
    // Moves the bytes out; call it once, as the last use.
    std::vector<unsigned char> Take() { return std::move(bytes_); }
    std::size_t Size() const { return bytes_.size(); }

    static std::uint32_t Checked32(std::uint64_t value, const char* what) {
        if (value > kMaxContainer) {
            throw PackError(std::string(what) + " is too large for the kit format");
        }
        return static_cast<std::uint32_t>(value);
    }

private:
    std::vector<unsigned char> bytes_;
};

// The single-product layout stores its three texts directly, with no count, no record size and no
// language; the table layout stores a count and then one sized record per product.
void EncodeProducts(const KitPlan& plan, ContainerBytes& out) {
    if (plan.layout == Layout::SingleProduct) {
        if (plan.products.size() != 1) {
            throw PackError("the single-product layout needs exactly one product");
        }
        out.U32(kSingleProductLayout);
        out.String(plan.products.front().name);
        out.String(plan.products.front().vendor);
        out.String(plan.products.front().description);
        return;
    }
    out.U32(kProductTableLayout);
    out.U32(ContainerBytes::Checked32(plan.products.size(), "the product table"));
    for (const config::ProductInfo& product : plan.products) {
        ContainerBytes fields;
        fields.String(product.language);
        fields.String(product.name);
        fields.String(product.vendor);
        fields.String(product.description);
        out.Record(fields);
    }
}

std::string Narrow(const stdx::ustring& text) {
    const stdx::nstring narrow = stdx::ToNarrow(text);
    return std::string(narrow.c_str(), narrow.size());
}

// Returns the size of the data area.
std::uint64_t EncodeFiles(const KitPlan& plan, ContainerBytes& out) {
    out.U32(ContainerBytes::Checked32(plan.files.size(), "the file table"));
    std::uint64_t offset = 0;
    for (const PackedFile& file : plan.files) {
        stdx::ustring canonical;
        if (!CanonicalFileName(file.name, &canonical)) {
            throw PackError("the installer would refuse the file name \"" + Narrow(file.name) + "\"");
        }
        ContainerBytes fields;
        fields.String(file.name);
        // The 64-bit file time is split into its low and then its high 32 bits.
        fields.U32(static_cast<std::uint32_t>(file.time));
        fields.U32(static_cast<std::uint32_t>(file.time >> 32));
        // This checks only where each file starts; EncodeTables checks the end of the whole
        // container.
        fields.U32(ContainerBytes::Checked32(offset, "the kit"));
        fields.U32(file.size);
        out.Record(fields);
        offset += file.size;
    }
    return offset;
}

// One raw deflate stream handed to an output.
class Deflater {
public:
    // Negative window bits make zlib write raw deflate without a header or checksum, which is the
    // stream the kit format holds.
    Deflater(const KitOutput& out, int level) : out_(out), output_(kChunk) {
        if (deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw PackError("the compressor cannot be set up");
        }
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Pieces of at most kChunk keep the count within zlib's uInt; each piece is stepped until zlib
    // has taken all of it.
    void Feed(const unsigned char* data, std::size_t size) {
        while (size > 0) {
            const std::size_t piece = std::min(size, kChunk);
            stream_.next_in = const_cast<unsigned char*>(data);  // zlib's input pointer is not const
            stream_.avail_in = static_cast<uInt>(piece);
            while (stream_.avail_in > 0) {
                Step(Z_NO_FLUSH);
            }
            data += piece;
            size -= piece;
        }
    }

    // Each step can flush at most one buffer of output, so Z_FINISH is repeated until zlib reports
    // the end of the stream.
    void Finish() {
        while (Step(Z_FINISH) != Z_STREAM_END) {
        }
    }

private:
    // Every call gets the whole output buffer, and what it made goes to the output at once, so the
    // buffer is free again for the next call. Only Z_STREAM_ERROR throws; other statuses go back
    // to the caller.
    int Step(int flush) {
        stream_.next_out = output_.data();
        stream_.avail_out = static_cast<uInt>(output_.size());
        const int status = deflate(&stream_, flush);
        if (status == Z_STREAM_ERROR) {
            throw PackError("the compressor failed");
        }
        const std::size_t made = output_.size() - stream_.avail_out;
        if (made > 0) {
            out_(output_.data(), made);
        }
        return status;
    }

    // A reference: the output must outlive the Deflater.
    const KitOutput& out_;
    std::vector<unsigned char> output_;
    z_stream stream_{};
};

// The bytes fed must be exactly the size recorded in the table, or every later offset would be
// wrong. A file that grew stops before the extra chunk is fed; a file that shrank ends short. Both
// throw.
void CopyContents(const PackedFile& file, Deflater& deflater) {
    std::ifstream in(file.source, std::ios::binary);
    if (!in) {
        throw PackError("cannot read " + file.source.string());
    }
    std::vector<char> chunk(kChunk);
    std::uint64_t total = 0;
    // The last read comes up short and fails, but gcount still holds its bytes, so they are
    // processed too.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        const auto got = static_cast<std::size_t>(in.gcount());
        total += got;
        if (total > file.size) {
            break;
        }
        deflater.Feed(reinterpret_cast<const unsigned char*>(chunk.data()), got);
    }
    if (in.bad() || total != file.size) {
        throw PackError(file.source.string() + " changed or could not be read while packing");
    }
}

PackedFile DescribeFile(const fs::path& path, const std::string& relative, Separator separator) {
    // lstat examines the entry itself and does not follow a symbolic link.
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        throw PackError("cannot examine " + path.string());
    }
    if (static_cast<std::uint64_t>(status.st_size) > kMaxContainer) {
        throw PackError(path.string() + " is too large for the kit format (4 GiB)");
    }
    const auto time = FileTimeFromTimespec(status.st_mtim);
    if (!time) {
        throw PackError(path.string() + " has a modification time the kit format cannot hold");
    }
    // The name keeps its '/' form for the error message; only the stored copy gets backslashes.
    std::string stored = relative;
    if (separator == Separator::Backslash) {
        std::replace(stored.begin(), stored.end(), '/', '\\');
    }
    return PackedFile{KitText(stored, "the file name \"" + relative + "\""), *time,
                      static_cast<std::uint32_t>(status.st_size), path};
}

}  // namespace

stdx::ustring KitText(const std::string& narrow, const std::string& what) {
    stdx::ustring text;
    if (!stdx::ToUtf16Path(stdx::nstring(narrow.c_str(), narrow.size()), &text)) {
        throw PackError(what + " cannot be represented in the character encoding of the locale");
    }
    return text;
}

// Every entry is listed before any is described, so the sort runs over the whole tree. The pairs
// sort by the '/' relative name first. Directories are only walked, and entries of any other kind
// go to skipped. A file system error during the walk becomes a PackError.
CollectedFiles CollectFiles(const fs::path& directory, Separator separator) {
    if (!fs::is_directory(directory)) {
        throw PackError(directory.string() + " is not a directory");
    }
    CollectedFiles collected;
    std::vector<std::pair<std::string, fs::path>> regular;
    try {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
            const fs::file_status status = entry.symlink_status();
            if (fs::is_regular_file(status)) {
                regular.emplace_back(entry.path().lexically_relative(directory).generic_string(), entry.path());
            } else if (!fs::is_directory(status)) {
                collected.skipped.push_back(entry.path());
            }
        }
    } catch (const fs::filesystem_error& error) {
        throw PackError(error.what());
    }
    std::sort(regular.begin(), regular.end());
    for (const auto& [relative, path] : regular) {
        collected.files.push_back(DescribeFile(path, relative, separator));
    }
    return collected;
}

std::vector<unsigned char> EncodeTables(const KitPlan& plan) {
    ContainerBytes out;
    EncodeProducts(plan, out);
    const std::uint64_t dataSize = EncodeFiles(plan, out);
    // The tables plus the data area must fit in 32 bits; only the check is wanted here, not the
    // value.
    ContainerBytes::Checked32(out.Size() + dataSize, "the kit");
    return out.Take();
}

OutputFile::OutputFile(const fs::path& path) : path_(path), file_(files::InPlace::Never) {
    if (!file_.Open(stdx::nstring(path_.c_str()))) {
        Fail("cannot create");
    }
}

void OutputFile::Write(const void* bytes, std::size_t count) {
    if (!file_.Write(bytes, count)) {
        Fail("cannot write");
    }
}

void OutputFile::Finish() {
    if (!file_.Finish()) {
        Fail("cannot write");
    }
}

void OutputFile::Commit() {
    if (!file_.Commit()) {
        Fail("cannot replace");
    }
}

void OutputFile::Fail(const std::string& what) const {
    throw PackError(what + " " + path_.string() + ": " + std::strerror(file_.Error()));
}

// The level is checked before any work is done. The tables come first, then each file in
// plan.files order, which is the order EncodeFiles gave their offsets.
void WriteKit(const KitPlan& plan, const KitOutput& output, int level) {
    if (level < 0 || level > 9) {
        throw PackError("the compression level must be 0 to 9");
    }
    const std::vector<unsigned char> tables = EncodeTables(plan);
    Deflater deflater(output, level);
    deflater.Feed(tables.data(), tables.size());
    for (const PackedFile& file : plan.files) {
        CopyContents(file, deflater);
    }
    deflater.Finish();
}

void WriteKit(const KitPlan& plan, const fs::path& kit, int level) {
    OutputFile out(kit);
    // An exception from the writing skips Commit, so the old kit stays in place.
    WriteKit(plan, [&out](const unsigned char* bytes, std::size_t count) { out.Write(bytes, count); }, level);
    out.Commit();
}

}  // namespace kit
