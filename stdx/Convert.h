#pragma once
// Conversions between the UTF-16 and the narrow string forms in the encoding
// of the user's locale (taken from the environment: LC_ALL, LC_* and LANG),
// case-insensitive comparison and number formatting.
//
// Characters beyond U+FFFF are surrogate pairs in the UTF-16 form. For texts
// that are shown, input that the locale's encoding cannot take (an invalid
// byte sequence, or a character the encoding cannot represent) ends the
// conversion: the result is the text up to the offending character. Paths
// use the exact conversions, which never shorten a text.
#include "String.h"

#include <array>
#include <cstdint>
#include <string>

namespace stdx {

nstring ToNarrow(const ustring& text);
ustring ToUtf16(const nstring& text);

// A text for a terminal, where it may come from a kit and is not trusted:
// control characters (a terminal's escape sequences among them, and line
// breaks) and characters the locale cannot show come out escaped (\xNN,
// \uNNNN).
std::string Printable(const ustring& text);
// The same for a text of several lines, each made printable on its own.
std::string PrintableLines(const ustring& text);

// The exact forms of a path: the locale's encoding, except that in a locale
// whose encoding is plain ASCII (C, POSIX) file names are UTF-8. False when
// the text cannot be represented exactly (a character the encoding lacks, a
// lone surrogate, a zero unit or byte, an invalid byte sequence); the result
// is then left alone, never a shortened path.
bool ToNarrowPath(const ustring& path, nstring* narrow);
bool ToUtf16Path(const nstring& narrow, ustring* path);

// Buffer-level conversions. The code page and flags are ignored (callers pass
// 0). `source` must be zero-terminated within `sourceLength` units; the copy
// stops at its first zero. Returns the byte count of the complete conversion
// (without a terminator) and writes at most `destinationSize` bytes, never a
// partial character.
std::int32_t UnitsToNarrow(unsigned codePage, unsigned flags, const char16_t* source, std::int32_t sourceLength,
                           char* destination, std::int32_t destinationSize);
// Converts the zero-terminated narrow `source` (the length does not bound it)
// and copies at most `destinationSize` units, without a terminator. Returns
// the number of characters of the complete conversion, also when the
// destination was too small or of size 0 (a size query).
std::int32_t NarrowToUnits(unsigned codePage, unsigned flags, const char* source, std::int32_t sourceLength,
                           char16_t* destination, std::int32_t destinationSize);

// Compares the narrow forms ignoring the case of ASCII letters: 0 when equal,
// otherwise negative or positive as for an ordering.
int CompareNoCase(const ustring& a, const ustring& b);

// The narrow form of `text` with each byte folded as CompareNoCase folds it:
// CompareNoCase(a, b) is 0 exactly when NoCaseKey(a) == NoCaseKey(b), so the
// keys can stand for texts in a hash table.
nstring NoCaseKey(const ustring& text);

// NoCaseKey's folding of each byte, as a table indexed by the byte's value,
// for code that compares narrow text without converting it: NoCaseKey(t)
// is ToNarrow(t) with every byte b replaced by the table's entry for b.
std::array<char, 256> NoCaseFolding();

// Whether the locale's encoding is UTF-8. The conversions then agree with
// FromUtf8Exact and ToUtf8Exact (Utf8.h) on every text those take.
bool LocaleIsUtf8();

// Digits of `value` in `base` (2 to 36, lower-case letters), with a leading
// '-' for negative values in base 10; other bases take the 32 bits unsigned.
// Throws std::invalid_argument for a base outside 2 to 36.
ustring FormatNumber(std::int32_t value, std::uint32_t base);

// Forgets the locale the conversions use, so the next conversion takes it
// from the environment again; call after changing the locale variables.
void ReloadConversionLocale();

}  // namespace stdx
