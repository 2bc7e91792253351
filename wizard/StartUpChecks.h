#pragma once
// The start-up checks that ask the file layer, written against its policy so
// that a test can answer in its place: the template directory to propose and
// the room for the inflated kit.
#include "stdx/String.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wizard {

// The directory above `path`: "/" for a name just below it.
inline stdx::ustring ParentDirectory(stdx::ustring path) {
    while (path.size() > 1 && path.back() == u'/') {
        path.erase(path.size() - 1);
    }
    const std::size_t slash = path.rfind(u'/');
    return slash == 0 || slash == stdx::ustring::npos ? stdx::ustring(u"/") : path.substr(0, slash);
}

// Whether the installation could write into `candidate`, asked of the file
// system where it would write first: a probe file ("Zq" prefix, removed
// again) is made in the candidate itself when it is a directory (or a link
// to one), else in the nearest directory above it, where the missing levels
// would be made. Something other than a directory in the way (a file, a
// dangling link) fails. A candidate that is not an absolute path names no
// place to probe and passes as it is: cleaning the proposal may still make
// it one ("file://") or nothing ("http://"), and the directory page refuses
// what stays relative.
template <class FileSystem>
bool IsWritableCandidate(const stdx::ustring& candidate) {
    if (candidate.empty() || candidate[0] != u'/') {
        return true;
    }
    stdx::ustring directory = candidate;
    while (!FileSystem::IsDirectory(directory)) {
        if (directory == u"/" || FileSystem::Exists(directory)) {
            return false;
        }
        directory = ParentDirectory(directory);
    }
    stdx::ustring probe;
    if (FileSystem::CreateTempFile(directory, u"Zq", &probe) != 0) {
        return false;
    }
    FileSystem::RemoveFile(probe);
    return true;
}

// The first candidate that IsWritableCandidate passes; empty when none does.
template <class FileSystem>
stdx::ustring FirstWritableCandidate(const std::vector<stdx::ustring>& candidates) {
    for (const stdx::ustring& candidate : candidates) {
        if (IsWritableCandidate<FileSystem>(candidate)) {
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
