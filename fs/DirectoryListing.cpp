/*
 * Lists directories through a DIR stream, opened by path or from a handle, and classifies each
 * entry by its own status without following links. FileSystem::ListDirectory collects a whole
 * listing and reports a listing cut off by an error as a failure rather than as a short list.
 */
#include "fs/DirectoryListing.h"

#include "fs/SystemError.h"
#include "stdx/Convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace files {

// FIFOs, sockets and devices all become Other.
EntryKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) {
        return EntryKind::File;
    }
    if (S_ISDIR(mode)) {
        return EntryKind::Directory;
    }
    return S_ISLNK(mode) ? EntryKind::Link : EntryKind::Other;
}

DirectoryListing::~DirectoryListing() {
    if (stream_ != nullptr) {
        ::closedir(stream_);
    }
}

// Any earlier stream is closed first, so one object can list several directories in turn.
bool DirectoryListing::Open(const stdx::ustring& directory) {
    if (stream_ != nullptr) {
        ::closedir(stream_);
        stream_ = nullptr;
    }
    std::string path;
    if (!SystemPath(directory, &path)) {
        return false;
    }
    stream_ = ::opendir(path.c_str());
    return stream_ != nullptr;
}

bool DirectoryListing::Open(Handle directory) {
    if (stream_ != nullptr) {
        ::closedir(stream_);
        stream_ = nullptr;
    }
    // A description of its own: the listing's position is not the handle's.
    const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    stream_ = ::fdopendir(fd);
    // fdopendir did not take fd over on failure, so it is closed here.
    if (stream_ == nullptr) {
        ::close(fd);
    }
    return stream_ != nullptr;
}

ListingStep DirectoryListing::Next(DirectoryEntry* entry) {
    if (stream_ == nullptr) {
        return ListingStep::Error;
    }
    for (;;) {
        // readdir returns nullptr both at the end and on failure; errno, cleared first, tells them
        // apart.
        errno = 0;
        const dirent* found = ::readdir(stream_);
        if (found == nullptr) {
            return errno == 0 ? ListingStep::End : ListingStep::Error;
        }
        if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0) {
            continue;
        }
        struct stat status {};
        // The status is read relative to the stream's own descriptor; ENOENT means the entry was
        // removed after readdir saw it.
        if (::fstatat(::dirfd(stream_), found->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue;
            }
            return ListingStep::Error;
        }
        if (!stdx::ToUtf16Path(stdx::nstring(found->d_name), &entry->name)) {
            return ListingStep::Error;
        }
        entry->kind = KindOfMode(status.st_mode);
        return ListingStep::Entry;
    }
}

// Both an open failure and a read error give kInvalidParameter; after a read error, `entries`
// holds what was read up to it.
std::uint32_t FileSystem::ListDirectory(Handle directory, std::vector<DirectoryEntry>* entries) {
    entries->clear();
    DirectoryListing listing;
    if (!listing.Open(directory)) {
        return kInvalidParameter;
    }
    DirectoryEntry entry;
    ListingStep step;
    while ((step = listing.Next(&entry)) == ListingStep::Entry) {
        entries->push_back(entry);
    }
    return step == ListingStep::End ? kSuccess : kInvalidParameter;
}

}  // namespace files
