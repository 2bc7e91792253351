#pragma once
// Shared by the file layer's implementation files only: the second half of a
// move whose source and destination lie on different file systems.
#include <string>

namespace files {

// Copies the entry at `source` (a regular file, a link as a link, or a FIFO,
// socket or device as itself) to a new name beside `destination`, flushes it,
// checks that it is complete and renames it over `destination`; then removes
// `source`. False, with the source where it was and nothing new at the
// destination, when any step before the rename fails; false with both in
// place when only the removal of the source fails. A directory is refused.
bool CopyAcrossAndRemove(const std::string& source, const std::string& destination);

}  // namespace files
