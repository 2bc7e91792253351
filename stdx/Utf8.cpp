#include "Utf8.h"

#include <cstdint>
#include <cstring>

namespace stdx {

nstring ToUtf8(const ustring& text) {
    nstring out;
    out.reserve(text.size() * 3);
    for (const char16_t unit : text) {
        const auto c = static_cast<std::uint32_t>(unit);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

namespace {

// Length of the sequence a lead byte starts, its payload bits and the smallest
// code point that may use it (to refuse overlong forms); 0 for a bad lead.
struct Lead {
    std::size_t length;
    std::uint32_t bits;
    std::uint32_t minimum;
};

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

}  // namespace

ustring FromUtf8(const char* text, std::size_t length) {
    ustring out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t at = 0;
    while (at < length) {
        const Lead lead = ReadLead(bytes[at]);
        if (lead.length == 0 || at + lead.length > length) {
            break;
        }
        std::uint32_t c = lead.bits;
        bool valid = true;
        for (std::size_t i = 1; i < lead.length; ++i) {
            valid = valid && (bytes[at + i] & 0xC0) == 0x80;
            c = (c << 6) | (bytes[at + i] & 0x3Fu);
        }
        if (!valid || c < lead.minimum || c > 0x10FFFF || c == 0) {
            break;
        }
        out.push_back(static_cast<char16_t>(c & 0xFFFFu));
        at += lead.length;
    }
    return out;
}

ustring FromUtf8(const char* text) { return FromUtf8(text, std::strlen(text)); }

}  // namespace stdx
