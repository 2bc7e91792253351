#pragma once
// UTF-8 for the places that need it whatever the user's locale: the compiled-in
// message texts and the window toolkits, which take and give UTF-8.
#include "String.h"

#include <cstddef>

namespace stdx {

// Encodes each unit as one character (UCS-2, no surrogate pairs).
nstring ToUtf8(const ustring& text);
// Decodes UTF-8; a malformed sequence ends the text there, and characters
// beyond U+FFFF keep their low 16 bits.
ustring FromUtf8(const char* text, std::size_t length);
ustring FromUtf8(const char* text);

}  // namespace stdx
