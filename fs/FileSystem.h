#pragma once
// The file layer through which the kit reader, the launcher configuration and
// the installation touch files: an empty policy class of static operations in
// the style of a Windows file interface over POSIX (numeric access and
// disposition codes, transferred-count out values, one last-error value,
// Windows file times).
#include "stdx/String.h"

#include <cstdint>

namespace files {

// Result codes, numbered like the Windows error codes.
enum : std::uint32_t {
    kSuccess = 0,
    kNotFound = 2,          // ENOENT, or a tool reported failure
    kNoParent = 3,          // no '/' left while creating parents
    kInvalidHandle = 6,
    kInvalidData = 13,      // not a deflate stream
    kInvalidParameter = 87, // any other failure
    kCannotMakeTemp = 1013,
    kCancelled = 1223,
};

// Access, disposition and attribute codes.
enum : std::uint32_t {
    kGenericRead = 0x80000000u,
    kGenericWrite = 0x40000000u,
    kCreateAlways = 2,     // create when missing; an existing file is not truncated
    kOpenExisting = 3,
    kTruncateExisting = 5,
    kAttributeNormal = 0x80,
    kSequentialScan = 0x8000080,
};

// A handle is the file descriptor itself; -1 means no file.
using Handle = int;
inline constexpr Handle kNoHandle = -1;

// 100-nanosecond ticks since 1601-01-01 UTC.
using FileTime = std::uint64_t;
FileTime FileTimeFromSeconds(std::int64_t seconds);
std::int64_t SecondsFromFileTime(FileTime time);

class FileSystem {
public:
    // --- handles ---
    static std::uint32_t Open(const stdx::ustring& path, std::uint32_t access, std::uint32_t shareMode,
                              std::uint32_t disposition, Handle* handle, std::uint32_t attributes);
    static std::uint32_t Read(Handle handle, void* buffer, std::uint32_t count, std::uint32_t* bytesRead,
                              const void* reserved);
    static std::uint32_t Write(Handle handle, const void* buffer, std::uint32_t count, std::uint32_t* bytesWritten,
                               const void* reserved);
    // New position from the start, or -1. Origin 1: current, 2: end, other: start.
    static std::int64_t Seek(Handle handle, std::int64_t distance, std::uint32_t origin);
    static std::uint32_t Close(Handle handle);
    static std::uint32_t GetTimes(Handle handle, FileTime* creation, FileTime* lastAccess, FileTime* lastWrite);
    static std::uint32_t SetTimes(Handle handle, const FileTime* creation, const FileTime* lastAccess,
                                  const FileTime* lastWrite);
    static std::uint32_t SetEnd(Handle handle);
    static std::uint32_t GetLastError();

    // --- queries ---
    // 0 and the low 32 bits of the size, or 1 when the path cannot be examined.
    static std::uint32_t GetFileSize(const stdx::ustring& path, std::uint32_t* size);

    // --- tools, temporary and free space ---
    static std::uint32_t GetTempDirectory(stdx::ustring* path);
    static std::uint32_t CreateTempFile(const stdx::ustring& directory, const stdx::ustring& prefix,
                                        stdx::ustring* path);
    static std::uint32_t MakeDirectories(const stdx::ustring& path);
    static std::uint32_t Move(const stdx::ustring& source, const stdx::ustring& destination);
    static std::uint32_t RemoveTree(const stdx::ustring& path);
    static std::uint32_t RemoveFile(const stdx::ustring& path);
    static std::uint32_t GetFreeSpace(std::uint32_t* bytes);
};

// The user's home directory (normally without a trailing '/'), empty on failure.
stdx::ustring ExpandHome();

}  // namespace files
