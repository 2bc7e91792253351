#include "kit/LZCompressor.h"

#include "fs/FileSystem.h"
#include "kit/KitFormat.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace kit {
namespace {

using files::FileSystem;

class Inflater {
public:
    Inflater() { ready_ = inflateInit2(&stream_, -15) == Z_OK; }
    ~Inflater() {
        if (ready_) {
            inflateEnd(&stream_);
        }
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool Ready() const { return ready_; }
    z_stream& Stream() { return stream_; }

private:
    z_stream stream_{};
    bool ready_ = false;
};

// Where the inflated bytes go: the destination file, within the limits.
class Output {
public:
    Output(files::Handle destination, const InflateLimits& limits) : destination_(destination), limits_(limits) {}

    // 0, or the code that ends the inflation.
    std::uint32_t Write(const unsigned char* bytes, std::uint32_t count) {
        written_ += count;
        if (written_ > limits_.maxOutput) {
            return kDamagedKit;
        }
        if (count > room_ && !HasRoom(count)) {
            return files::kDiskFull;
        }
        room_ -= count;
        std::uint32_t done = 0;
        if (const std::uint32_t code = FileSystem::Write(destination_, bytes, count, &done, nullptr)) {
            // The figure asked before may be stale: others write there too.
            return HasRoom(count) ? code : files::kDiskFull;
        }
        return 0;
    }

private:
    bool HasRoom(std::uint64_t count) {
        std::uint64_t space = 0;
        // Space that cannot be examined is not counted; a write that fails
        // then says what went wrong.
        room_ = limits_.writableSpace(destination_, &space) == 0 ? space : UINT64_MAX;
        return count <= room_;
    }

    files::Handle destination_;
    InflateLimits limits_;
    std::uint64_t written_ = 0;
    std::uint64_t room_ = 0;  // what the file system can take as last asked, less what was written since
};

struct PieceResult {
    int status = Z_OK;            // of the last inflate call
    std::uint32_t writeCode = 0;  // of a write that ended the inflation, else 0
};

// Inflates one piece of the kit. The output room is always the whole buffer:
// a short last piece may still expand to a great deal of output.
PieceResult InflatePiece(z_stream& stream, unsigned char* piece, std::uint32_t length, unsigned char* buffer,
                          Output& output) {
    stream.next_in = piece;
    stream.avail_in = length;
    PieceResult result;
    do {
        const std::uint32_t room = LZCompressor::kWindowSize;
        stream.next_out = buffer;
        stream.avail_out = room;
        result.status = inflate(&stream, Z_NO_FLUSH);
        if (result.status == Z_BUF_ERROR && stream.avail_in == 0) {
            result.status = Z_OK;  // the piece is used up; the next one goes on
        }
        const std::uint32_t produced = room - stream.avail_out;
        if (produced != 0) {
            result.writeCode = output.Write(buffer, produced);
            if (result.writeCode != 0) {
                return result;
            }
        }
    } while (stream.avail_out == 0 && result.status == Z_OK);
    return result;
}

std::uint32_t InflateFile(files::Handle source, files::Handle destination, const InflateLimits& limits,
                          ReadWitness* witness) {
    Inflater inflater;
    if (!inflater.Ready()) {
        return kDamagedKit;
    }
    Output output(destination, limits);
    // Two pieces in turn, so that the witness can still be reading one while
    // the next is read. Not cleared: every byte used is written first, by the
    // read or by zlib.
    const auto pieces = std::make_unique_for_overwrite<unsigned char[]>(2 * std::size_t{LZCompressor::kWindowSize});
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(LZCompressor::kWindowSize);
    int status = Z_OK;
    std::uint32_t writeCode = 0;
    bool inflating = true;
    for (std::size_t turn = 0;; ++turn) {
        unsigned char* piece = pieces.get() + turn % 2 * LZCompressor::kWindowSize;
        std::uint32_t length = 0;
        if (FileSystem::Read(source, piece, LZCompressor::kWindowSize, &length, nullptr) != 0) {
            if (witness != nullptr) {
                witness->End(false);
            }
            return kDamagedKit;
        }
        if (length == 0) {
            break;
        }
        if (witness != nullptr) {
            witness->See(piece, length);
        }
        if (inflating) {
            const PieceResult result = InflatePiece(inflater.Stream(), piece, length, buffer.get(), output);
            status = result.status;
            writeCode = result.writeCode;
            // After the end of the stream the rest of the kit is ignored; after
            // an error zlib would only repeat it.
            inflating = writeCode == 0 && status == Z_OK;
        }
        // The witness answers for the whole file, the bytes after the stream
        // and after a failure included.
        if (!inflating && witness == nullptr) {
            break;
        }
    }
    if (witness != nullptr) {
        if (const std::uint32_t verdict = witness->End(true)) {
            return verdict;
        }
    }
    if (writeCode != 0) {
        return writeCode;
    }
    return status < 0 ? kDamagedKit : 0;
}

std::uint32_t OpenKit(const stdx::ustring& source, files::Handle* in) {
    return FileSystem::Open(source, files::kGenericRead, 0, files::kOpenExisting, in, files::kSequentialScan);
}

}  // namespace

std::uint32_t LZCompressor::Decompress(const stdx::ustring& source, const stdx::ustring& destination,
                                       ReadWitness* witness, const InflateLimits& limits) {
    files::Handle in = files::kNoHandle;
    if (const std::uint32_t code = OpenKit(source, &in)) {
        return code;
    }
    files::Handle out = files::kNoHandle;
    if (const std::uint32_t code =
            FileSystem::Open(destination, files::kGenericWrite, 0, files::kCreateAlways, &out, files::kAttributeNormal)) {
        FileSystem::Close(in);
        return code;
    }
    const std::uint32_t result = InflateFile(in, out, limits, witness);
    FileSystem::Close(out);
    FileSystem::Close(in);
    return result;
}

std::uint32_t LZCompressor::Decompress(const stdx::ustring& source, files::Handle destination, ReadWitness* witness,
                                       const InflateLimits& limits) {
    files::Handle in = files::kNoHandle;
    if (const std::uint32_t code = OpenKit(source, &in)) {
        return code;
    }
    const std::uint32_t result = InflateFile(in, destination, limits, witness);
    FileSystem::Close(in);
    return result;
}

}  // namespace kit
