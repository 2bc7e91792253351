#pragma once
// When a file already in the template directory counts as the kit's file
// or newer, so that an installation leaves it alone.
#include "fs/FileSystem.h"

namespace install {

namespace detail {

// True when `fileTime` is `kitTime` cut to the precision `fileTime` shows (a
// power of ten of ticks, up to whole seconds): a file system that keeps
// coarser times than the kit must not make every later pass rewrite the file.
inline bool SameAtFilePrecision(files::FileTime fileTime, files::FileTime kitTime) {
    files::FileTime precision = 1;
    while (precision < 10000000 && fileTime % (precision * 10) == 0) {
        precision *= 10;
    }
    return kitTime - kitTime % precision == fileTime;
}

}  // namespace detail

// True when `info` (of an lstat, never through a link) is a regular file
// whose last-write time is at least `kitTime`, compared at the precision
// the file's time shows. A link, FIFO, socket or device is never taken for
// an up-to-date file, nor is a directory.
inline bool IsUpToDate(const files::EntryInfo& info, files::FileTime kitTime) {
    return info.kind == files::EntryKind::File &&
           (kitTime <= info.lastWrite || detail::SameAtFilePrecision(info.lastWrite, kitTime));
}

}  // namespace install
