// libFuzzer target of the kit loader. The first byte of an input chooses what
// the rest is: even, an inflated container (deflated here without compression,
// so mutations reach the tables); odd, a kit file as it is (mutations reach
// the decompression). After every load the loader's promises are checked:
// success means every file name is safe and every file's contents lie inside
// the inflated file; failure and unloading leave no temporary file behind.
//
// With ZQ_FUZZ_SEEDS=DIR in the environment the program writes a seed corpus
// made from the demo kit's templates into DIR and exits.
#include "fs/FileSystem.h"
#include "kit/InstallData.h"
#include "kit/KitWriter.h"
#include "kit/LZCompressor.h"
#include "stdx/Convert.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Kit = kit::InstallData<kit::LZCompressor, files::FileSystem>;

fs::path workDirectory;

[[noreturn]] void Broken(const char* promise) {
    std::fprintf(stderr, "kit loader broke its promise: %s\n", promise);
    std::abort();
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Stored(const std::uint8_t* data, std::size_t size) {
    z_stream stream{};
    deflateInit2(&stream, 0, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(size)), '\0');
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The program's private directory in the temporary directory outlives every
// load by design; any other entry there is a leftover.
bool NoTemporaryFileLeft() {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(workDirectory / "tmp")) {
        if (!entry.is_directory() || entry.is_symlink()) {
            return false;
        }
    }
    return true;
}

// The loader's own name check, restated independently as the oracle: the
// name split at either separator has no empty first part, no ".." part and
// no zero unit.
bool StaysBelow(const stdx::ustring& name) {
    std::u16string part;
    bool first = true;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        const char16_t unit = i < name.size() ? name[i] : u'/';
        if (unit == u'\0') {
            return false;
        }
        if (unit != u'/' && unit != u'\\') {
            part += unit;
            continue;
        }
        if (part == u".." || (first && part.empty())) {
            return false;
        }
        part.clear();
        first = false;
    }
    return true;
}

void CheckLoaded(const Kit& data) {
    if (data.handle == files::kNoHandle) {
        Broken("an open handle after success");
    }
    const std::uint64_t size = fs::file_size(stdx::ToNarrow(data.tempPath).c_str());
    for (const auto& file : data.files) {
        if (!StaysBelow(file.name)) {
            Broken("only safe file names after success");
        }
        if (static_cast<std::uint64_t>(file.dataOffset) + file.dataSize > size) {
            Broken("contents inside the inflated file after success");
        }
    }
}

void WriteSeed(const fs::path& directory, const std::string& name, char mode, const std::string& bytes) {
    WriteAll(directory / name, std::string(1, mode) + bytes);
}

// A small container whose names are one unit away from leaving the
// template directory, so that mutations reach the name check quickly.
std::string NearMissContainer() {
    kit::KitPlan plan;
    plan.products.push_back({u"en", u"N", u"V", u"d"});
    for (const char16_t* name : {u"./a", u".b/c", u"d\\.e", u"f/g."}) {
        plan.files.push_back({name, 0, 1, {}});
    }
    const std::vector<unsigned char> tables = kit::EncodeTables(plan);
    return std::string(tables.begin(), tables.end()) + "wxyz";
}

// Containers and kits of the demo templates in both layouts, and the small
// container as it is and deflated.
void WriteSeeds(const fs::path& directory) {
    fs::create_directories(directory);
    for (const kit::Layout layout : {kit::Layout::ProductTable, kit::Layout::SingleProduct}) {
        kit::KitPlan plan;
        plan.layout = layout;
        plan.products.push_back({u"en", u"Demo", u"Team", u"readme/description.html"});
        if (layout == kit::Layout::ProductTable) {
            plan.products.push_back({u"DE", u"Vorlagen", u"Team", u""});
        }
        const kit::Separator separator =
            layout == kit::Layout::ProductTable ? kit::Separator::Slash : kit::Separator::Backslash;
        plan.files = kit::CollectFiles(ZQ_DEMO_TEMPLATES, separator).files;
        const std::vector<unsigned char> tables = kit::EncodeTables(plan);
        std::string container(tables.begin(), tables.end());
        for (const kit::PackedFile& file : plan.files) {
            container += ReadAll(file.source);
        }
        const std::string tag = layout == kit::Layout::ProductTable ? "table" : "single";
        WriteSeed(directory, "container-" + tag, '\0', container);
        kit::WriteKit(plan, workDirectory / "seed.dpk", 9);
        WriteSeed(directory, "kit-" + tag, '\1', ReadAll(workDirectory / "seed.dpk"));
    }
    const std::string small = NearMissContainer();
    WriteSeed(directory, "container-near-miss", '\0', small);
    const std::string stored = Stored(reinterpret_cast<const std::uint8_t*>(small.data()), small.size());
    WriteSeed(directory, "kit-near-miss", '\1', stored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (fs::temp_directory_path() / "zqfuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        Broken("a work directory");
    }
    workDirectory = pattern;
    fs::create_directory(workDirectory / "tmp");
    setenv("TMPDIR", (workDirectory / "tmp").c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(workDirectory, ignored);
    });
    if (const char* seeds = std::getenv("ZQ_FUZZ_SEEDS")) {
        WriteSeeds(seeds);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const fs::path kitFile = workDirectory / "kit.dpk";
    WriteAll(kitFile, (data[0] & 1) == 0 ? Stored(data + 1, size - 1)
                                         : std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    Kit loaded;
    const std::uint32_t code = loaded.Load(stdx::ToUtf16(stdx::nstring(kitFile.c_str())));
    if (code == 0) {
        CheckLoaded(loaded);
        loaded.Unload();
    } else if (!loaded.files.empty() || loaded.handle != files::kNoHandle) {
        Broken("nothing kept after a failure");
    }
    if (!NoTemporaryFileLeft()) {
        Broken("no temporary file left behind");
    }
    return 0;
}
