/*
 * Converts between the program's UTF-16 ustring and UTF-8 nstring. NextCodePoint and
 * AppendCodePoint join and split surrogate pairs on the UTF-16 side. The file-local Encode writes
 * UTF-8 bytes, and Scan walks UTF-8 input through ReadLead, passing each well-formed code point to
 * a callback. The display forms ignore how far Scan got or replace lone surrogates with U+FFFD.
 * The Exact forms compare Scan's stop point with the input length and build into a local string,
 * so the caller's output is written only on success.
 */
#include "Utf8.h"

#include <cstdint>
#include <cstring>

namespace stdx {

// Precondition: *at < text.size(), since the first read is unchecked. Example: units D83D DE00
// give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 and advance *at by two.
char32_t NextCodePoint(const ustring& text, std::size_t* at) {
    const char32_t first = text[*at];
    ++*at;
    // A high surrogate pairs only with a following low one; at the end of text or before any other
    // unit it is returned alone after one step.
    if (first >= 0xD800 && first <= 0xDBFF && *at < text.size()) {
        const char32_t second = text[*at];
        if (second >= 0xDC00 && second <= 0xDFFF) {
            ++*at;
            return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
        }
    }
    return first;
}

void AppendCodePoint(ustring* text, char32_t c) {
    if (c < 0x10000) {
        text->push_back(static_cast<char16_t>(c));
        return;
    }
    // Inverse of NextCodePoint: for 0x1F600 the offset 0xF600 splits into its top ten bits 0x3D
    // (unit D83D) and bottom ten 0x200 (unit DE00). Values below 0x10000, surrogates included, go
    // out as one unit unchanged.
    const char32_t offset = c - 0x10000;
    text->push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
    text->push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
}

namespace {

// Writes one code point as 1 to 4 bytes chosen by range; e.g. U+00E9 becomes 0xC3 0xA9 (0xC0 | 3,
// then 0x80 | 0x29). No surrogate check is made here; the callers in this file replace or refuse
// surrogates first.
void Encode(char32_t c, nstring* out) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Length of the sequence a lead byte starts, its payload bits and the smallest
// code point that may use it (to refuse overlong forms); 0 for a bad lead.
struct Lead {
    std::size_t length;
    std::uint32_t bits;
    std::uint32_t minimum;
};

// Continuation bytes 0x80-0xBF and bytes 0xF8 and above match no pattern and get the zero Lead.
// Leads 0xC0, 0xC1 and 0xF5-0xF7 pass here and are refused later in Scan by the minimum and
// 0x10FFFF checks.
Lead ReadLead(unsigned char byte) {
    if (byte < 0x80) {
        return {1, byte, 0};
    }
    if ((byte & 0xE0) == 0xC0) {
        return {2, byte & 0x1Fu, 0x80};
    }
    if ((byte & 0xF0) == 0xE0) {
        return {3, byte & 0x0Fu, 0x800};
    }
    if ((byte & 0xF8) == 0xF0) {
        return {4, byte & 0x07u, 0x10000};
    }
    return {0, 0, 0};
}

// Reads as far as the text is well-formed, handing each code point to
// `take`; returns how far that is.
template <class Take>
std::size_t Scan(const char* text, std::size_t length, Take take) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t at = 0;
    while (at < length) {
        const Lead lead = ReadLead(bytes[at]);
        // A bad lead or a sequence running past length stops before this sequence, so the returned
        // count ends on a sequence boundary.
        if (lead.length == 0 || at + lead.length > length) {
            break;
        }
        std::uint32_t c = lead.bits;
        bool valid = true;
        // Every continuation byte is folded in before validity is judged; the bounds check above
        // keeps these reads inside length.
        for (std::size_t i = 1; i < lead.length; ++i) {
            valid = valid && (bytes[at + i] & 0xC0) == 0x80;
            c = (c << 6) | (bytes[at + i] & 0x3Fu);
        }
        // Refuses overlong forms (0xC0 0x80 gives 0, below the minimum 0x80), values past
        // U+10FFFF, encoded surrogates and a zero code point, so a zero byte ends the text like
        // any malformed sequence.
        if (!valid || c < lead.minimum || c > 0x10FFFF || c == 0 || IsSurrogate(c)) {
            break;
        }
        take(c);
        at += lead.length;
    }
    return at;
}

std::size_t Decode(const char* text, std::size_t length, ustring* out) {
    return Scan(text, length, [out](char32_t c) { AppendCodePoint(out, c); });
}

}  // namespace

nstring ToUtf8(const ustring& text) {
    nstring out;
    // Each UTF-16 unit yields at most three bytes and a pair yields four for two units, so this
    // reserve covers the whole output.
    out.reserve(text.size() * 3);
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = NextCodePoint(text, &at);
        // NextCodePoint returns a surrogate only when it stands alone; it is written as U+FFFD
        // instead of an encoded surrogate.
        Encode(IsSurrogate(c) ? U'\uFFFD' : c, &out);
    }
    return out;
}

ustring FromUtf8(const char* text, std::size_t length) {
    ustring out;
    // Decode's stop point is ignored, so the result holds whatever decoded before the first
    // malformed sequence or zero byte.
    Decode(text, length, &out);
    return out;
}

// The text must be null-terminated; decoding covers the bytes before the first zero.
ustring FromUtf8(const char* text) { return FromUtf8(text, std::strlen(text)); }

bool ToUtf8Exact(const ustring& text, nstring* out) {
    nstring encoded;
    encoded.reserve(text.size() * 3);
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = NextCodePoint(text, &at);
        // Returning here leaves *out untouched, since bytes go to the local `encoded` first.
        if (c == 0 || IsSurrogate(c)) {
            return false;
        }
        Encode(c, &encoded);
    }
    *out = encoded;
    return true;
}

bool IsUtf8Exact(const char* text, std::size_t length) {
    // A no-op callback runs the same checks as FromUtf8Exact without building output; the text is
    // accepted only when Scan consumed every byte.
    return Scan(text, length, [](char32_t) {}) == length;
}

bool FromUtf8Exact(const char* text, std::size_t length, ustring* out) {
    ustring decoded;
    // Anything short of the full length means a malformed sequence or a zero byte; *out keeps its
    // old value.
    if (Decode(text, length, &decoded) != length) {
        return false;
    }
    *out = decoded;
    return true;
}

}  // namespace stdx
