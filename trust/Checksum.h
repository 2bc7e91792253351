#pragma once
// The checksum file beside a kit, KIT.sha256: one line as `sha256sum` writes
// it and `sha256sum -c` reads it, the SHA-256 digest in hexadecimal, two
// spaces (or a space and '*', the binary mark) and the kit's file name. A
// name holding a backslash or a line break is written escaped as sha256sum
// does: the line begins with a backslash, and they become "\\" and "\n".
#include "trust/Digest.h"

#include <optional>
#include <string>
#include <string_view>

namespace trust {

// The line for the file named `name` (its last path component), ending in a
// line break.
std::string ChecksumLine(const Sha256Digest& digest, std::string_view name);

// The digest in `text` when it is exactly one such line (the final line break
// may be missing or be CR LF, and a UTF-8 byte order mark may come first) and
// names `name`; nothing for any other text: more lines, a digest that is not
// 64 hexadecimal digits, another name.
std::optional<Sha256Digest> ParseChecksumFile(std::string_view text, std::string_view name);

}  // namespace trust
