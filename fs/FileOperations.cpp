// Directories, moves and removals on system calls: no process is started, and
// no link is followed where an entry itself is moved or removed.
#include "fs/CrossDeviceCopy.h"
#include "fs/FileSystem.h"
#include "fs/SystemError.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace files {
namespace {

bool IsDirectoryPath(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// "a/b//" names the entry "a/b"; a trailing '/' would make lstat and unlink
// look through a link.
std::string WithoutTrailingSlashes(std::string path) {
    // Stops at one character, so "/" stays "/" instead of becoming empty.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Declared ahead because this function and EmptyDirectory call each other for each nested
// directory.
bool RemoveEntryAt(int parent, const char* name);

// Removes everything inside the directory open as `fd`, which it takes over.
bool EmptyDirectory(int fd) {
    // On success the stream owns fd, and closedir below closes it; on failure fd is closed here,
    // so the caller never closes it.
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        ::close(fd);
        return false;
    }
    // Names first: removing entries while reading the directory may make the
    // system skip or repeat others.
    std::vector<std::string> names;
    for (;;) {
        // Cleared before each read, so a null entry with errno still 0 means the end of the
        // directory, and anything else means a read error.
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    bool emptied = errno == 0;
    for (const std::string& name : names) {
        // The removal comes first in the &&, so every name is still tried after an earlier
        // failure.
        emptied = RemoveEntryAt(::dirfd(stream), name.c_str()) && emptied;
    }
    ::closedir(stream);
    return emptied;
}

bool RemoveEntryAt(int parent, const char* name) {
    struct stat status {};
    // The entry is examined without following a link, so a link is removed itself and its target
    // is left alone. An entry that is already gone counts as removed.
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    if (S_ISDIR(status.st_mode)) {
        // O_NOFOLLOW makes the open fail if the entry has become a link since fstatat, rather than
        // emptying the link's target.
        const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return errno == ENOENT;
        }
        const bool emptied = EmptyDirectory(fd);
        // Removing the directory is tried even when emptying it failed; the result is true only
        // when both steps succeeded or the entry vanished.
        return (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && emptied;
    }
    return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
}

}  // namespace

std::uint32_t FileSystem::MakeDirectories(const stdx::ustring& path) {
    std::string target;
    if (!SystemPath(path, &target)) {
        return kInvalidParameter;
    }
    // Starting the search at 1 skips a leading '/': "/a/b" tries "/a" and then "/a/b", and "a/b"
    // tries "a" and then "a/b".
    for (std::size_t end = target.find('/', 1);; end = target.find('/', end + 1)) {
        const std::string level = target.substr(0, end);
        // A level that already exists as a directory, a link to one included, is accepted; any
        // other failure is kNotFound, whatever errno was.
        if (::mkdir(level.c_str(), 0777) != 0 && !(errno == EEXIST && IsDirectoryPath(level))) {
            return kNotFound;
        }
        if (end == std::string::npos) {
            return kSuccess;
        }
    }
}

std::uint32_t FileSystem::MakeDirectory(const stdx::ustring& path) {
    std::string target;
    if (!SystemPath(path, &target)) {
        return kInvalidParameter;
    }
    // Creates one level only, with mode 0700, and an existing entry is an error, unlike in
    // MakeDirectories.
    if (::mkdir(target.c_str(), 0700) != 0) {
        return CodeFromErrno(errno);
    }
    return kSuccess;
}

std::uint32_t FileSystem::Move(const stdx::ustring& source, const stdx::ustring& destination) {
    std::string from;
    std::string to;
    if (!SystemPath(source, &from) || !SystemPath(destination, &to)) {
        return kInvalidParameter;
    }
    from = WithoutTrailingSlashes(from);
    to = WithoutTrailingSlashes(to);
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return kSuccess;
    }
    if (errno != EXDEV) {
        return kNotFound;
    }
    return CopyAcrossAndRemove(from, to) ? kSuccess : kNotFound;
}

std::uint32_t FileSystem::RemoveTree(const stdx::ustring& path) {
    std::string target;
    if (!SystemPath(path, &target)) {
        return kInvalidParameter;
    }
    target = WithoutTrailingSlashes(target);
    const std::size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // "/" leaves an empty name here, and "." or ".." would not name an entry of the parent.
    if (name.empty() || name == "." || name == "..") {
        return kInvalidParameter;
    }
    const std::string parent =
        slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : target.substr(0, slash);
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // A missing parent means there is nothing to remove, which counts as success.
        return errno == ENOENT || errno == ENOTDIR ? kSuccess : kInvalidParameter;
    }
    const bool removed = RemoveEntryAt(fd, name.c_str());
    ::close(fd);
    return removed ? kSuccess : kInvalidParameter;
}

std::uint32_t FileSystem::RemoveTreeAt(Handle directory, const stdx::ustring& name) {
    std::string target;
    if (!ComponentName(name, &target)) {
        return kInvalidParameter;
    }
    return RemoveEntryAt(directory, target.c_str()) ? kSuccess : kInvalidParameter;
}

std::uint32_t FileSystem::RemoveDirectory(const stdx::ustring& path) {
    std::string target;
    if (!SystemPath(path, &target)) {
        return kInvalidParameter;
    }
    // A directory that is already gone counts as removed; a non-empty one fails with the code for
    // its errno.
    if (::rmdir(WithoutTrailingSlashes(target).c_str()) == 0 || errno == ENOENT) {
        return kSuccess;
    }
    return CodeFromErrno(errno);
}

std::uint32_t FileSystem::RemoveFile(const stdx::ustring& path) {
    std::string target;
    if (!SystemPath(path, &target)) {
        return kInvalidParameter;
    }
    if (::unlink(target.c_str()) == 0 || errno == ENOENT) {
        return kSuccess;
    }
    return CodeFromErrno(errno);
}

}  // namespace files
