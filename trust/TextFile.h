#pragma once
// Within trust/: the small text files beside a kit and the key files, read
// whole, their names taken exactly as the kit's own (stdx::ToNarrowPath).
#include "stdx/String.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace trust::detail {

enum class FileRead {
    Read,
    Absent,      // nothing at that name
    NotAFile,    // a directory, a FIFO, a device: never opened for longer than a look
    Unreadable,  // a file that cannot be opened or read (no permission, a read error)
    TooLarge,
};

// Who may change the file that was read: its owner and permission bits, as
// the very file that was read has them (a link to it is followed).
struct FileOwnership {
    std::uint32_t owner = 0;
    std::uint32_t mode = 0;
};

// The bytes of the file at `path` into `text` when there are at most `limit`
// of them, and when `ownership` is given, whose file it is. Nothing waits: a
// FIFO or a device at that name is NotAFile at once.
FileRead ReadSmallFile(const stdx::ustring& path, std::size_t limit, std::string* text,
                       FileOwnership* ownership = nullptr);

}  // namespace trust::detail
