/*
 * Implements FileFinder's find-first/find-next search on POSIX directory streams, plus FileSystem
 * queries built on stat. FindFirst splits the search path at its last '/' into a directory and a
 * pattern. A pattern without '*' is only checked with lstat; otherwise the directory is opened,
 * and FindNext reads entries until one matches, keeping its name in foundName_ and its lstat
 * result in status_ for GetName and GetAttributes. The stream is closed at the end of the
 * directory, by the next FindFirst, or by the destructor. Describe and DescribeAt turn a stat
 * result into an EntryInfo for QueryEntry, QueryTarget and Exists.
 */
#include "fs/FileFinder.h"

#include "fs/FileSystem.h"
#include "fs/SystemError.h"
#include "stdx/Convert.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace files {
namespace {

constexpr char16_t kSeparator = u'/';
constexpr std::uint32_t kDirectoryBit = 0x4000;

// The directory part of a search path: the text before its last '/', or the
// whole path when it has none.
stdx::ustring DirectoryOf(const stdx::ustring& searchPath) {
    const std::size_t slash = searchPath.rfind(kSeparator);
    return slash == stdx::ustring::npos ? searchPath : searchPath.substr(0, slash);
}

// Only '*' starts a directory search; a name with '?' or '[' but no '*' goes to the plain
// existence test as a literal name.
bool IsWildcard(const stdx::ustring& pattern) { return pattern.find(u'*') != stdx::ustring::npos; }

}  // namespace

FileFinder::~FileFinder() { CloseStream(); }

void FileFinder::CloseStream() {
    if (stream_ != nullptr) {
        ::closedir(stream_);
        stream_ = nullptr;
    }
}

bool FileFinder::FindFirst(const stdx::ustring& searchPath) {
    // Closing first lets a FindFirst start over while an earlier search still holds an open
    // stream.
    CloseStream();
    searchPath_ = searchPath;
    const std::size_t slash = searchPath_.rfind(kSeparator);
    pattern_ = slash == stdx::ustring::npos ? searchPath_ : searchPath_.substr(slash + 1);
    // Cleared so that a failed search leaves GetAttributes at 0 instead of the previous entry's
    // bits.
    status_ = {};
    std::string path;
    if (!IsWildcard(pattern_)) {
        foundName_ = pattern_;
        // No stream is opened here, so a FindNext after this call returns false.
        return SystemPath(searchPath_, &path) && ::lstat(path.c_str(), &status_) == 0;
    }
    foundName_ = stdx::ustring();
    if (!SystemPath(DirectoryOf(searchPath_), &path) || (stream_ = ::opendir(path.c_str())) == nullptr) {
        return false;
    }
    // An empty directory, or one with no match, gives false, the same as a failure.
    return FindNext();
}

bool FileFinder::FindNext() {
    if (stream_ == nullptr) {
        return false;
    }
    std::string pattern;
    std::string directory;
    if (!SystemPath(pattern_, &pattern) || !SystemPath(DirectoryOf(searchPath_), &directory)) {
        return false;
    }
    for (;;) {
        const dirent* entry = ::readdir(stream_);
        if (entry == nullptr) {
            CloseStream();
            return false;
        }
        // A result other than 0 or FNM_NOMATCH is an fnmatch error; it ends the call with false
        // while the stream stays open.
        const int match = ::fnmatch(pattern.c_str(), entry->d_name, FNM_PATHNAME);
        if (match == FNM_NOMATCH) {
            continue;
        }
        if (match != 0) {
            return false;
        }
        if (!stdx::ToUtf16Path(stdx::nstring(entry->d_name), &foundName_)) {
            return false;
        }
        const std::string entryPath = directory + "/" + entry->d_name;
        // An entry that went away since it was read is passed over, not
        // taken for the end of the directory.
        if (::lstat(entryPath.c_str(), &status_) == 0) {
            return true;
        }
        if (errno != ENOENT) {
            return false;
        }
    }
}

std::uint32_t FileFinder::GetAttributes() const {
    return (static_cast<std::uint32_t>(status_.st_mode) & kDirectoryBit) != 0 ? kDirectoryAttribute : 0;
}

// Returns 0 on success and 1 on any failure. stat follows links, and a size of 4 GiB or more keeps
// only its low 32 bits, so 5368709120 bytes reads as 1073741824.
std::uint32_t FileSystem::GetFileSize(const stdx::ustring& path, std::uint32_t* size) {
    std::string name;
    if (size == nullptr || !SystemPath(path, &name)) {
        return 1;
    }
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0) {
        return 1;
    }
    *size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(status.st_size));
    return 0;
}

void Describe(const struct stat& status, EntryInfo* info) {
    info->kind = KindOfMode(status.st_mode);
    info->lastWrite = FileTimeFromTimespec(status.st_mtim);
    info->owner = status.st_uid;
    info->id = FileId{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    info->links = static_cast<std::uint32_t>(status.st_nlink);
}

std::uint32_t DescribeAt(int directory, const char* path, int flags, EntryInfo* info) {
    struct stat status {};
    if (::fstatat(directory, path, &status, flags) != 0) {
        // ENOENT and ENOTDIR mean nothing is at the path; that is answered with kSuccess and a
        // reset EntryInfo, while any other stat failure is kInvalidParameter.
        if (errno != ENOENT && errno != ENOTDIR) {
            return kInvalidParameter;
        }
        *info = EntryInfo{};
        return kSuccess;
    }
    Describe(status, info);
    return kSuccess;
}

std::uint32_t FileSystem::QueryEntry(const stdx::ustring& path, EntryInfo* info) {
    std::string name;
    if (!SystemPath(path, &name)) {
        return kInvalidParameter;
    }
    return DescribeAt(AT_FDCWD, name.c_str(), AT_SYMLINK_NOFOLLOW, info);
}

std::uint32_t FileSystem::QueryTarget(const stdx::ustring& path, EntryInfo* info) {
    std::string name;
    if (!SystemPath(path, &name)) {
        return kInvalidParameter;
    }
    return DescribeAt(AT_FDCWD, name.c_str(), 0, info);
}

bool FileSystem::Exists(const stdx::ustring& path) {
    EntryInfo info;
    // QueryEntry does not follow links, so a dangling link exists here, while IsDirectory, which
    // follows links, finds no directory behind it.
    return QueryEntry(path, &info) == kSuccess && info.kind != EntryKind::Missing;
}

bool FileSystem::IsDirectory(const stdx::ustring& path) {
    std::string name;
    struct stat status {};
    return SystemPath(path, &name) && ::stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::uint32_t FileSystem::CurrentUser() { return static_cast<std::uint32_t>(::geteuid()); }

}  // namespace files
