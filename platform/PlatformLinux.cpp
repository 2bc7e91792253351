#include "platform/Platform.h"

#include <unistd.h>

#include <clocale>

namespace platform {

const char* DefaultTempDirectory() { return "/tmp"; }

stdx::nstring ProgramPath() {
    // A path longer than the buffer is cut by readlink; such paths are not
    // supported, and the count keeps the read inside the buffer.
    char buffer[260] = {};
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n < 1) {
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

}  // namespace platform
