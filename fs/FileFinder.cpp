#include "fs/FileFinder.h"

#include "fs/FileSystem.h"
#include "stdx/Convert.h"

#include <fnmatch.h>

namespace files {
namespace {

constexpr char16_t kSeparator = u'/';
constexpr std::uint32_t kDirectoryBit = 0x4000;

// The directory part of a search path: the text before its last '/', or the
// whole path when it has none.
stdx::ustring DirectoryOf(const stdx::ustring& searchPath) {
    const std::size_t slash = searchPath.rfind(kSeparator);
    return slash == stdx::ustring::npos ? searchPath : searchPath.substr(0, slash);
}

bool IsWildcard(const stdx::ustring& pattern) { return pattern.find(u'*') != stdx::ustring::npos; }

}  // namespace

FileFinder::~FileFinder() { CloseStream(); }

void FileFinder::CloseStream() {
    if (stream_ != nullptr) {
        ::closedir(stream_);
        stream_ = nullptr;
    }
}

bool FileFinder::FindFirst(const stdx::ustring& searchPath) {
    CloseStream();
    searchPath_ = searchPath;
    const std::size_t slash = searchPath_.rfind(kSeparator);
    pattern_ = slash == stdx::ustring::npos ? searchPath_ : searchPath_.substr(slash + 1);
    status_ = {};
    if (!IsWildcard(pattern_)) {
        foundName_ = pattern_;
        return ::stat(stdx::ToNarrow(searchPath_).c_str(), &status_) == 0;
    }
    foundName_ = stdx::ustring();
    stream_ = ::opendir(stdx::ToNarrow(DirectoryOf(searchPath_)).c_str());
    if (stream_ == nullptr) {
        return false;
    }
    return FindNext();
}

bool FileFinder::FindNext() {
    if (stream_ == nullptr) {
        return false;
    }
    const stdx::nstring pattern = stdx::ToNarrow(pattern_);
    for (;;) {
        const dirent* entry = ::readdir(stream_);
        if (entry == nullptr) {
            CloseStream();
            return false;
        }
        const int match = ::fnmatch(pattern.c_str(), entry->d_name, FNM_PATHNAME);
        if (match == FNM_NOMATCH) {
            continue;
        }
        if (match != 0) {
            return false;
        }
        const stdx::nstring name(entry->d_name);
        foundName_ = stdx::ToUtf16(name);
        const stdx::nstring entryPath = stdx::ToNarrow(DirectoryOf(searchPath_)) + "/" + name;
        return ::stat(entryPath.c_str(), &status_) == 0;
    }
}

std::uint32_t FileFinder::GetAttributes() const {
    return (static_cast<std::uint32_t>(status_.st_mode) & kDirectoryBit) != 0 ? kDirectoryAttribute : 0;
}

std::uint32_t FileSystem::GetFileSize(const stdx::ustring& path, std::uint32_t* size) {
    if (size == nullptr) {
        return 1;
    }
    struct stat status {};
    if (::stat(stdx::ToNarrow(path).c_str(), &status) != 0) {
        return 1;
    }
    *size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(status.st_size));
    return 0;
}

}  // namespace files
