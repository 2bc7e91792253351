#pragma once
// Sequential reading of the inflated kit container through the file layer.
// Every read is checked against what the file actually holds before anything
// is allocated or read, so a count, size or length from the file can never
// make the loader read past the end or allocate more than the file's size.
// Small reads are served from a read-ahead buffer: a file table of tens of
// thousands of records would otherwise cost two system calls per record.
// Failures are thrown as std::uint32_t codes for InstallData::Load to catch.
#include "fs/FileSystem.h"
#include "kit/KitFormat.h"
#include "stdx/String.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kit {

template <class FileSystem>
class ContainerFile {
public:
    explicit ContainerFile(files::Handle handle) : handle_(handle) {
        const std::int64_t end = FileSystem::Seek(handle_, 0, 2);
        if (end < 0 || FileSystem::Seek(handle_, 0, 0) != 0) {
            throw LastError();
        }
        size_ = static_cast<std::uint64_t>(end);
    }

    std::uint64_t Size() const { return size_; }
    // Where the next field starts: the end of what has been taken, not the
    // file's own position, which the read-ahead runs in front of.
    std::uint64_t Position() const { return position_; }

    std::uint32_t U32() { return DecodeU32(Take(4)); }

    // A counted string read straight from the file.
    stdx::ustring String() {
        const std::uint32_t count = U32();
        return DecodeUnits(Take(2 * static_cast<std::uint64_t>(count)), count);
    }

    // A record whole: its size (counting its own four bytes), then the rest,
    // as a cursor over bytes that stay valid until the next read. A record
    // that lies in the read-ahead, as small ones do, is not copied at all: a
    // table of tens of thousands of records then costs nothing per record
    // beyond its fields.
    RecordCursor Record() {
        const std::uint32_t size = U32();
        if (size < 4) {
            throw kDamagedKit;
        }
        return RecordCursor(Take(size - 4), size - 4);
    }

    // A count of records of at least `minimumRecord` bytes each must fit in
    // what is left of the file.
    std::uint32_t Count(std::uint32_t minimumRecord) {
        const std::uint32_t count = U32();
        Require(static_cast<std::uint64_t>(count) * minimumRecord);
        return count;
    }

private:
    // The largest single request to the file layer, whose counts are 32-bit.
    static constexpr std::uint32_t kMaxChunk = 1u << 30;
    static constexpr std::size_t kReadAhead = 65536;

    static std::uint32_t LastError() {
        const std::uint32_t code = FileSystem::GetLastError();
        return code != 0 ? code : kDamagedKit;
    }

    void Require(std::uint64_t count) const {
        if (count > size_ - position_) {
            throw kDamagedKit;
        }
    }

    // The next `count` bytes, valid until the next read: in the read-ahead
    // when they lie there, else copied into the scratch buffer.
    const unsigned char* Take(std::uint64_t count) {
        Require(count);
        if (count <= ahead_.size() - aheadUsed_) {
            const unsigned char* bytes = ahead_.data() + aheadUsed_;
            aheadUsed_ += count;
            position_ += count;
            return bytes;
        }
        scratch_.resize(count);
        Read(scratch_.data(), count);
        return scratch_.data();
    }

    void Read(unsigned char* buffer, std::uint64_t count) {
        Require(count);
        const std::size_t buffered = std::min<std::uint64_t>(count, ahead_.size() - aheadUsed_);
        std::copy_n(ahead_.begin() + static_cast<std::ptrdiff_t>(aheadUsed_), buffered, buffer);
        aheadUsed_ += buffered;
        position_ += buffered;
        buffer += buffered;
        count -= buffered;
        if (count >= kReadAhead) {
            ReadFile(buffer, count);
        } else if (count > 0) {
            ahead_.resize(std::min<std::uint64_t>(kReadAhead, size_ - position_));
            ReadFile(ahead_.data(), ahead_.size());
            std::copy_n(ahead_.begin(), count, buffer);
            aheadUsed_ = count;
        }
        position_ += count;
    }

    // Exactly `count` bytes from the file's position on.
    void ReadFile(unsigned char* buffer, std::uint64_t count) {
        while (count > 0) {
            const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kMaxChunk));
            std::uint32_t got = 0;
            if (FileSystem::Read(handle_, buffer, chunk, &got, nullptr) != 0) {
                throw LastError();
            }
            if (got != chunk) {
                throw kDamagedKit;  // the file is shorter than its size said
            }
            buffer += got;
            count -= got;
        }
    }

    files::Handle handle_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    std::vector<unsigned char> ahead_;  // read from the file, taken up to aheadUsed_
    std::size_t aheadUsed_ = 0;
    std::vector<unsigned char> scratch_;  // what Take could not point to in ahead_
};

}  // namespace kit
