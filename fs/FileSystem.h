#pragma once
// The file layer through which the kit reader, the launcher configuration and
// the installation touch files: an empty policy class of static operations in
// the style of a Windows file interface over POSIX (numeric access and
// disposition codes, transferred-count out values, one last-error value,
// Windows file times).
#include "stdx/String.h"

#include <ctime>
#include <cstdint>
#include <vector>

namespace files {

// Result codes, numbered like the Windows error codes.
enum : std::uint32_t {
    kSuccess = 0,
    kNotFound = 2,          // ENOENT, or a tool reported failure
    kNoParent = 3,          // no '/' left while creating parents
    kInvalidHandle = 6,
    kInvalidData = 13,      // not a deflate stream
    kNotEnoughMemory = 8,   // an allocation failed
    kNotSupported = 50,     // the system cannot copy between two files itself
    kDiskFull = 112,        // the file system has no room for what must be written
    kInvalidParameter = 87, // any other failure
    kLocked = 33,           // another process holds the lock
    kExists = 80,           // something stands where a name had to be free
    kNotADirectory = 267,   // something other than a directory stands where one must be
    kNotSameDevice = 17,    // the entry lies on another file system than the one it must be moved to
    kAccessDenied = 5,      // an entry that is not this user's to change
    kLinkRefused = 1921,    // a link whose owner differs from that of the directory it leads to
    kCannotMakeTemp = 1013,
    kCancelled = 1223,
};

// Access, disposition and attribute codes.
enum : std::uint32_t {
    kGenericRead = 0x80000000u,
    kGenericWrite = 0x40000000u,
    kCreateNew = 1,        // create exclusively; an existing entry, even a dangling link, is an error
    kCreateAlways = 2,     // create when missing; an existing file is not truncated
    kOpenExisting = 3,
    kTruncateExisting = 5,
    kAttributeNormal = 0x80,
    kSequentialScan = 0x8000080,
};

// A handle is the file descriptor itself; -1 means no file.
using Handle = int;
inline constexpr Handle kNoHandle = -1;

// 100-nanosecond ticks since 1601-01-01 UTC. The conversions from and to
// seconds drop the sub-second part; those from and to a timespec keep every
// tick.
using FileTime = std::uint64_t;
FileTime FileTimeFromSeconds(std::int64_t seconds);
std::int64_t SecondsFromFileTime(FileTime time);
FileTime FileTimeFromTimespec(const timespec& time);
timespec TimespecFromFileTime(FileTime time);

// What stands at a path, from lstat: a link is a link, whatever it points to.
enum class EntryKind { Missing, File, Directory, Link, Other };

// What a file is, whatever its names: equal identities are one file.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
    auto operator<=>(const FileId&) const = default;
};

struct EntryInfo {
    EntryKind kind = EntryKind::Missing;
    FileTime lastWrite = 0;  // the entry's own modification time, to the tick
    std::uint32_t owner = 0;  // the user who owns the entry itself
    FileId id;
    std::uint32_t links = 0;  // names the file has
};

// One entry of a directory listing, with its own kind (a link as a link).
struct DirectoryEntry {
    stdx::ustring name;
    EntryKind kind = EntryKind::Missing;
};

// How RenameAt treats an entry at the new name.
enum class Replacing { Never, Allowed };

class FileSystem {
public:
    // --- handles ---
    // Every handle operation except Close and GetLastError first sets the one
    // process-wide last-error value to 0; a failure stores its code there and
    // returns it. System errors map to 2 (ENOENT) or 87 (anything else).

