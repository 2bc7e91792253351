#pragma once
// The start-up checks that ask the file layer, written against its policy so
// that a test can answer in its place: the template directory to propose and
// the room for the inflated kit.
#include "stdx/String.h"

#include <cstdint>
#include <vector>

namespace wizard {

// The first candidate in which a probe file ("Zq" prefix) can be made, the
// probe removed again; empty when none passes. The temporary-name rule of the
// file layer prefers TMPDIR, so with TMPDIR set every candidate passes, and
// without it only a candidate that exists and cannot be written fails.
template <class FileSystem>
stdx::ustring FirstWritableCandidate(const std::vector<stdx::ustring>& candidates) {
    for (const stdx::ustring& candidate : candidates) {
        stdx::ustring probe;
        if (FileSystem::CreateTempFile(candidate, u"Zq", &probe) == 0) {
            FileSystem::RemoveFile(probe);
            return candidate;
        }
    }
    return {};
}

// Whether the temporary directory has three times the kit's size free, the
// room its inflated copy needs. A kit whose size cannot be read is not
// checked; a temporary directory that cannot be examined has 0 bytes free.
template <class FileSystem>
bool HasRoomForKit(const stdx::ustring& kitPath) {
    std::uint32_t kitSize = 0;
    if (FileSystem::GetFileSize(kitPath, &kitSize) != 0) {
        return true;
    }
    std::uint32_t freeBytes = 0;
    FileSystem::GetFreeSpace(&freeBytes);
    return 3 * static_cast<std::uint64_t>(kitSize) <= freeBytes;
}

}  // namespace wizard
