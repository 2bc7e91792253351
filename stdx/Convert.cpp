/*
 * Converts text between UTF-16 and the narrow encoding of the environment's locale, and builds
 * case-insensitive keys and printable text on top of those conversions. One locale object is
 * cached under a mutex, and ThreadLocale installs it only on the calling thread around each
 * multibyte call. Texts made only of ASCII units skip conversion entirely. For shown text,
 * ToNarrow and ToUtf16 use the buffer-level functions, which stop at the first unconvertible
 * character. The path functions instead fail and leave their output untouched.
 */
#include "Convert.h"

#include "Utf8.h"

#include <langinfo.h>
#include <locale.h>
#include <ctype.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace stdx {
namespace {

// The conversions run on two threads at once, so instead of switching the
// process-wide locale on every call they use one locale object made from the
// environment, installed for the calling thread only while converting.
std::mutex localeMutex;
// Null until first use and again after ReloadConversionLocale; only read or replaced while
// localeMutex is held.
locale_t conversionLocale = nullptr;

locale_t EnvironmentLocale() {
    std::lock_guard<std::mutex> hold(localeMutex);
    if (conversionLocale == nullptr) {
        // An empty name takes every category from LC_ALL, LC_* and LANG.
        conversionLocale = newlocale(LC_ALL_MASK, "", nullptr);
        if (conversionLocale == nullptr) {
            // Like setlocale with an unusable environment: the C locale.
            conversionLocale = newlocale(LC_ALL_MASK, "C", nullptr);
        }
    }
    return conversionLocale;
}

class ThreadLocale {
public:
    // uselocale returns the thread's previous locale, which the destructor restores, so wcrtomb
    // and mbrtowc see the environment locale only while this object lives.
    ThreadLocale() : previous_(uselocale(EnvironmentLocale())) {}
    ~ThreadLocale() { uselocale(previous_); }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

private:
    locale_t previous_;
};

}  // namespace

void ReloadConversionLocale() {
    std::lock_guard<std::mutex> hold(localeMutex);
    if (conversionLocale != nullptr) {
        // The next EnvironmentLocale call builds a new locale from the environment.
        freelocale(conversionLocale);
        conversionLocale = nullptr;
    }
}

std::int32_t UnitsToNarrow(unsigned, unsigned, const char16_t* source, std::int32_t sourceLength, char* destination,
                           std::int32_t destinationSize) {
    const std::size_t capacity = 4 * static_cast<std::size_t>(sourceLength > 0 ? sourceLength : 0) + 1;
    ustring units;
    // The copy ends at the first zero unit.
    for (std::size_t i = 0; i + 1 < capacity && source[i] != u'\0'; ++i) {
        units.push_back(source[i]);
    }
    std::vector<wchar_t> wide;
    for (std::size_t at = 0; at < units.size();) {
        // One wide character per code point, as NextCodePoint reads it and advances at.
        wide.push_back(static_cast<wchar_t>(NextCodePoint(units, &at)));
    }
    wide.push_back(L'\0');
    ThreadLocale locale;
    // Convert character by character so that an unrepresentable character
    // ends the text instead of failing the whole conversion.
    std::string out;
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    // The first pass only measures the complete conversion, which is the return value even when
    // the destination is too small or null.
    for (std::size_t i = 0; wide[i] != L'\0'; ++i) {
        const std::size_t n = std::wcrtomb(bytes, wide[i], &state);
        if (n == static_cast<std::size_t>(-1)) {
            break;
        }
        out.append(bytes, n);
    }
    const auto count = static_cast<std::int32_t>(out.size());
    if (count != 0 && destination != nullptr && destinationSize > 0) {
        // Zeroing first leaves the text zero-terminated whenever fewer than destinationSize bytes
        // are written.
        std::memset(destination, 0, static_cast<std::size_t>(destinationSize));
        std::size_t written = 0;
        // A fresh shift state, so the second pass yields exactly the bytes the first one measured.
        std::mbstate_t again{};
        for (std::size_t i = 0; wide[i] != L'\0'; ++i) {
            const std::size_t n = std::wcrtomb(bytes, wide[i], &again);
            // Stops before a character whose bytes would not all fit, so no partial character is
            // written.
            if (n == static_cast<std::size_t>(-1) || written + n > static_cast<std::size_t>(destinationSize)) {
                break;
            }
            std::memcpy(destination + written, bytes, n);
            written += n;
        }
    }
    return count;
}

