#include "FatImage.h"

#include "Shell.h"

#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace zqtest {
namespace {

// FUSE's magic number in statfs: the mount is in place once the mount point
// reports it (fusefat returns before its file system answers).
constexpr std::int64_t kFuseMagic = 0x65735546;

bool IsFuseMount(const std::filesystem::path& where) {
    struct statfs status {};
    return ::statfs(where.c_str(), &status) == 0 && static_cast<std::int64_t>(status.f_type) == kFuseMagic;
}

}  // namespace

FatImage::FatImage(const std::filesystem::path& image, const std::filesystem::path& where, std::size_t bytes)
    : where_(where) {
    std::filesystem::create_directories(where_);
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        reason_ = "no /dev/fuse";
        return;
    }
    const std::filesystem::path folder = image.parent_path();
    const Outcome made = RunShell("truncate -s " + std::to_string(bytes) + " " + ShellQuote(image.string()) +
                                      " && mkfs.vfat ",
                                  {image.string()}, folder);
    if (made.status != 0) {
        reason_ = "mkfs.vfat failed: " + made.err;
        return;
    }
    const Outcome mounted = RunShell("fusefat -o rw+ ", {image.string(), where_.string()}, folder);
    if (mounted.status != 0) {
        reason_ = "fusefat failed: " + mounted.err;
        return;
    }
    // fusefat may return before its file system is in place.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!IsFuseMount(where_) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    mounted_ = IsFuseMount(where_);
    if (!mounted_) {
        reason_ = "the FUSE file system did not appear";
    }
}

FatImage::~FatImage() {
    if (mounted_) {
        ::umount2(where_.c_str(), MNT_DETACH);
    }
}

}  // namespace zqtest
