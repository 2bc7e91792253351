/*
 * Mounts a size-limited tmpfs for a test and fills a file system to near capacity. The constructor
 * records its result through SetOutcome, so TestMount's destructor unmounts only a mount that was
 * made.
 */
#include "SmallTmpfs.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace zqtest {

SmallTmpfs::SmallTmpfs(const std::filesystem::path& where, std::size_t bytes, unsigned long flags,
                       const std::string& options)
    : TestMount(where) {
    if (::geteuid() != 0) {
        SetOutcome(false, "not running as root");
        return;
    }
    // For bytes 1048576 and options "nr_inodes=4" this gives "size=1048576,mode=0755,nr_inodes=4".
    const std::string all = "size=" + std::to_string(bytes) + ",mode=0755" + (options.empty() ? "" : "," + options);
    if (::mount("tmpfs", Where().c_str(), "tmpfs", flags, all.c_str()) != 0) {
        SetOutcome(false, std::string("mount failed: ") + std::strerror(errno));
        return;
    }
    SetOutcome(true);
}

void FillUp(const std::filesystem::path& directory, const std::string& name, std::size_t keep) {
    struct statvfs status {};
    ::statvfs(directory.c_str(), &status);
    // Free space as an unprivileged writer sees it. When statvfs fails the struct stays zeroed,
    // free is 0, and the file is made empty.
    const std::size_t free = static_cast<std::size_t>(status.f_bavail) * status.f_frsize;
    const int fd = ::open((directory / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::vector<char> block(4096, 'f');
    // Writes whole 4096-byte blocks while one more still leaves keep free: with free 20480 and
    // keep 8192, three blocks fit (12288 + 8192 = 20480), and a fourth would not. A short or
    // failed write ends the loop.
    for (std::size_t written = 0; fd >= 0 && written + keep + block.size() <= free;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace zqtest
