/*
 * Writes a buffer completely by calling write until nothing is left, advancing past each partial
 * write. An interrupted write is retried; a write returning zero counts as failure, so the loop
 * cannot spin.
 */
#include "fs/WriteAll.h"

#include <unistd.h>

#include <cerrno>

namespace files {

bool WriteAll(int descriptor, const void* bytes, std::size_t count) {
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t written = ::write(descriptor, next, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        next += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace files
