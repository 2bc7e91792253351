#pragma once
// Internal to the launcher module: replaces a file's contents in one step.
// The new bytes go to a fresh file in the same directory, reach the disk and
// are then renamed over the old file, so a failure at any point leaves the
// old file exactly as it was.
#include "stdx/String.h"

#include <string>

namespace launcher {

class FileReplacement {
public:
    FileReplacement() = default;
    // Removes the fresh file unless Commit succeeded.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Follows symbolic links from `path` to the file they end at (which need
    // not exist), checks that an existing one is a regular file open to
    // writing, and creates the fresh file beside it, exclusively, with the
    // old file's owner and permission bits or, for a new file, 0666 less the
    // umask. Links are followed only when they all have the owner of the
    // file they end at (for a file still to be made: the running user).
    // false when any of that fails.
    bool Open(const stdx::nstring& path);

    // Appends `bytes` to the fresh file. false when that fails; nothing can
    // be written or committed after that.
    bool Write(const std::string& bytes);

    // Flushes the fresh file to the disk and renames it over the file. false
    // when any step fails; the file is then unchanged.
    bool Commit();

private:
    stdx::nstring target_;
    stdx::nstring temporary_;
    int descriptor_ = -1;
};

}  // namespace launcher
