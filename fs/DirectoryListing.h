#pragma once
// A listing of one directory that reports every entry with its own kind (a
// link as a link) and tells the end of the directory from a failure.
#include "fs/FileSystem.h"
#include "stdx/String.h"

#include <dirent.h>

namespace files {

enum class ListingStep { Entry, End, Error };

class DirectoryListing {
public:
    DirectoryListing() = default;
    ~DirectoryListing();
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    // False when `directory` cannot be listed (missing, not a directory, or
    // a path that cannot be represented exactly).
    bool Open(const stdx::ustring& directory);
    // Lists the directory open as `directory`, from its first entry, without
    // taking the handle over.
    bool Open(Handle directory);
    // The next entry other than "." and ".."; an entry that goes away while
    // it is listed is passed over. Error when the directory cannot be read
    // on, an entry's status cannot be read, or its name cannot be
    // represented exactly; a caller must not take that for the end.
    ListingStep Next(DirectoryEntry* entry);

private:
    DIR* stream_ = nullptr;
};

}  // namespace files