    // Read-write when both access bits are set, write-only with only
    // kGenericWrite, else read-only. kCreateAlways creates a missing file
    // (mode 0660 less the umask) and keeps an existing one's bytes;
    // kCreateNew creates the file only where nothing is, never through a
    // link; kTruncateExisting empties it. Share mode and attributes are
    // ignored. A path that cannot be represented exactly in the narrow form
    // gives 87. On failure *handle is left as it was.
    static std::uint32_t Open(const stdx::ustring& path, std::uint32_t access, std::uint32_t shareMode,
                              std::uint32_t disposition, Handle* handle, std::uint32_t attributes);
    // Reads until `count` bytes or the end of the file; *bytesRead counts what
    // arrived, also on failure. 87 when both bytesRead and reserved are null;
    // 0 without reading when only bytesRead is null.
    static std::uint32_t Read(Handle handle, void* buffer, std::uint32_t count, std::uint32_t* bytesRead,
                              const void* reserved);
    // One write of the whole buffer. A short write (disk full, size limit)
    // fails with the partial count in *bytesWritten; a write that transfers
    // nothing stores 0. 6 for kNoHandle; 87 when both bytesWritten and
    // reserved are null; 0 without writing when only bytesWritten is null.
    static std::uint32_t Write(Handle handle, const void* buffer, std::uint32_t count, std::uint32_t* bytesWritten,
                               const void* reserved);
    // Copies up to `count` bytes from `from`'s position to `to`'s inside the
    // system, without passing them through the process; both positions move
    // on by *bytesCopied, which is 0 at the end of `from`. 50 (nothing
    // transferred) where the system cannot copy between these two files, for
    // instance across file systems: the caller then reads and writes. 6 for
    // kNoHandle, 87 when bytesCopied is null.
    static std::uint32_t CopyRange(Handle from, Handle to, std::uint32_t count, std::uint32_t* bytesCopied);
    // New position from the start, or -1. Origin 1: current, 2: end, other: start.
    static std::int64_t Seek(Handle handle, std::int64_t distance, std::uint32_t origin);
    // Leaves the last-error value alone on success.
    static std::uint32_t Close(Handle handle);
    // Creation time is the status-change time; each out value is optional
    // and carries every tick the file system keeps. 6 for kNoHandle or a
    // descriptor whose status cannot be read.
    static std::uint32_t GetTimes(Handle handle, FileTime* creation, FileTime* lastAccess, FileTime* lastWrite);
    // Sets access and modification time to *lastWrite, to the tick; the
    // creation and last-access values are ignored. 6 for kNoHandle, 87
    // without a last-write time, the mapped code when the system refuses.
    static std::uint32_t SetTimes(Handle handle, const FileTime* creation, const FileTime* lastAccess,
                                  const FileTime* lastWrite);
    // Cuts the file at the handle's current position.
    static std::uint32_t SetEnd(Handle handle);
    // Returns once the file's data (and what it takes to read them back) is
    // on the disk.
    static std::uint32_t Flush(Handle handle);
    // Returns once everything written to the file system that holds the
    // handle's file is on the disk, from every file: one call for a whole
    // tree of files.
    static std::uint32_t FlushFileSystem(Handle handle);
    // Opens the directory at `path` (a link to one is followed: it is the
    // user's layout) for locking and flushing; 2 when missing, 87 else.
    static std::uint32_t OpenDirectory(const stdx::ustring& path, Handle* handle);
    // Takes the advisory lock of the file or directory at once; it is held
    // until the handle is closed. 33 when another open file description
    // holds it.
    static std::uint32_t LockExclusive(Handle handle);
    static std::uint32_t GetLastError();

    // --- relative to an open directory ---
    // `name` is one component of a path: not empty, "." or "..", without a
    // '/'; anything else gives 87 and touches nothing. None of these follows
    // a link at `name` unless it says so. Result codes: 2 for a missing
    // entry (or parent), 267 where a directory is needed and something else
    // stands, 80 where a name must be free and is not, 17 for a rename
    // across file systems, 112 for a full file system, else 87.

