/*
 * Implements FileSystem's Windows-style file calls on POSIX descriptors. A Handle is the
 * descriptor itself, and results are numeric codes that Fail also stores in one process-wide
 * last-error value, which GetLastError returns. Most calls clear that value on entry, so after a
 * success it reads kSuccess; Close leaves it as it was. Times convert between 100-nanosecond ticks
 * counted from 1601 and Unix seconds and nanoseconds.
 */
#include "fs/FileSystem.h"
#include "fs/SystemError.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace files {
namespace {

// One tick is 100 nanoseconds.
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kEpochTicks = 116444736000000000;  // 1970-01-01 in ticks since 1601
// kEpochTicks divided by kTicksPerSecond: 116444736000000000 / 10000000 = 11644473600.
constexpr std::int64_t kEpochSeconds = 11644473600;

// One value for the whole process, as callers expect, but atomic because the
// install thread and the user-interface thread both reach it.
std::atomic<std::uint32_t> lastError{kSuccess};

void ClearError() { lastError.store(kSuccess); }

// Returns the code it stores, so a failing call can end with return Fail(code).
std::uint32_t Fail(std::uint32_t code) {
    lastError.store(code);
    return code;
}

std::uint32_t FailFromErrno() { return Fail(CodeFromErrno(errno)); }

int OpenFlags(std::uint32_t access, std::uint32_t disposition) {
    const bool reads = (access & kGenericRead) != 0;
    const bool writes = (access & kGenericWrite) != 0;
    // Both access bits give O_RDWR, write alone gives O_WRONLY, and read alone or neither gives
    // O_RDONLY.
    int flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (disposition == kCreateNew) {
        // O_EXCL refuses any existing name, a link included. kCreateAlways creates a missing file
        // but keeps an existing file's contents. Any other disposition adds nothing, so opening a
        // missing file fails.
        flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
    } else if (disposition == kCreateAlways) {
        flags |= O_CREAT;
    } else if (disposition == kTruncateExisting) {
        flags |= O_TRUNC;
    }
    // The desktop's document opener is started from this process; it must
    // not inherit the kit or the files being installed.
    return flags | O_CLOEXEC;
}

// The layer's handling of a system call that takes only the descriptor.
std::uint32_t CallOnHandle(Handle handle, int (*call)(int)) {
    ClearError();
    if (handle == kNoHandle) {
        return Fail(kInvalidHandle);
    }
    return call(handle) == 0 ? kSuccess : FailFromErrno();
}

// 1 is the current position, 2 is the end, and 0 or any other value is the start.
int SeekWhence(std::uint32_t origin) {
    switch (origin) {
    case 1:
        return SEEK_CUR;
    case 2:
        return SEEK_END;
    default:
        return SEEK_SET;
    }
}

}  // namespace

FileTime FileTimeFromSeconds(std::int64_t seconds) {
    // Example: 0 seconds gives kEpochTicks, and 1 second gives kEpochTicks + 10000000.
    return static_cast<FileTime>(seconds * kTicksPerSecond + kEpochTicks);
}

std::int64_t SecondsFromFileTime(FileTime time) {
    return static_cast<std::int64_t>(time / static_cast<FileTime>(kTicksPerSecond)) - kEpochSeconds;
}

FileTime FileTimeFromTimespec(const timespec& time) {
    // Each tick holds 100 nanoseconds, so 1500 ns adds 15 ticks and anything under 100 ns is
    // dropped.
    return FileTimeFromSeconds(time.tv_sec) + static_cast<FileTime>(time.tv_nsec / 100);
}

timespec TimespecFromFileTime(FileTime time) {
    timespec result{};
    result.tv_sec = static_cast<time_t>(SecondsFromFileTime(time));
    // The ticks left over within the second become nanoseconds: kEpochTicks + 15 gives 0 seconds
    // and 1500 ns.
    result.tv_nsec = static_cast<long>(time % static_cast<FileTime>(kTicksPerSecond)) * 100;
    return result;
}

// Share mode and attributes are not used; a created file asks for 0660, which the umask can
// narrow.
std::uint32_t FileSystem::Open(const stdx::ustring& path, std::uint32_t access, std::uint32_t /*shareMode*/,
                               std::uint32_t disposition, Handle* handle, std::uint32_t /*attributes*/) {
    ClearError();
    if (handle == nullptr) {
        return Fail(kInvalidParameter);
    }
    std::string name;
    if (!SystemPath(path, &name)) {
        return Fail(kInvalidParameter);
    }
    const int fd = ::open(name.c_str(), OpenFlags(access, disposition), 0660);
    if (fd < 0) {
        return FailFromErrno();
    }
    *handle = fd;
    return kSuccess;
}

std::uint32_t FileSystem::Read(Handle handle, void* buffer, std::uint32_t count, std::uint32_t* bytesRead,
                               const void* reserved) {
    ClearError();
    if (bytesRead == nullptr) {
        // With no count to fill, a non-null reserved pointer makes the call succeed without
        // reading.
        return reserved == nullptr ? Fail(kInvalidParameter) : kSuccess;
    }
    *bytesRead = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    // Short reads are repeated until count bytes arrive or read returns 0 at the end of the file,
    // which still succeeds with the smaller count. On an error, *bytesRead keeps what was read
    // before it.
    while (*bytesRead < count) {
        const ssize_t n = ::read(handle, bytes + *bytesRead, count - *bytesRead);
        if (n < 0) {
            return FailFromErrno();
        }
        if (n == 0) {
            break;
        }
        *bytesRead += static_cast<std::uint32_t>(n);
    }
    return kSuccess;
}

