#include "fs/PrivateTempDirectory.h"

#include "fs/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace files {
namespace {

constexpr char kNamePrefix[] = "zqp8-";

// Non-blocking: a FIFO planted under the name must not hold the run.
int OpenDirectoryAt(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

bool IsPrivate(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

int KeepIfPrivate(int fd) {
    if (fd >= 0 && !IsPrivate(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The directory of every run of this user: made when missing, used when it
// is what one of them made. Another run may make it at the same moment.
int OpenShared(int parent, const std::string& name) {
    int fd = OpenDirectoryAt(parent, name.c_str());
    if (fd < 0 && errno == ENOENT && (::mkdirat(parent, name.c_str(), 0700) == 0 || errno == EEXIST)) {
        fd = OpenDirectoryAt(parent, name.c_str());
    }
    return KeepIfPrivate(fd);
}

// A directory of this run's own under a fresh name; `name` receives it.
int MakeOneRun(int parent, const std::string& parentPath, std::string* name) {
    std::string path = parentPath + *name + ".XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) {
        return -1;
    }
    *name = path.substr(parentPath.size());
    return KeepIfPrivate(OpenDirectoryAt(parent, name->c_str()));
}

bool SameFile(int fd, int parent, const char* name) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

PrivateTempDirectory::~PrivateTempDirectory() { Close(); }

std::uint32_t PrivateTempDirectory::Open(const stdx::ustring& parent) {
    Close();
    std::string parentPath;
    if (!SystemPath(parent, &parentPath)) {
        return kCannotMakeTemp;
    }
    if (parentPath.back() != '/') {
        parentPath += '/';
    }
    const int parentFd = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        return kCannotMakeTemp;
    }
    std::string name = kNamePrefix + std::to_string(::geteuid());
    int fd = OpenShared(parentFd, name);
    const bool oneRun = fd < 0;
    if (oneRun) {
        fd = MakeOneRun(parentFd, parentPath, &name);
    }
    ::close(parentFd);
    stdx::ustring path;
    if (fd < 0 || !stdx::ToUtf16Path(stdx::nstring((parentPath + name + "/").c_str()), &path)) {
        if (fd >= 0) {
            ::close(fd);
        }
        return kCannotMakeTemp;
    }
    fd_ = fd;
    path_ = path;
    parent_ = parentPath;
    name_ = name;
    oneRun_ = oneRun;
    return kSuccess;
}

void PrivateTempDirectory::Close() {
    if (fd_ == kNoHandle) {
        return;
    }
    if (oneRun_) {
        // Only the very directory this run made, and only when empty: the
        // removal of a non-empty directory fails by itself.
        const int parent = ::open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent >= 0) {
            if (SameFile(fd_, parent, name_.c_str())) {
                ::unlinkat(parent, name_.c_str(), AT_REMOVEDIR);
            }
            ::close(parent);
        }
    }
    ::close(fd_);
    fd_ = kNoHandle;
    path_ = stdx::ustring();
    parent_.clear();
    name_.clear();
    oneRun_ = false;
}

bool PrivateTempDirectory::EntryName(const stdx::ustring& path, std::string* name) const {
    if (fd_ == kNoHandle || path.size() <= path_.size() || path.substr(0, path_.size()) != path_) {
        return false;
    }
    const stdx::ustring entry = path.substr(path_.size());
    return entry.find(u'/') == stdx::ustring::npos && entry != u"." && entry != u".." && SystemPath(entry, name);
}

}  // namespace files