std::int32_t NarrowToUnits(unsigned, unsigned, const char* source, std::int32_t, char16_t* destination,
                           std::int32_t destinationSize) {
    ThreadLocale locale;
    ustring units;
    std::mbstate_t state{};
    const char* at = source;
    // The length argument is ignored; strlen bounds the input.
    std::size_t left = std::strlen(source);
    while (left > 0) {
        wchar_t wide = L'\0';
        const std::size_t n = std::mbrtowc(&wide, at, left, &state);
        // A result of -2 is an incomplete sequence at the end of the text; it ends the conversion
        // like an invalid one (-1).
        if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            break;
        }
        AppendCodePoint(&units, static_cast<char32_t>(wide));
        at += n;
        left -= n;
    }
    // The count is in UTF-16 units, so a character stored as a surrogate pair counts twice.
    const auto count = static_cast<std::int32_t>(units.size());
    if (destination != nullptr && destinationSize > 0 && !units.empty()) {
        // Copies at most destinationSize units, with no terminator.
        const std::size_t copied = units.size() < static_cast<std::size_t>(destinationSize)
                                       ? units.size()
                                       : static_cast<std::size_t>(destinationSize);
        std::memcpy(destination, units.data(), copied * sizeof(char16_t));
    }
    return count;
}

namespace {

// Every encoding a locale can have keeps the ASCII characters as single bytes
// of the same value, so a text made of them alone needs no conversion. Most
// paths are such texts, and the installation converts several per file.
constexpr std::size_t kNotAscii = static_cast<std::size_t>(-1);

// The length of the text up to its first zero (which ends it, as for the
// conversion), or kNotAscii when a character before that is not ASCII.
template <class From>
std::size_t AsciiLength(const From* text, std::size_t size) {
    std::size_t end = 0;
    while (end < size && text[end] != From()) {
        // Going through the unsigned type makes a char byte such as -61 read as 0xC3, so it counts
        // as non-ASCII instead of slipping below 0x80.
        if (static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<From>>(text[end])) >= 0x80) {
            return kNotAscii;
        }
        ++end;
    }
    return end;
}

template <class Result, class From>
Result FromAscii(const From* text, std::size_t length) {
    using To = typename Result::value_type;
    std::basic_string<To> units(length, To());
    // Values below 0x80 keep their value when widened or narrowed.
    std::transform(text, text + length, units.begin(), [](From unit) { return static_cast<To>(unit); });
    return Result(units.data(), length);
}

}  // namespace

nstring ToNarrow(const ustring& text) {
    const std::size_t n = text.size();
    if (const std::size_t ascii = AsciiLength(text.data(), n); ascii != kNotAscii) {
        // The fast path also stops at the first zero: "ab\0c" gives "ab", as the conversion would.
        return FromAscii<nstring>(text.data(), ascii);
    }
    // The buffer holds four bytes per unit plus a zero. UnitsToNarrow zeroes it and writes only
    // whole characters.
    std::vector<char> buffer(4 * n + 1, '\0');
    const std::int32_t count = UnitsToNarrow(0, 0, text.c_str(), static_cast<std::int32_t>(n), buffer.data(),
                                             static_cast<std::int32_t>(buffer.size()));
    nstring result;
    result.assign(buffer.data(), static_cast<std::size_t>(count));
    return result;
}

