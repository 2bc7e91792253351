#include "kit/LZCompressor.h"

#include "fs/FileSystem.h"
#include "kit/KitFormat.h"

#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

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

class MappedWindow {
public:
    MappedWindow(files::Handle handle, std::int64_t offset, std::size_t length) : length_(length) {
        address_ = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, handle, static_cast<off_t>(offset));
    }
    ~MappedWindow() {
        if (Mapped()) {
            munmap(address_, length_);
        }
    }
    MappedWindow(const MappedWindow&) = delete;
    MappedWindow& operator=(const MappedWindow&) = delete;

    bool Mapped() const { return address_ != MAP_FAILED; }
    const unsigned char* Bytes() const { return static_cast<const unsigned char*>(address_); }

private:
    void* address_;
    std::size_t length_;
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

struct WindowResult {
    int status = Z_OK;            // of the last inflate call
    std::uint32_t writeCode = 0;  // of a write that ended the inflation, else 0
};

// Inflates one mapped window. The output room is always the whole buffer: a
// short last window may still expand to a great deal of output.
WindowResult InflateWindow(z_stream& stream, const MappedWindow& window, std::uint32_t length,
                           std::vector<unsigned char>& buffer, Output& output) {
    stream.next_in = const_cast<unsigned char*>(window.Bytes());  // zlib's input pointer is not const
    stream.avail_in = length;
    WindowResult result;
    do {
        const auto room = static_cast<std::uint32_t>(buffer.size());
        stream.next_out = buffer.data();
        stream.avail_out = room;
        result.status = inflate(&stream, Z_NO_FLUSH);
        if (result.status == Z_BUF_ERROR && stream.avail_in == 0) {
            result.status = Z_OK;  // the window is used up; the next one goes on
        }
        const std::uint32_t produced = room - stream.avail_out;
        if (produced != 0) {
            result.writeCode = output.Write(buffer.data(), produced);
            if (result.writeCode != 0) {
                return result;
            }
        }
    } while (stream.avail_out == 0 && result.status == Z_OK);
    return result;
}

std::uint32_t InflateFile(files::Handle source, files::Handle destination, const InflateLimits& limits) {
    const std::int64_t size = FileSystem::Seek(source, 0, 2);
    Inflater inflater;
    if (size < 0 || !inflater.Ready()) {
        return kDamagedKit;
    }
    Output output(destination, limits);
    std::vector<unsigned char> buffer(LZCompressor::kWindowSize);
    int status = Z_OK;
    for (std::int64_t offset = 0; offset < size && status == Z_OK; offset += LZCompressor::kWindowSize) {
        const auto length = static_cast<std::uint32_t>(std::min<std::int64_t>(LZCompressor::kWindowSize, size - offset));
        const MappedWindow window(source, offset, length);
        if (!window.Mapped()) {
            return kDamagedKit;
        }
        const WindowResult result = InflateWindow(inflater.Stream(), window, length, buffer, output);
        if (result.writeCode != 0) {
            return result.writeCode;
        }
        // After the end of the stream the rest of the kit is ignored; after an
        // error zlib would only repeat it.
        status = result.status;
    }
    return status < 0 ? kDamagedKit : 0;
}

}  // namespace

std::uint32_t LZCompressor::Decompress(const stdx::ustring& source, const stdx::ustring& destination,
                                       const InflateLimits& limits) {
    files::Handle in = files::kNoHandle;
    if (const std::uint32_t code =
            FileSystem::Open(source, files::kGenericRead, 0, files::kOpenExisting, &in, files::kSequentialScan)) {
        return code;
    }
    files::Handle out = files::kNoHandle;
    if (const std::uint32_t code =
            FileSystem::Open(destination, files::kGenericWrite, 0, files::kCreateAlways, &out, files::kAttributeNormal)) {
        FileSystem::Close(in);
        return code;
    }
    const std::uint32_t result = InflateFile(in, out, limits);
    FileSystem::Close(out);
    FileSystem::Close(in);
    return result;
}

}  // namespace kit
