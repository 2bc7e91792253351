#include "LockHolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

namespace zqtest {
namespace {

// Closes every descriptor but the three given: those inherited from the
// parent would otherwise keep the parent's own locks alive in the child.
void KeepOnly(int a, int b, int c) {
    int kept[3] = {a, b, c};
    std::sort(std::begin(kept), std::end(kept));
    unsigned first = 3;
    for (const int fd : kept) {
        if (fd >= static_cast<int>(first)) {
            if (fd > static_cast<int>(first)) {
                ::close_range(first, static_cast<unsigned>(fd) - 1, 0);
            }
            first = static_cast<unsigned>(fd) + 1;
        }
    }
    ::close_range(first, ~0u, 0);
}

// The child's whole life, in calls that are safe after a fork: lock, say
// so, and wait until the parent closes its end of `release` (or dies).
[[noreturn]] void HoldUntilReleased(const char* path, int ready, int release) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    KeepOnly(fd, ready, release);
    const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
    if (::write(ready, &held, 1) == 1) {
        char ignored = 0;
        while (::read(release, &ignored, 1) > 0) {
        }
    }
    ::_exit(0);
}

}  // namespace

LockHolder::LockHolder(const std::filesystem::path& file) {
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(release, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(release[1]);
        HoldUntilReleased(file.c_str(), ready[1], release[0]);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char held = '0';
    holding_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held == '1';
    ::close(ready[0]);
}

LockHolder::~LockHolder() {
    if (release_ >= 0) {
        ::close(release_);
    }
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

}  // namespace zqtest
