#include "launcher/FileReplacement.h"

#include "fs/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

namespace launcher {
namespace {

using stdx::nstring;

// The kernel's own limit on the links it follows for one path.
constexpr int kMaxLinks = 40;
constexpr int kNameAttempts = 100;
constexpr int kUniqueLength = 8;

nstring DirectoryPart(const nstring& path) {
    const std::size_t slash = path.rfind('/');
    return slash == nstring::npos ? nstring() : path.substr(0, slash + 1);
}

nstring NamePart(const nstring& path) {
    const std::size_t slash = path.rfind('/');
    return slash == nstring::npos ? path : path.substr(slash + 1);
}

bool ReadLink(const nstring& path, nstring* target) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return false;
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            target->assign(buffer.data(), static_cast<std::size_t>(length));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The file a path ends at after its links, and who owns those links.
struct Resolved {
    nstring file;
    bool throughLink = false;
    uid_t linkOwner = 0;  // when throughLink: the one owner of every link
};

// Writing through a link changes the file it ends at, so that file is the
// one to replace; the link itself stays as it is. Links of different owners
// in one chain are refused outright.
bool ResolveLinks(const nstring& path, Resolved* resolved) {
    nstring current = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat status {};
        if (lstat(current.c_str(), &status) != 0) {
            resolved->file = current;
            return errno == ENOENT;
        }
        if (!S_ISLNK(status.st_mode)) {
            resolved->file = current;
            return true;
        }
        if (resolved->throughLink && status.st_uid != resolved->linkOwner) {
            return false;
        }
        resolved->throughLink = true;
        resolved->linkOwner = status.st_uid;
        nstring target;
        if (!ReadLink(current, &target)) {
            return false;
        }
        current = !target.empty() && target[0] == '/' ? target : DirectoryPart(current) + target;
    }
    return false;
}

// A link can point someone else's file at the person running the program
// (root writing a user's configuration through the user's link to a
// root-only file). As the kernel's protected links in sticky directories
// do, a link is followed only when it has the owner of the file it ends at,
// or, when that file does not exist yet, the owner the new file will have.
bool MayFollow(const Resolved& resolved, bool exists, const struct stat& target) {
    if (!resolved.throughLink) {
        return true;
    }
    return resolved.linkOwner == (exists ? target.st_uid : geteuid());
}

// Renaming needs only the directory's permission; the file's own is checked
// here so that a file that may not be written stays as it is. Anything but a
// regular file (a directory, a pipe or a device behind a link) is never
// replaced.
bool MayReplace(const nstring& file, const struct stat& status) {
    return S_ISREG(status.st_mode) && faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
}

// O_EXCL makes sure no file or link that someone else put there is used.
// The mode 0666 lets the umask decide a new file's permissions, as when the
// file is created in place.
int CreateExclusive(const nstring& file, nstring* name) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    const nstring stem = DirectoryPart(file) + "." + NamePart(file) + ".";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        nstring candidate = stem;
        for (int i = 0; i < kUniqueLength; ++i) {
            candidate.push_back(kLetters[pick(source)]);
        }
        const int descriptor = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            *name = candidate;
            return descriptor;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

bool KeepOwnerAndMode(int descriptor, const struct stat& old) {
    if (old.st_uid != geteuid() || old.st_gid != getegid()) {
        // Only a privileged process can hand the file back to its owner (an
        // installer run with another user's home); anyone else keeps the
        // file as their own, as they would after writing it in place.
        const int handedBack = fchown(descriptor, old.st_uid, old.st_gid);
        static_cast<void>(handedBack);
    }
    return fchmod(descriptor, old.st_mode & 07777) == 0;
}

}  // namespace

FileReplacement::~FileReplacement() {
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
    }
}

bool FileReplacement::Open(const nstring& path) {
    Resolved resolved;
    if (!ResolveLinks(path, &resolved)) {
        return false;
    }
    target_ = resolved.file;
    struct stat old {};
    const bool exists = stat(target_.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) {
        return false;
    }
    if (!MayFollow(resolved, exists, old) || (exists && !MayReplace(target_, old))) {
        return false;
    }
    descriptor_ = CreateExclusive(target_, &temporary_);
    if (descriptor_ < 0) {
        return false;
    }
    return !exists || KeepOwnerAndMode(descriptor_, old);
}

bool FileReplacement::Write(const std::string& bytes) {
    if (descriptor_ < 0) {
        return false;
    }
    if (!files::WriteAll(descriptor_, bytes.data(), bytes.size())) {
        // An incomplete fresh file must never be committed.
        close(descriptor_);
        descriptor_ = -1;
        return false;
    }
    return true;
}

bool FileReplacement::Commit() {
    if (descriptor_ < 0) {
        return false;
    }
    // Without the flush a crash after the rename could leave an empty file
    // where the old one was.
    const bool written = fsync(descriptor_) == 0;
    const bool closed = close(descriptor_) == 0;
    descriptor_ = -1;
    if (!written || !closed || std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        return false;
    }
    temporary_ = nstring();
    return true;
}

}  // namespace launcher
