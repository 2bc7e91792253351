#pragma once
// UTF-8 for the places that need it whatever the user's locale: the compiled-in
// message texts, the window toolkits, which take and give UTF-8, and file
// names in a locale whose encoding is plain ASCII. Characters beyond U+FFFF
// are surrogate pairs in the UTF-16 form and four bytes in UTF-8.
#include "String.h"

#include <cstddef>
#include <cstdint>

namespace stdx {

// For display: a lone surrogate becomes U+FFFD.
nstring ToUtf8(const ustring& text);
// For display: a malformed sequence ends the text there.
ustring FromUtf8(const char* text, std::size_t length);
ustring FromUtf8(const char* text);

// Exact forms: false for a lone surrogate or a zero unit (encoding), or for a
// malformed sequence or a zero byte (decoding); *out is then left alone.
bool ToUtf8Exact(const ustring& text, nstring* out);
bool FromUtf8Exact(const char* text, std::size_t length, ustring* out);
// Whether FromUtf8Exact would take the text, without decoding it.
bool IsUtf8Exact(const char* text, std::size_t length);

// The code point that starts at `at`, moving `at` past it: a surrogate pair
// gives one code point; a lone surrogate gives itself.
char32_t NextCodePoint(const ustring& text, std::size_t* at);
// Appends `c` as one unit or as a surrogate pair.
void AppendCodePoint(ustring* text, char32_t c);
inline bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace stdx
