#include "trust/TextFile.h"

#include "stdx/Convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace trust::detail {
namespace {

// Reads until `count` bytes or the end of the file; -1 on an error.
ssize_t ReadUpTo(int fd, char* bytes, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, bytes + got, count - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

FileRead ReadOpenFile(int fd, std::size_t limit, std::string* text, FileOwnership* ownership) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return FileRead::Unreadable;
    }
    // What is read is what was looked at: the descriptor, not the name again.
    if (!S_ISREG(status.st_mode)) {
        return FileRead::NotAFile;
    }
    if (ownership != nullptr) {
        *ownership = {static_cast<std::uint32_t>(status.st_uid), static_cast<std::uint32_t>(status.st_mode)};
    }
    // One byte more than the limit tells a file that is too large from one
    // that fills it exactly.
    std::string bytes(limit + 1, '\0');
    const ssize_t got = ReadUpTo(fd, bytes.data(), bytes.size());
    if (got < 0) {
        return FileRead::Unreadable;
    }
    if (static_cast<std::size_t>(got) > limit) {
        return FileRead::TooLarge;
    }
    bytes.resize(static_cast<std::size_t>(got));
    *text = std::move(bytes);
    return FileRead::Read;
}

}  // namespace

FileRead ReadSmallFile(const stdx::ustring& path, std::size_t limit, std::string* text, FileOwnership* ownership) {
    stdx::nstring name;
    if (path.empty() || !stdx::ToNarrowPath(path, &name)) {
        return FileRead::Unreadable;
    }
    // Non-blocking: opening a FIFO for reading would otherwise wait for a
    // writer that may never come.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? FileRead::Absent : FileRead::Unreadable;
    }
    const FileRead result = ReadOpenFile(fd, limit, text, ownership);
    ::close(fd);
    return result;
}

}  // namespace trust::detail
