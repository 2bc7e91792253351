#pragma once
// Internal to the launcher module: how configuration text passes between the
// bytes of a file and the UTF-16 model.
//
// Characters are decoded in the encoding of the user's locale. A byte
// sequence that would not come back as the same bytes (a byte that is not
// valid in that encoding, a zero byte, a character beyond U+FFFF) is kept
// byte by byte instead, each byte b as the unit U+DC00 + b, and written back
// as that byte.
#include "stdx/String.h"

#include <cstddef>
#include <string>

namespace launcher {

stdx::ustring DecodeConfigText(const char* bytes, std::size_t count);

// Appends the narrow form of `text` to `bytes`. false when `text` holds a
// character the locale's encoding cannot represent, or a zero unit; `bytes`
// may then hold part of the text.
bool EncodeConfigText(const stdx::ustring& text, stdx::nstring* bytes);

// The form in which keys and values are compared: the runs of characters as
// stdx::NoCaseKey folds them, each kept byte as a zero byte and the byte
// itself. Two texts are equal (stdx::CompareNoCase between the runs, kept
// bytes equal only to the same bytes) exactly when their forms are equal.
std::string ConfigTextKey(const stdx::ustring& text);

}  // namespace launcher
