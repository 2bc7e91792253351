#include "platform/Platform.h"

#include <sys/mman.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>

namespace platform {

const char* DefaultTempDirectory() { return "/tmp"; }

stdx::nstring ProgramPath() {
    // readlink cuts a path longer than the buffer without saying so; a cut
    // path would name another directory, so a full buffer is a failure.
    char buffer[260] = {};
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n < 1 || static_cast<std::size_t>(n) >= sizeof buffer) {
        return {};
    }
    return stdx::nstring(buffer, static_cast<std::size_t>(n));
}

bool KitBesideBundle() { return false; }

stdx::nstring UserLocaleName() {
    const char* name = std::setlocale(LC_ALL, "");
    return name != nullptr ? stdx::nstring(name) : stdx::nstring();
}

const char* DocumentOpener() { return "xdg-open"; }

void PrefaultForWriting(void* start, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) / page * page;
    if (first < end) {
        // Older kernels refuse the advice; the pages then fault in as usual.
        madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
    }
}

}  // namespace platform
