/*
 * Writes and reads the one-line checksum format. ChecksumLine writes the digest as lowercase hex,
 * then two spaces, then the name, escaping the whole line when it must. ParseChecksumFile drops a
 * byte order mark and one line end, and refuses anything that is not a single line. It then
 * decodes hex digits in either case, undoes the escapes, and compares the name byte for byte.
 */
#include "trust/Checksum.h"

namespace trust {
namespace {

// Indexed by a 4-bit value, so it gives lowercase digits only.
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Upper case is accepted too, so a digest typed or edited by hand still parses; -1 marks any other
// character.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decided once for the whole name: any backslash or line break escapes all of them and puts a
// backslash at the start of the line.
bool NeedsEscape(std::string_view name) { return name.find_first_of("\\\n") != std::string_view::npos; }

// The name as sha256sum reads it from an escaped line; nothing for an escape
// it does not write.
std::optional<std::string> Unescape(std::string_view text) {
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            name.push_back(text[i]);
            continue;
        }
        if (++i == text.size()) {
            return std::nullopt;
        }
        if (text[i] == '\\') {
            name.push_back('\\');
        } else if (text[i] == 'n') {
            name.push_back('\n');
        } else {
            return std::nullopt;
        }
    }
    return name;
}

}  // namespace

std::string ChecksumLine(const Sha256Digest& digest, std::string_view name) {
    std::string line;
    const bool escaped = NeedsEscape(name);
    if (escaped) {
        line.push_back('\\');
    }
    for (const unsigned char byte : digest) {
        line.push_back(kHexDigits[byte >> 4]);
        // The byte 0xA7 gives 'a' and then '7'.
        line.push_back(kHexDigits[byte & 0xF]);
    }
    line += "  ";
    for (const char c : name) {
        if (escaped && c == '\\') {
            line += "\\\\";
        } else if (escaped && c == '\n') {
            line += "\\n";
        } else {
            line.push_back(c);
        }
    }
    line.push_back('\n');
    return line;
}

std::optional<Sha256Digest> ParseChecksumFile(std::string_view text, std::string_view name) {
    // A checksum file that passed through a Windows editor or a mail client
    // is the same checksum: the mark and the line end are no part of the line.
    if (text.starts_with(kByteOrderMark)) {
        text.remove_prefix(kByteOrderMark.size());
    }
    // Only one line end is removed, so "LINE\n\n" still holds a break and is refused below.
    if (text.ends_with("\r\n")) {
        text.remove_suffix(2);
    } else if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    // An escaped name carries its line break as the two characters "\n", so only a second line
    // reaches this test.
    if (text.find('\n') != std::string_view::npos) {
        return std::nullopt;
    }
    const bool escaped = text.starts_with('\\');
    if (escaped) {
        text.remove_prefix(1);
    }
    Sha256Digest digest;
    constexpr std::size_t kDigits = 2 * digest.size();
    // kDigits is 64, so the line needs at least 66 characters: the digits, a space, and a space or
    // '*'.
    if (text.size() < kDigits + 2 || text[kDigits] != ' ' || (text[kDigits + 1] != ' ' && text[kDigits + 1] != '*')) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "a7" gives 10 << 4 | 7, which is 0xA7.
        digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
    const std::string_view stored = text.substr(kDigits + 2);
    // Without the leading backslash the name is taken as it stands, backslashes included.
    const std::optional<std::string> named = escaped ? Unescape(stored) : std::string(stored);
    // The name must match exactly, with case and bytes as given, so a renamed kit fails.
    if (!named || *named != name) {
        return std::nullopt;
    }
    return digest;
}

}  // namespace trust
