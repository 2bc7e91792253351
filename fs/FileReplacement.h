#pragma once
// Replacing a file's contents in one step: the new bytes go to a fresh file
// beside the old one, reach the disk, and are then renamed over it, and the
// rename itself is flushed with the directory. A failure before the rename
// leaves the old file exactly as it was; a crash leaves the old file or the
// new one, never a mixture.
#include "stdx/String.h"

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace files {

// Whether a file that no fresh file can replace as a whole may be rewritten
// where it stands.
enum class InPlace {
    // A new file or nothing: what a reader finds is always complete.
    Never,
    // A file with further names (hard links), which a rename would part
    // from the new contents, and a file whose directory takes no new file
    // (no permission, no inode left) although the file itself may be
    // written, are rewritten where they stand. All the new contents are
    // gathered first and room for them is reserved before the first byte
    // is changed, so only a failure of the disk itself can leave the file
    // partly rewritten.
    WhereNeeded,
};

// Who may read the new file.
enum class Access {
    // As the old file: its owner and permission bits, or for a new file 0666
    // less the umask.
    AsBefore,
    // The running user alone (0600), from the moment the fresh file exists
    // and whatever the old file allowed: for a secret. Such a file is never
    // rewritten in place, where the old bits would stay.
    OwnerOnly,
};

class FileReplacement {
public:
    explicit FileReplacement(InPlace inPlace, Access access = Access::AsBefore);
    // Removes the fresh file unless Commit succeeded.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Follows symbolic links from `path` to the file they end at (which need
    // not exist), checks that an existing one is a regular file open to
    // writing, and creates the fresh file beside it, exclusively, with the
    // owner and permission bits its Access gives. Links are followed only
    // when they all have the owner of the file they end at (for a file still
    // to be made: the running user).
    // Nothing is ever opened in a way that could wait (a FIFO, a device).
    // false when any of that fails.
    bool Open(const stdx::nstring& path);

    // Appends the bytes to the new contents. false when that fails; nothing
    // can be written or committed after that.
    bool Write(const void* bytes, std::size_t count);
    bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }

    // Brings the new contents to the disk, so that only the rename is left,
    // which needs no room: a caller that replaces several files finishes
    // them all before it commits any. A file rewritten in place changes
    // here. false when that fails; the old file is then unchanged (in place:
    // unless the disk itself failed).
    bool Finish();

    // Finishes when that is not done yet, renames the fresh file over the
    // file and flushes the directory. false when a step before the rename
    // fails; the file is then unchanged.
    bool Commit();

    // The system's error number for the failure: EISDIR or EINVAL for a
    // path that stands for a directory or anything else but a regular file,
    // EACCES for a file that may not be written or a link that may not be
    // followed, EAGAIN for a file to be rewritten in place that another
    // took the place of meanwhile; 0 before any failure.
    int Error() const { return error_; }

private:
    bool Fail(int error);
    bool OpenInPlace(const struct stat& old);
    bool RewriteInPlace();

    InPlace inPlace_;
    Access access_;
    stdx::nstring target_;
    stdx::nstring temporary_;  // the fresh file, until it is renamed or removed
    int descriptor_ = -1;      // the fresh file, or the file rewritten in place
    bool rewriting_ = false;   // in place
    std::string contents_;     // the new contents of a file rewritten in place
    bool finished_ = false;
    int error_ = 0;
};

}  // namespace files
