/*
 * Converts UTF-16 names and locale-encoded messages to UTF-8 for the --json documents, and prints
 * the finished document. Utf8 walks the UTF-16 units, joins surrogate pairs and turns lone
 * surrogates into U+FFFD, handing each code point to AppendUtf8. JsonNames::Name records, per
 * name, the file-system bytes whenever they differ from that UTF-8 text; AddTo must come after the
 * last Name call so that "name_bytes" is complete.
 */
#include "tool/Json.h"


#include "stdx/Convert.h"

#include <cstdio>
#include <iostream>

namespace dpk {
namespace {

// Picks 1 to 4 bytes by the code point's range; e.g. U+00E9 is below 0x800, so it becomes
// 0xC0|(0xE9>>6) = 0xC3 and then 0x80|(0xE9&0x3F) = 0xA9.
void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// High surrogates run from D800 to DBFF and low ones from DC00 to DFFF.
bool IsHigh(char16_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool IsLow(char16_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

std::string Hex(const stdx::nstring& bytes) {
    std::string hex;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char digits[3];
        // The cast through unsigned char keeps a byte such as 0xFF from being sign-extended, so
        // each byte gives exactly two lowercase digits.
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
        hex += digits;
    }
    return hex;
}

}  // namespace

std::string Utf8(const stdx::ustring& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // A high unit directly followed by a low one is one code point; e.g. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and ++i then skips the low unit.
        if (IsHigh(unit) && i + 1 < text.size() && IsLow(text[i + 1])) {
            AppendUtf8(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00u), out);
            ++i;
        } else {
            // A surrogate of either kind that is not part of a pair becomes U+FFFD.
            AppendUtf8(IsHigh(unit) || IsLow(unit) ? U'\uFFFD' : static_cast<char32_t>(unit), out);
        }
    }
    return out;
}

std::string Utf8FromLocale(const std::string& text) {
    return Utf8(stdx::ToUtf16(stdx::nstring(text.c_str(), text.size())));
}

std::string JsonNames::Name(const stdx::ustring& name) {
    std::string text = Utf8(name);
    stdx::nstring bytes;
    // A name whose narrow bytes equal its UTF-8 text, or that cannot convert at all, gets no
    // entry; the same text seen again overwrites its entry.
    if (stdx::ToNarrowPath(name, &bytes) && std::string(bytes.c_str(), bytes.size()) != text) {
        bytes_[text] = Hex(bytes);
    }
    return text;
}

void JsonNames::AddTo(Json& document) const {
    // The key is left out entirely when no name needed it.
    if (!bytes_.empty()) {
        document["name_bytes"] = bytes_;
    }
}

void PrintJson(const Json& document) {
    // Every text was made UTF-8 above; the replacement only guards the
    // promise of a valid document.
    std::cout << document.dump(2, ' ', false, Json::error_handler_t::replace) << std::endl;
}

}  // namespace dpk
