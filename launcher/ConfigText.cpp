#include "launcher/ConfigText.h"

#include "stdx/Convert.h"
#include "stdx/Utf8.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace launcher {
namespace {

using stdx::nstring;
using stdx::ustring;

constexpr char16_t kFirstKeptByte = 0xDC00;
constexpr char16_t kLastKeptByte = 0xDCFF;

bool IsKeptByte(char16_t unit) { return unit >= kFirstKeptByte && unit <= kLastKeptByte; }

char16_t KeptByte(char byte) { return static_cast<char16_t>(kFirstKeptByte + static_cast<unsigned char>(byte)); }

// The byte length of the character at `bytes` and its units, or 0 when no
// character there encodes back to the same bytes.
std::size_t DecodeCharacter(const char* bytes, std::size_t count, ustring* units) {
    for (std::size_t length = 1; length <= count && length <= MB_LEN_MAX; ++length) {
        const nstring candidate(bytes, length);
        const ustring decoded = stdx::ToUtf16(candidate);
        if (!decoded.empty()) {
            // The shortest prefix that decodes at all holds exactly one character.
            if (!(stdx::ToNarrow(decoded) == candidate)) {
                return 0;
            }
            *units = decoded;
            return length;
        }
    }
    return 0;
}

ustring DecodeCharacterByCharacter(const char* bytes, std::size_t count) {
    ustring text;
    std::size_t at = 0;
    while (at < count) {
        ustring units;
        const std::size_t length = DecodeCharacter(bytes + at, count - at, &units);
        if (length == 0) {
            text.push_back(KeptByte(bytes[at]));
            ++at;
        } else {
            text += units;
            at += length;
        }
    }
    return text;
}

// Units 1 to 0x7F: the same bytes in every locale's encoding.
bool IsPlainAscii(const ustring& text) {
    return std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit != 0 && unit < 0x80; });
}

// The low half of a surrogate pair may fall in the kept bytes' range; only a
// lone one is a kept byte.
std::size_t NextKeptByte(const ustring& text, std::size_t from) {
    while (from < text.size()) {
        std::size_t next = from;
        const char32_t c = stdx::NextCodePoint(text, &next);
        if (next == from + 1 && IsKeptByte(static_cast<char16_t>(c))) {
            return from;
        }
        from = next;
    }
    return from;
}

}  // namespace

ustring DecodeConfigText(const char* bytes, std::size_t count) {
    // Nearly every line survives a conversion of the whole; only the others
    // pay for being taken apart character by character.
    const nstring original(bytes, count);
    const ustring whole = stdx::ToUtf16(original);
    if (stdx::ToNarrow(whole) == original) {
        return whole;
    }
    return DecodeCharacterByCharacter(bytes, count);
}

bool EncodeConfigText(const ustring& text, std::string* bytes) {
    if (IsPlainAscii(text)) {
        for (const char16_t unit : text) {
            bytes->push_back(static_cast<char>(unit));
        }
        return true;
    }
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = NextKeptByte(text, at);
        if (end > at) {
            const ustring run = text.substr(at, end - at);
            const nstring narrow = stdx::ToNarrow(run);
            if (!(stdx::ToUtf16(narrow) == run)) {
                return false;
            }
            bytes->append(narrow.data(), narrow.size());
        }
        if (end < text.size()) {
            bytes->push_back(static_cast<char>(text[end] - kFirstKeptByte));
        }
        at = end + 1;
    }
    return true;
}

TextForms::TextForms() : fold_(stdx::NoCaseFolding()), utf8_(stdx::LocaleIsUtf8()) {}

std::string TextForms::Key(const ustring& text) const {
    std::string key;
    // ASCII is its own narrow form in every locale, and holds no kept byte.
    if (IsPlainAscii(text)) {
        key.resize(text.size());
        std::transform(text.begin(), text.end(), key.begin(),
                       [this](char16_t unit) { return Fold(static_cast<char>(unit)); });
        return key;
    }
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = NextKeptByte(text, at);
        // The folded runs hold no zero byte, so the marker cannot be mistaken
        // for a character.
        const nstring run = stdx::NoCaseKey(text.substr(at, end - at));
        key.append(run.data(), run.size());
        if (end == text.size()) {
            return key;
        }
        key.push_back('\0');
        key.push_back(static_cast<char>(text[end] - kFirstKeptByte));
        at = end + 1;
    }
}

bool TextForms::IsExact(const char* bytes, std::size_t count) const {
    for (std::size_t at = 0; at < count; ++at) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte == 0 || byte >= 0x80) {
            return utf8_ && stdx::IsUtf8Exact(bytes + at, count - at);
        }
    }
    return true;
}

namespace {

std::uint64_t Mix(std::uint64_t hash, std::uint64_t word) {
    hash = (hash ^ word) * 0x9E3779B97F4A7C15u;
    return hash ^ (hash >> 32);
}

// Eight bytes at a time, each as `byte` gives it; the final mix makes every
// bit of the hash depend on every byte (the index takes 32 of them).
template <class Byte>
std::uint64_t HashBytes(std::size_t size, Byte byte) {
    std::uint64_t hash = Mix(0xCBF29CE484222325u, size);
    std::uint64_t word = 0;
    for (std::size_t at = 0; at < size; ++at) {
        word |= std::uint64_t{static_cast<unsigned char>(byte(at))} << (8 * (at % 8));
        if (at % 8 == 7) {
            hash = Mix(hash, word);
            word = 0;
        }
    }
    hash = Mix(hash, word);
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDu;
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53u;
    return hash ^ (hash >> 33);
}

}  // namespace

std::uint64_t TextForms::Hash(FormView form) const {
    if (form.folded) {
        return HashBytes(form.size, [&](std::size_t at) { return form.bytes[at]; });
    }
    return HashBytes(form.size, [&](std::size_t at) { return Fold(form.bytes[at]); });
}

bool TextForms::Same(FormView a, FormView b) const {
    if (a.size != b.size) {
        return false;
    }
    if (a.size == 0) {
        return true;
    }
    if (a.folded && b.folded) {
        return std::memcmp(a.bytes, b.bytes, a.size) == 0;
    }
    for (std::size_t at = 0; at < a.size; ++at) {
        if (Folded(a, at) != Folded(b, at)) {
            return false;
        }
    }
    return true;
}

}  // namespace launcher