    // What stands at `name` in `directory`, as QueryEntry does for a path.
    static std::uint32_t QueryEntryAt(Handle directory, const stdx::ustring& name, EntryInfo* info);
    // What a link at `name` leads to, in the end (Missing for a dangling
    // one); anything else as QueryEntryAt gives it.
    static std::uint32_t QueryTargetAt(Handle directory, const stdx::ustring& name, EntryInfo* info);
    // The same for an open file or directory.
    static std::uint32_t QueryHandle(Handle handle, EntryInfo* info);
    // Opens the file `name` in `directory` as Open does (kCreateNew creates
    // it exclusively, mode 0660 less the umask); never through a link, never
    // waiting for a FIFO's other end: anything but a regular file gives 87.
    static std::uint32_t OpenAt(Handle directory, const stdx::ustring& name, std::uint32_t access,
                                std::uint32_t disposition, Handle* handle);
    // Opens the directory `name` in `directory`; a link there is followed
    // only with `followLink` (and then to its end). 2 when missing (a link
    // not followed included), 267 when it is no directory (a link that leads
    // to none included).
    static std::uint32_t OpenDirectoryAt(Handle directory, const stdx::ustring& name, bool followLink,
                                         Handle* handle);
    // Creates exactly the directory `name` (0777, or 0700 with `ownerOnly`,
    // less the umask).
    static std::uint32_t MakeDirectoryAt(Handle directory, const stdx::ustring& name, bool ownerOnly);
    // Renames the entry (a link or special file as itself). With
    // Replacing::Never the new name must be free, checked by the system in
    // the same step where it can; where it cannot (some file systems) a
    // hard link is made and the old name removed, and failing that the name
    // is tested just before an ordinary rename.
    static std::uint32_t RenameAt(Handle fromDirectory, const stdx::ustring& fromName, Handle toDirectory,
                                  const stdx::ustring& toName, Replacing replacing);
    // Removes the entry `name`: an empty directory when `directory` says so,
    // anything else as itself. 0 also when nothing is there.
    static std::uint32_t RemoveAt(Handle directory, const stdx::ustring& name, bool isDirectory);
    // Removes `name` and, for a directory, everything below it, never
    // following a link. 0 when nothing is left.
    static std::uint32_t RemoveTreeAt(Handle directory, const stdx::ustring& name);
    // Opens the directory open as `directory` once more, with a description
    // (and so an advisory lock) of its own.
    static std::uint32_t ReopenDirectory(Handle directory, Handle* handle);
    // Opens the directory that holds the directory open as `directory`.
    static std::uint32_t OpenParentDirectory(Handle directory, Handle* handle);
    // Takes the advisory lock in shared mode at once: any number of shared
    // holders, but no exclusive one. 33 when an exclusive holder has it.
    static std::uint32_t LockShared(Handle handle);
    // Lists the directory open as `directory` from its first entry, through
    // a description of its own (the handle's position stays), into
    // *entries: every entry but "." and "..", an entry that goes away while
    // it is listed passed over. 0 once the directory was read to its end;
    // 87 when it cannot be listed or read on, an entry's status cannot be
    // read or its name cannot be represented exactly, with the entries
    // listed before the failure in *entries. A caller must not take a
    // failure for the end.
    static std::uint32_t ListDirectory(Handle directory, std::vector<DirectoryEntry>* entries);

    // --- queries ---
    // Every path below is converted exactly (stdx::ToNarrowPath); one that
    // cannot be represented is never shortened into another path: the
    // operation fails with 87 (1013 for CreateTempFile) and touches nothing.

    // 0 and the low 32 bits of the size, or 1 when the path cannot be examined.
    // The last-error value is not touched.
    static std::uint32_t GetFileSize(const stdx::ustring& path, std::uint32_t* size);
    // What stands at exactly `path` (lstat: a link is not followed, a '*' is
    // a character like any other). 0 with the kind and time, also for
    // EntryKind::Missing (nothing there, or a component that is not a directory); 87
    // when the status cannot be read.
    static std::uint32_t QueryEntry(const stdx::ustring& path, EntryInfo* info);
    // What `path` leads to after every link (stat): Missing for a dangling
    // link; otherwise as QueryEntry.
    static std::uint32_t QueryTarget(const stdx::ustring& path, EntryInfo* info);
    // True when anything, even a dangling link, stands at exactly `path`.
    static bool Exists(const stdx::ustring& path);
    // True when `path` is a directory or a link to one: the user's own links
    // to directories are part of the layout they chose.
    static bool IsDirectory(const stdx::ustring& path);
    // The user the program acts as (the effective user): the owner of what
    // it makes, and the one an entry's owner is compared with.
    static std::uint32_t CurrentUser();

