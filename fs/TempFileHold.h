#pragma once
// Temporary files that a run keeps for as long as it lives, such as the
// inflated kit, which can take hundreds of mebibytes. They live in the
// program's private directory (fs/PrivateTempDirectory.h) and are reached
// only through its descriptor. A run that is killed cannot remove its file;
// so each such file is held: its run keeps an exclusive advisory lock
// (flock) on it from just after its creation until it has been removed, and
// the system drops the lock when the process ends, however it ends. A later
// run removes the files there that nobody holds.
//
// A live run's file is never removed. The creator makes its file, opens it
// again by name, locks it without waiting, and then checks that the name
// still refers to the file it locked. A sweeper removes a file only while it
// holds the lock itself, and only after the same check. So either the
// creator's lock comes first, and no sweeper can take the file any more; or a
// sweeper's comes first and removes the file, and then the creator's lock or
// its check fails: it leaves that name alone (it may belong to another run by
// now) and makes a new file.
#include "fs/FileSystem.h"
#include "fs/PrivateTempDirectory.h"
#include "stdx/String.h"

#include <cstddef>

namespace files {

// Holds the file just made at `path`, directly in `directory`, for this run:
// opens it without following a link and takes the lock without waiting.
// True, with the open descriptor in *hold, when `path` still names the locked
// file, a regular file of the current user; the caller closes *hold only
// after it has removed the file. False, with *hold untouched, when the file
// is gone, locked by another run, not that file any more, or not in
// `directory` at all: it is then no longer the caller's to remove. On a file
// system without flock the file is held without a lock, and no sweeper can
// take it either.
bool HoldTempFile(const PrivateTempDirectory& directory, const stdx::ustring& path, Handle* hold);

// Opens the held file at `path` again for reading and writing, through
// `directory`. False, with *handle untouched, when that name no longer
// refers to the very file `hold` holds.
bool OpenHeldTempFile(const PrivateTempDirectory& directory, const stdx::ustring& path, Handle hold,
                      Handle* handle);

// Removes the held file at `path` from `directory`, when that name still
// refers to the very file `hold` holds; whatever else stands there stays.
// True when it was removed.
bool RemoveHeldTempFile(const PrivateTempDirectory& directory, const stdx::ustring& path, Handle hold);

// Removes the regular files in `directory` whose names begin with `prefix`,
// that belong to the current user and that no run holds. A link is neither
// followed nor removed; directories, special files and whatever cannot be
// examined stay. Returns how many were removed.
std::size_t RemoveAbandonedTempFiles(const PrivateTempDirectory& directory, const stdx::ustring& prefix);

}  // namespace files