std::uint32_t FileSystem::Write(Handle handle, const void* buffer, std::uint32_t count,
                                std::uint32_t* bytesWritten, const void* reserved) {
    ClearError();
    if (bytesWritten == nullptr && reserved == nullptr) {
        return Fail(kInvalidParameter);
    }
    if (handle == kNoHandle) {
        return Fail(kInvalidHandle);
    }
    if (bytesWritten == nullptr) {
        return kSuccess;
    }
    // A short write leaves errno alone; clearing it first makes that case 87.
    errno = 0;
    const ssize_t n = ::write(handle, buffer, count);
    *bytesWritten = n > 0 ? static_cast<std::uint32_t>(n) : 0;
    if (n >= 0 && static_cast<std::uint32_t>(n) == count) {
        return kSuccess;
    }
    return FailFromErrno();
}

std::uint32_t FileSystem::CopyRange(Handle from, Handle to, std::uint32_t count, std::uint32_t* bytesCopied) {
    ClearError();
    if (bytesCopied == nullptr) {
        return Fail(kInvalidParameter);
    }
    *bytesCopied = 0;
    if (from == kNoHandle || to == kNoHandle) {
        return Fail(kInvalidHandle);
    }
#ifdef __linux__
    // Null offsets make the copy start at, and advance, both descriptors' current positions. It
    // may copy fewer than count bytes, and copies 0 at the end of the source.
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, count, 0);
    if (n >= 0) {
        *bytesCopied = static_cast<std::uint32_t>(n);
        return kSuccess;
    }
    // What these report is that this pair of files cannot be copied this way
    // (other file systems, files of other kinds, an older kernel), not that
    // the files themselves fail.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        return Fail(kNotSupported);
    }
    return FailFromErrno();
#else
    // On other systems every call reports kNotSupported.
    static_cast<void>(count);
    return Fail(kNotSupported);
#endif
}

std::int64_t FileSystem::Seek(Handle handle, std::int64_t distance, std::uint32_t origin) {
    ClearError();
    if (handle == kNoHandle) {
        Fail(kInvalidHandle);
        return -1;
    }
    // Returns the new offset from the file's start, or -1 with the reason in the last-error value.
    const off_t position = ::lseek(handle, static_cast<off_t>(distance), SeekWhence(origin));
    if (position < 0) {
        FailFromErrno();
        return -1;
    }
    return position;
}

std::uint32_t FileSystem::Close(Handle handle) {
    if (::close(handle) != 0) {
        return FailFromErrno();
    }
    return kSuccess;
}

// creation is filled from st_ctim, the time of the last status change. Any fstat failure is
// reported as kInvalidHandle rather than mapped from errno.
std::uint32_t FileSystem::GetTimes(Handle handle, FileTime* creation, FileTime* lastAccess, FileTime* lastWrite) {
    ClearError();
    struct stat status {};
    if (handle == kNoHandle || ::fstat(handle, &status) != 0) {
        return Fail(kInvalidHandle);
    }
    if (creation != nullptr) {
        *creation = FileTimeFromTimespec(status.st_ctim);
    }
    if (lastAccess != nullptr) {
        *lastAccess = FileTimeFromTimespec(status.st_atim);
    }
    if (lastWrite != nullptr) {
        *lastWrite = FileTimeFromTimespec(status.st_mtim);
    }
    return kSuccess;
}

std::uint32_t FileSystem::SetTimes(Handle handle, const FileTime* /*creation*/, const FileTime* /*lastAccess*/,
                                   const FileTime* lastWrite) {
    ClearError();
    if (handle == kNoHandle) {
        return Fail(kInvalidHandle);
    }
    if (lastWrite == nullptr) {
        return Fail(kInvalidParameter);
    }
    const timespec time = TimespecFromFileTime(*lastWrite);
    // futimens takes the access time, then the modification time. Both get lastWrite; creation and
    // lastAccess are not used.
    const timespec times[2] = {time, time};
    if (::futimens(handle, times) != 0) {
        return FailFromErrno();
    }
    return kSuccess;
}

std::uint32_t FileSystem::SetEnd(Handle handle) {
    ClearError();
    if (handle == kNoHandle) {
        return Fail(kInvalidHandle);
    }
    const off_t position = ::lseek(handle, 0, SEEK_CUR);
    // ftruncate cuts the file at the current offset, or extends it with zeros when the offset lies
    // past the end, so Seek comes first.
    if (position < 0 || ::ftruncate(handle, position) != 0) {
        return FailFromErrno();
    }
    return kSuccess;
}

// fdatasync writes the file's data and what is needed to read it back, not every timestamp.
// FlushFileSystem instead syncs the whole file system that holds the descriptor.
std::uint32_t FileSystem::Flush(Handle handle) { return CallOnHandle(handle, ::fdatasync); }

std::uint32_t FileSystem::FlushFileSystem(Handle handle) { return CallOnHandle(handle, ::syncfs); }

std::uint32_t FileSystem::OpenDirectory(const stdx::ustring& path, Handle* handle) {
    ClearError();
    std::string name;
    if (handle == nullptr || !SystemPath(path, &name)) {
        return Fail(kInvalidParameter);
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return FailFromErrno();
    }
    *handle = fd;
    return kSuccess;
}

std::uint32_t FileSystem::LockExclusive(Handle handle) {
    ClearError();
    if (handle == kNoHandle) {
        return Fail(kInvalidHandle);
    }
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK, which is reported as
    // kLocked. The lock belongs to the open file and goes with its last close.
    if (::flock(handle, LOCK_EX | LOCK_NB) == 0) {
        return kSuccess;
    }
    return Fail(errno == EWOULDBLOCK ? kLocked : CodeFromErrno(errno));
}

std::uint32_t FileSystem::GetLastError() { return lastError.load(); }

}  // namespace files