ustring ToUtf16(const nstring& text) {
    const std::size_t n = text.size();
    if (const std::size_t ascii = AsciiLength(text.data(), n); ascii != kNotAscii) {
        return FromAscii<ustring>(text.data(), ascii);
    }
    std::vector<char16_t> buffer(4 * n + 1, u'\0');
    // Only n + 1 of the buffer's units are offered as the destination.
    const std::int32_t count = NarrowToUnits(0, 0, text.c_str(), static_cast<std::int32_t>(n), buffer.data(),
                                             static_cast<std::int32_t>(n + 1));
    ustring result;
    result.assign(buffer.data(), static_cast<std::size_t>(count));
    return result;
}

namespace {

// The C and POSIX locales name plain ASCII; there, as current toolkits and
// language runtimes do, file names are taken to be UTF-8.
bool LocaleIsAscii() {
    // A null codeset is treated as plain ASCII. On glibc, the C locale reports ANSI_X3.4-1968.
    const char* codeset = nl_langinfo_l(CODESET, EnvironmentLocale());
    return codeset == nullptr || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "US-ASCII") == 0;
}

// True only when every unit is ASCII and nonzero: a zero ends AsciiLength early, so the text falls
// through to the exact conversions, which reject it.
bool IsWholeAscii(const nstring& text) { return AsciiLength(text.data(), text.size()) == text.size(); }
bool IsWholeAscii(const ustring& text) { return AsciiLength(text.data(), text.size()) == text.size(); }

}  // namespace

bool ToNarrowPath(const ustring& path, nstring* narrow) {
    if (IsWholeAscii(path)) {
        *narrow = FromAscii<nstring>(path.data(), path.size());
        return true;
    }
    if (LocaleIsAscii()) {
        // In the C or POSIX locale, paths are UTF-8, checked exactly.
        return ToUtf8Exact(path, narrow);
    }
    ThreadLocale locale;
    std::string out;
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (std::size_t at = 0; at < path.size();) {
        const char32_t c = NextCodePoint(path, &at);
        // A zero or a lone surrogate cannot be a path character. Returning here leaves *narrow
        // unchanged.
        if (c == 0 || IsSurrogate(c)) {
            return false;
        }
        const std::size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(c), &state);
        if (n == static_cast<std::size_t>(-1)) {
            return false;
        }
        out.append(bytes, n);
    }
    *narrow = nstring(out.data(), out.size());
    return true;
}

bool ToUtf16Path(const nstring& narrow, ustring* path) {
    if (IsWholeAscii(narrow)) {
        *path = FromAscii<ustring>(narrow.data(), narrow.size());
        return true;
    }
    if (LocaleIsAscii()) {
        return FromUtf8Exact(narrow.data(), narrow.size(), path);
    }
    ThreadLocale locale;
    ustring units;
    std::mbstate_t state{};
    const char* at = narrow.data();
    std::size_t left = narrow.size();
    while (left > 0) {
        wchar_t wide = L'\0';
        const std::size_t n = std::mbrtowc(&wide, at, left, &state);
        // Any failure, including a surrogate value from the locale, returns before *path is
        // touched.
        if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) ||
            IsSurrogate(static_cast<char32_t>(wide))) {
            return false;
        }
        AppendCodePoint(&units, static_cast<char32_t>(wide));
        at += n;
        left -= n;
    }
    *path = units;
    return true;
}

namespace {

char Fold(char byte, locale_t locale) {
    // The cast to unsigned char keeps bytes from 0x80 up non-negative, as tolower_l requires.
    return static_cast<char>(tolower_l(static_cast<unsigned char>(byte), locale));
}

}  // namespace

nstring NoCaseKey(const ustring& text) {
    const nstring narrow = ToNarrow(text);
    const locale_t locale = EnvironmentLocale();
    std::string folded(narrow.data(), narrow.size());
    for (char& byte : folded) {
        // Folding byte by byte after conversion matches NoCaseFolding entry for entry.
        byte = Fold(byte, locale);
    }
    return nstring(folded.data(), folded.size());
}