    // --- directories, moves and removals, on system calls ---
    // None of these touch the last-error value, and none starts a process.

    // TMPDIR when it names a directory and can be represented exactly, else
    // the platform's default; always ends in '/'. Returns 0.
    static std::uint32_t GetTempDirectory(stdx::ustring* path);
    // Creates a new empty file, owner-only, whose name is `directory`, the
    // prefix and a unique part: in that directory (or the directory a link
    // there leads to) and nowhere else, whatever TMPDIR says. An existing
    // file or link is never reused. 0 and the name, or 1013 and an empty
    // *path when no file could be made there (a missing directory, one that
    // takes no files, a regular file at that name).
    static std::uint32_t CreateTempFile(const stdx::ustring& directory, const stdx::ustring& prefix,
                                        stdx::ustring* path);
    // Makes `path` and its missing parents one mkdir at a time; an existing
    // directory (or link to one) is fine. 0, 2 when a level cannot be made
    // (also below a regular file), 87 for a path that cannot be represented.
    static std::uint32_t MakeDirectories(const stdx::ustring& path);
    // Creates exactly one directory, owner-only; an existing one is an error.
    // 0, 2 (a parent is missing) or 87.
    static std::uint32_t MakeDirectory(const stdx::ustring& path);
    // Renames `source` (a link or special file as itself) to `destination`,
    // replacing a non-directory there. Across file systems a file, link or
    // special file is copied beside the destination, flushed and checked
    // (size, then mode and times) and renamed over it before the source is
    // removed; an incomplete copy is removed and the source stays. 0, 2 when
    // the move failed (a missing source, a full disk, a directory across file
    // systems), 87 for a path that cannot be represented.
    static std::uint32_t Move(const stdx::ustring& source, const stdx::ustring& destination);
    // Removes the entry at `path` and, for a directory, everything below it,
    // walking through directory descriptors without ever following a link:
    // a link is removed as a link. A trailing '/' does not make the last
    // component followed. 0 when nothing is left (also for a missing path);
    // 87 when something could not be removed, for "/" and for a path that
    // cannot be represented.
    static std::uint32_t RemoveTree(const stdx::ustring& path);
    // Removes the directory at `path` when it is empty. 0 when nothing is
    // left (also for a missing path), 2 or 87 when something is (a
    // directory with entries, a file, a link).
    static std::uint32_t RemoveDirectory(const stdx::ustring& path);
    // Removes the entry at `path` unless it is a directory; a link is removed
    // as a link. 0 when nothing is left (also for a missing path), else 2 or 87.
    static std::uint32_t RemoveFile(const stdx::ustring& path);
    // Free bytes (including the superuser's reserve) of the file system that
    // holds the temporary directory, at most 4294967295; 0 when it cannot be
    // examined. 87 when `bytes` is null, else 0.
    static std::uint32_t GetFreeSpace(std::uint32_t* bytes);
    // The bytes that may still be written to the file system that holds the
    // open file (its superuser's reserve counted for the superuser only),
    // without the 32-bit limit. 0, or 6 when the file system cannot be
    // examined.
    static std::uint32_t GetWritableSpace(Handle handle, std::uint64_t* bytes);
};

// The user's home directory (normally without a trailing '/'): HOME, or
// where that is unset or empty, the running user's (geteuid) home in the
// password database. Empty when neither says, and when it cannot be
// represented exactly.
stdx::ustring ExpandHome();

}  // namespace files
