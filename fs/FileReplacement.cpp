#include "fs/FileReplacement.h"

#include "fs/PathParts.h"
#include "fs/SystemError.h"
#include "fs/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <random>
#include <vector>

namespace files {
namespace {

using stdx::nstring;

// The kernel's own limit on the links it follows for one path.
constexpr int kMaxLinks = 40;
constexpr int kNameAttempts = 100;
constexpr int kUniqueLength = 8;
constexpr mode_t kOwnerOnly = 0600;
constexpr mode_t kAnyone = 0666;

bool ReadLink(const nstring& path, nstring* target) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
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
// in one chain are refused outright. false with errno set.
bool ResolveLinks(const nstring& path, Resolved* resolved) {
    nstring current = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            resolved->file = current;
            return errno == ENOENT;
        }
        if (!S_ISLNK(status.st_mode)) {
            resolved->file = current;
            return true;
        }
        if (resolved->throughLink && status.st_uid != resolved->linkOwner) {
            errno = EACCES;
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
    errno = ELOOP;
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
    return resolved.linkOwner == (exists ? target.st_uid : ::geteuid());
}

// Renaming needs only the directory's permission; the file's own is checked
// so that a file that may not be written stays as it is. Anything but a
// regular file (a directory, a pipe or a device behind a link) is never
// replaced. 0, or the error number of the refusal.
int RefusalOf(const nstring& file, const struct stat& status) {
    if (!S_ISREG(status.st_mode)) {
        return S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    }
    return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// O_EXCL makes sure no file or link that someone else put there is used.
// The mode 0666 lets the umask decide a new file's permissions, as when the
// file is created in place; a secret is created closed to others, so that no
// reader can open it before its bits are settled.
int CreateExclusive(const nstring& file, mode_t mode, nstring* name) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    const nstring stem = DirectoryPart(file) + "." + NamePart(file) + ".";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        nstring candidate = stem;
        for (int i = 0; i < kUniqueLength; ++i) {
            candidate.push_back(kLetters[pick(source)]);
        }
        const int descriptor = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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

// The umask may have taken the owner's own bits as well; a secret file is
// its owner's to read and write, never anyone else's.
bool MakeOwnerOnly(int descriptor) { return ::fchmod(descriptor, kOwnerOnly) == 0; }

bool KeepOwnerAndMode(int descriptor, const struct stat& old) {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        // Only a privileged process can hand the file back to its owner (an
        // installer run with another user's home); anyone else keeps the
        // file as their own, as they would after writing it in place.
        const int handedBack = ::fchown(descriptor, old.st_uid, old.st_gid);
        static_cast<void>(handedBack);
    }
    return ::fchmod(descriptor, old.st_mode & 07777) == 0;
}

// Blocks for the whole of the new contents, taken before any byte of the
// file changes, so that a full disk refuses the rewrite instead of cutting
// it short. Where the system cannot reserve room, the writing itself finds
// out.
bool ReserveRoom(int descriptor, std::size_t size) {
#ifdef __linux__
    if (size > 0 && ::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
        return errno == EOPNOTSUPP || errno == ENOSYS;
    }
#else
    static_cast<void>(descriptor);
    static_cast<void>(size);
#endif
    return true;
}

// Without this a crash soon after the rename could bring the old file back
// after the caller was told it had been replaced. Its failure cannot undo
// the rename, so it is not reported.
void FlushDirectory(const nstring& file) {
    const nstring directory = DirectoryPart(file);
    const int descriptor = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        static_cast<void>(::fsync(descriptor));
        ::close(descriptor);
    }
}

}  // namespace

FileReplacement::FileReplacement(InPlace inPlace, Access access) : inPlace_(inPlace), access_(access) {}

FileReplacement::~FileReplacement() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
}

bool FileReplacement::Open(const nstring& path) {
    Resolved resolved;
    if (!ResolveLinks(path, &resolved)) {
        return Fail(errno);
    }
    target_ = resolved.file;
    struct stat old {};
    const bool exists = ::stat(target_.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) {
        return Fail(errno);
    }
    if (!MayFollow(resolved, exists, old)) {
        return Fail(EACCES);
    }
    if (exists) {
        if (const int refusal = RefusalOf(target_, old)) {
            return Fail(refusal);
        }
    }
    const bool secret = access_ == Access::OwnerOnly;
    const bool mayRewrite = exists && inPlace_ == InPlace::WhereNeeded && !secret;
    if (mayRewrite && old.st_nlink > 1) {
        return OpenInPlace(old);
    }
    descriptor_ = CreateExclusive(target_, secret ? kOwnerOnly : kAnyone, &temporary_);
    if (descriptor_ < 0) {
        const int error = errno;
        return mayRewrite && DirectoryTakesNoFile(error) ? OpenInPlace(old) : Fail(error);
    }
    if (secret) {
        return MakeOwnerOnly(descriptor_) || Fail(errno);
    }
    return !exists || KeepOwnerAndMode(descriptor_, old) || Fail(errno);
}

// The file is opened by the name the links led to, without following a
// link that appeared there since, and must still be the file whose owner
// and permissions were checked.
bool FileReplacement::OpenInPlace(const struct stat& old) {
    rewriting_ = true;
    descriptor_ = ::open(target_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor_ < 0) {
        return Fail(errno);
    }
    struct stat opened {};
    if (::fstat(descriptor_, &opened) != 0) {
        return Fail(errno);
    }
    if (!S_ISREG(opened.st_mode) || opened.st_dev != old.st_dev || opened.st_ino != old.st_ino) {
        return Fail(EAGAIN);
    }
    return true;
}

bool FileReplacement::Write(const void* bytes, std::size_t count) {
    if (descriptor_ < 0 || finished_) {
        return false;
    }
    if (rewriting_) {
        try {
            contents_.append(static_cast<const char*>(bytes), count);
        } catch (const std::bad_alloc&) {
            return Fail(ENOMEM);
        }
        return true;
    }
    errno = 0;
    // An incomplete fresh file must never be committed.
    return WriteAll(descriptor_, bytes, count) || Fail(errno != 0 ? errno : EIO);
}

bool FileReplacement::Finish() {
    if (finished_ || descriptor_ < 0) {
        return finished_;
    }
    if (rewriting_ && !RewriteInPlace()) {
        return false;
    }
    // Without the flush a crash after the rename could leave an empty file
    // where the old one was.
    if (::fsync(descriptor_) != 0) {
        return Fail(errno);
    }
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0) {
        return Fail(errno);
    }
    finished_ = true;
    return true;
}

// The new contents go over the old ones before the file is cut to their
// length: a reader meanwhile, or a crash, finds at worst the new contents
// followed by the end of the old ones, never an emptied file.
bool FileReplacement::RewriteInPlace() {
    if (!ReserveRoom(descriptor_, contents_.size())) {
        return Fail(errno);
    }
    errno = 0;
    if (::lseek(descriptor_, 0, SEEK_SET) != 0 || !WriteAll(descriptor_, contents_.data(), contents_.size()) ||
        ::ftruncate(descriptor_, static_cast<off_t>(contents_.size())) != 0) {
        return Fail(errno != 0 ? errno : EIO);
    }
    return true;
}

bool FileReplacement::Commit() {
    if (!Finish()) {
        return false;
    }
    if (rewriting_ || temporary_.empty()) {
        return true;
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        return Fail(errno);
    }
    temporary_ = nstring();
    FlushDirectory(target_);
    return true;
}

bool FileReplacement::Fail(int error) {
    if (error_ == 0) {
        error_ = error;
    }
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    return false;
}

}  // namespace files