std::array<char, 256> NoCaseFolding() {
    const locale_t locale = EnvironmentLocale();
    std::array<char, 256> table{};
    // Each of the 256 byte values maps to its folded byte; for example, entry 0x41 ('A') holds
    // 'a'.
    for (std::size_t byte = 0; byte < table.size(); ++byte) {
        table[byte] = Fold(static_cast<char>(byte), locale);
    }
    return table;
}

bool LocaleIsUtf8() {
    const char* codeset = nl_langinfo_l(CODESET, EnvironmentLocale());
    // A null codeset counts as not UTF-8.
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// The same folding as NoCaseKey, byte by byte as strcasecmp compares, so the
// two never disagree about equality.
int CompareNoCase(const ustring& a, const ustring& b) {
    const nstring left = NoCaseKey(a);
    const nstring right = NoCaseKey(b);
    const std::size_t common = std::min(left.size(), right.size());
    // memcmp orders bytes as unsigned values, so bytes from 0x80 up sort after ASCII.
    const int bytes = std::memcmp(left.data(), right.data(), common);
    if (bytes != 0) {
        return bytes;
    }
    // On an equal prefix the shorter text sorts first: "ab" comes before "abc".
    return left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1);
}

ustring FormatNumber(std::int32_t value, std::uint32_t base) {
    if (base < 2 || base > 36) {
        throw std::invalid_argument("FormatNumber: base must lie between 2 and 36");
    }
    // Only base 10 gets a sign. Other bases print the 32-bit pattern, so -1 in base 16 gives
    // "ffffffff".
    const bool negative = base == 10 && value < 0;
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (negative) {
        // Negating modulo 2^32 turns INT32_MIN into 2147483648 without signed overflow.
        magnitude = 0u - magnitude;
    }
    // Room for 32 binary digits and a sign.
    char16_t digits[34];
    std::size_t n = 0;
    // A do-while, so zero still gives the digit "0".
    do {
        const std::uint32_t d = magnitude % base;
        // Digits come out least significant first; -255 in base 10 collects "552-", which the loop
        // below reverses to "-255".
        digits[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : u'a' + d - 10);
        magnitude /= base;
    } while (magnitude != 0);
    if (negative) {
        digits[n++] = u'-';
    }
    ustring result;
    for (std::size_t i = n; i-- > 0;) {
        result.push_back(digits[i]);
    }
    return result;
}

namespace {

std::string Escape(char16_t unit) {
    char text[8];
    std::snprintf(text, sizeof text, unit < 0x100 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(unit));
    return text;
}

}  // namespace

std::string Printable(const ustring& text) {
    std::string out;
    for (const char16_t unit : text) {
        // Printable ASCII passes through unchanged.
        if (unit >= 0x20 && unit < 0x7F) {
            out.push_back(static_cast<char>(unit));
            continue;
        }
        // C0 controls, DEL and the C1 range up to 0x9F are escaped without conversion. From 0xA0
        // on, each unit is converted alone, and an empty result means the locale cannot show it.
        const nstring narrow = unit >= 0xA0 ? ToNarrow(ustring(&unit, 1)) : nstring();
        out += narrow.empty() ? Escape(unit) : std::string(narrow.c_str(), narrow.size());
    }
    return out;
}

std::string PrintableLines(const ustring& text) {
    std::string lines;
    std::size_t start = 0;
    // Each newline is kept as a real line break, while the text between newlines is escaped on its
    // own. For example, "a\nb" becomes "a\n" followed by "b".
    for (std::size_t end; (end = text.find(u'\n', start)) != ustring::npos; start = end + 1) {
        lines += Printable(text.substr(start, end - start)) + "\n";
    }
    // The text after the last newline, possibly empty, gets no trailing line break.
    return lines + Printable(text.substr(start));
}

}  // namespace stdx
