#pragma once
// Within trust/: the small text files beside a kit and the key files, read
// whole, through the file layer, so that their names are taken exactly as the
// kit's own.
#include "stdx/String.h"

#include <cstddef>
#include <string>

namespace trust::detail {

enum class FileRead { Read, Absent, Unreadable, TooLarge };

// The bytes of the file at `path` into `text` when there are at most `limit`
// of them. Absent: nothing at that name; Unreadable: something that cannot be
// opened or read as a file (a directory, a file without permission).
FileRead ReadSmallFile(const stdx::ustring& path, std::size_t limit, std::string* text);

}  // namespace trust::detail
