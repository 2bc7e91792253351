#include "FatImage.h"

#include "Shell.h"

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
    : TestMount(where) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        SetOutcome(false, "no /dev/fuse");
        return;
    }
    const std::filesystem::path folder = image.parent_path();
    const Outcome made = RunShell("truncate -s " + std::to_string(bytes) + " " + ShellQuote(image.string()) +
                                      " && mkfs.vfat ",
                                  {image.string()}, folder);
    if (made.status != 0) {
        SetOutcome(false, "mkfs.vfat failed: " + made.err);
        return;
    }
    const Outcome mounted = RunShell("fusefat -o rw+ ", {image.string(), Where().string()}, folder);
    if (mounted.status != 0) {
        SetOutcome(false, "fusefat failed: " + mounted.err);
        return;
    }
    // fusefat may return before its file system is in place.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!IsFuseMount(Where()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    SetOutcome(IsFuseMount(Where()), "the FUSE file system did not appear");
}

}  // namespace zqtest
