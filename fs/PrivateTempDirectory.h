#pragma once
// The directory in which this program keeps its temporary files, where
// nothing else lives: "zqp8-<uid>" in the temporary directory, made by the
// user, mode 0700, not a link. Whatever the program finds there was made by
// one of its own runs, so a run may remove what a killed run left there
// (fs/TempFileHold.h); nothing else in the temporary directory is ever
// touched. Being in the temporary directory, it is on the file system whose
// free space the start-up check measures.
//
// The directory is known by what it is, not by its name: the name is opened
// without following a link and checked on the open descriptor (a directory
// of the user's with no access for group or others), and every later step
// goes through that descriptor, so a name swapped meanwhile redirects
// nothing. A name that is taken by anything else (another user's directory,
// a link, a file, a FIFO, a directory of the user's that others may enter)
// is never used, nor changed: the run makes a directory of its own beside it
// under a fresh name ("zqp8-<uid>.XXXXXX") and removes it again once it is
// empty and closed. A run killed meanwhile leaves that one behind.
#include "fs/FileSystem.h"
#include "stdx/String.h"

#include <cstdint>
#include <string>

namespace files {

class PrivateTempDirectory {
public:
    PrivateTempDirectory() = default;
    ~PrivateTempDirectory();
    PrivateTempDirectory(const PrivateTempDirectory&) = delete;
    PrivateTempDirectory& operator=(const PrivateTempDirectory&) = delete;

    // Opens the directory in `parent` (the temporary directory; a link there
    // is the user's choice and is followed), making it when it is missing.
    // 0, or 1013 when no private directory can be had there.
    std::uint32_t Open(const stdx::ustring& parent);
    // Lets go of the directory; one made for this run alone is removed when
    // it is empty.
    void Close();

    bool IsOpen() const { return fd_ != kNoHandle; }
    Handle Descriptor() const { return fd_; }
    // Its path, ending in '/'; empty while closed.
    const stdx::ustring& Path() const { return path_; }
    // The name of the entry `path` denotes directly in this directory; false
    // for a path anywhere else.
    bool EntryName(const stdx::ustring& path, std::string* name) const;

private:
    Handle fd_ = kNoHandle;
    stdx::ustring path_;
    std::string parent_;  // the temporary directory and this directory's name in it
    std::string name_;
    bool oneRun_ = false;  // made for this run alone, beside a name that was taken
};

}  // namespace files
