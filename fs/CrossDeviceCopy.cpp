/*
 * Moves a file-system entry across devices by copying it under a temporary name in the
 * destination's directory, renaming that over the destination and only then unlinking the source.
 * CopyAcrossAndRemove picks the temporary names, MakeCopy recreates the entry according to its
 * kind, and CopyRegularFile with CopyBytes copies a regular file's contents and checks them.
 * Descriptor closes descriptors on every return path.
 */
#include "fs/CrossDeviceCopy.h"

#include "fs/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace files {
namespace {

// Read buffer of 1 MiB, allocated once per copied file.
constexpr std::size_t kChunk = 1 << 20;

// Examples: "a/b" gives "a", "/b" gives "/" and "b" gives ".", so the temporary name lies on the
// destination's file system.
std::string DirectoryPart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Closes a descriptor when the scope ends unless it was closed explicitly.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    // Clears fd_ before closing, so the destructor never closes the descriptor a second time;
    // returns whether close succeeded.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Reads until end of file, retrying reads interrupted by a signal, and adds every written count to
// *copied so the caller can compare it with the source's size.
bool CopyBytes(int from, int to, off_t* copied) {
    std::vector<char> buffer(kChunk);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (!WriteAll(to, buffer.data(), static_cast<std::size_t>(n))) {
            return false;
        }
        *copied += n;
    }
}

// The copy is trusted only once it is on the disk and as long as the source.
bool CopyRegularFile(const std::string& source, const struct stat& status, int out) {
    Descriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.Get() < 0) {
        return false;
    }
    off_t copied = 0;
    struct stat written {};
    const timespec times[2] = {status.st_atim, status.st_mtim};
    // Each step runs only if the one before succeeded: byte count, permission bits with the file
    // type masked off, times, flush to disk, and a final size check of the written file.
    return CopyBytes(in.Get(), out, &copied) && copied == status.st_size &&
           ::fchmod(out, status.st_mode & 07777) == 0 && ::futimens(out, times) == 0 && ::fsync(out) == 0 &&
           ::fstat(out, &written) == 0 && written.st_size == status.st_size;
}

// NameTaken lets the caller try the next temporary name; Failed ends the move.
enum class Copy { Made, NameTaken, Failed };

// Reads errno as the failed creating call left it, so it must be called right after that call.
Copy Created(bool created) {
    if (created) {
        return Copy::Made;
    }
    return errno == EEXIST ? Copy::NameTaken : Copy::Failed;
}

// Creates the copy of `source` at the name `temp`, which may be taken; once
// it is created, any failure leaves it for the caller to remove.
Copy MakeCopy(const std::string& source, const struct stat& status, const std::string& temp) {
    const timespec times[2] = {status.st_atim, status.st_mtim};
    if (S_ISREG(status.st_mode)) {
        // O_EXCL turns an existing name into NameTaken instead of overwriting it; mode 0600 holds
        // until fchmod applies the source's bits.
        Descriptor out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.Get() < 0) {
            return Created(false);
        }
        const bool copied = CopyRegularFile(source, status, out.Get());
        // Close runs first, even when the copy failed, and both must succeed for Made.
        return out.Close() && copied ? Copy::Made : Copy::Failed;
    }
    if (S_ISLNK(status.st_mode)) {
        // One byte beyond the recorded link length: a result that fills the buffer means the
        // target grew since lstat, and the copy fails.
        std::vector<char> target(static_cast<std::size_t>(status.st_size) + 1);
        const ssize_t n = ::readlink(source.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
            return Copy::Failed;
        }
        target[static_cast<std::size_t>(n)] = '\0';
        if (::symlink(target.data(), temp.c_str()) != 0) {
            return Created(false);
        }
    } else if (::mknod(temp.c_str(), status.st_mode, status.st_rdev) != 0) {
        return Created(false);
    }
    // AT_SYMLINK_NOFOLLOW sets the times of a copied link itself, not of its target.
    return ::utimensat(AT_FDCWD, temp.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? Copy::Made : Copy::Failed;
}

}  // namespace

bool CopyAcrossAndRemove(const std::string& source, const std::string& destination) {
    struct stat status {};
    if (::lstat(source.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
        return false;
    }
    // For destination "/d/f" and process id 4242 the names are "/d/.p8mv4242.0", "/d/.p8mv4242.1"
    // and so on.
    const std::string base = DirectoryPart(destination) + "/.p8mv" + std::to_string(::getpid()) + ".";
    for (unsigned n = 0; n < 1000; ++n) {
        const std::string temp = base + std::to_string(n);
        const Copy copy = MakeCopy(source, status, temp);
        if (copy == Copy::NameTaken) {
            continue;
        }
        // Any failure here removes the temporary entry; the rename replaces the destination in one
        // step.
        if (copy == Copy::Failed || ::rename(temp.c_str(), destination.c_str()) != 0) {
            ::unlink(temp.c_str());
            return false;
        }
        // If removing the source fails, both copies remain and false is returned.
        return ::unlink(source.c_str()) == 0;
    }
    // Reached only when all 1000 names were taken.
    return false;
}

}  // namespace files
