/*
 * Tests stdx conversions between UTF-16 ustring and locale-encoded nstring under several locales,
 * each set by a LocaleScope that changes LC_ALL and reloads the conversion locale for one block.
 * Plain conversions stop at the first character they cannot convert, while the path variants
 * either convert every unit exactly or fail and leave their output untouched. Further tests cover
 * the buffer-level size queries, thread use, case-insensitive comparison with its key and folding
 * table, the UTF-8 locale check and FormatNumber.
 */
#include "stdx/Convert.h"

#include "stdx/Utf8.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using stdx::nstring;
using stdx::ustring;

// Runs a test body in a given locale environment and restores it afterwards.
class LocaleScope {
public:
    explicit LocaleScope(const char* lang) {
        const char* old = std::getenv("LC_ALL");
        hadAll_ = old != nullptr;
        oldAll_ = hadAll_ ? old : "";
        setenv("LC_ALL", lang, 1);
        stdx::ReloadConversionLocale();
    }
    // Restores LC_ALL, or removes it when it was unset, and reloads, so later tests see the
    // process's previous locale.
    ~LocaleScope() {
        if (hadAll_) {
            setenv("LC_ALL", oldAll_.c_str(), 1);
        } else {
            unsetenv("LC_ALL");
        }
        stdx::ReloadConversionLocale();
    }

private:
    bool hadAll_;
    std::string oldAll_;
};

TEST(Convert, EmptyStaysEmpty) {
    LocaleScope utf8("C.UTF-8");
    EXPECT_TRUE(stdx::ToNarrow(ustring()).empty());
    EXPECT_TRUE(stdx::ToUtf16(nstring()).empty());
}

TEST(Convert, Utf8RoundTrip) {
    LocaleScope utf8("C.UTF-8");
    EXPECT_STREQ(stdx::ToNarrow(ustring(u"\u00e9")).c_str(), "\xc3\xa9");
    const ustring back = stdx::ToUtf16(nstring("\xc3\xa9"));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], u'\u00e9');
    const ustring russian(u"\u041e\u0442\u043c\u0435\u043d\u0430 and more text");
    EXPECT_TRUE(stdx::ToUtf16(stdx::ToNarrow(russian)) == russian);
}

// Plain ASCII texts are the common case and take a short way; they must come
// out exactly as the locale's conversion gives them, and a zero must end them.
TEST(Convert, AsciiTextsInEveryLocale) {
    struct Case {
        std::u16string units;
        std::string bytes;
    };
    const Case cases[] = {
        {u"/tmp/p8stp0/Vorlagen 1/a.cf", "/tmp/p8stp0/Vorlagen 1/a.cf"},
        {u"\x7f~ \"$`\\", "\x7f~ \"$`\\"},
        {std::u16string(u"ab\0cd", 5), std::string("ab\0cd", 5)},
        {std::u16string(u"\0x", 2), std::string("\0x", 2)},
        {std::u16string(300, u'x') + u"\u00e9", std::string(300, 'x') + "\xc3\xa9"},
    };
    for (const char* locale : {"C.UTF-8", "POSIX", "de_DE.UTF-8"}) {
        LocaleScope scope(locale);
        for (const Case& c : cases) {
            // The last case puts one non-ASCII unit after 300 ASCII ones, so the short ASCII way
            // must still hand the tail to the locale's conversion; POSIX cannot represent it and
            // skips it.
            if (c.units.back() == u'\u00e9' && std::string(locale) == "POSIX") {
                continue;  // not representable there
            }
            const ustring units(c.units.data(), c.units.size());
            const nstring bytes(c.bytes.data(), c.bytes.size());
            // Expected values are cut at the first zero by c_str(), so conversion must stop at an
            // embedded zero: ab\0cd gives ab, and \0x gives an empty text.
            const std::string expectedBytes(c.bytes.c_str());
            const std::u16string expectedUnits(c.units.c_str());
            EXPECT_EQ(std::string(stdx::ToNarrow(units).c_str()), expectedBytes) << locale;
            EXPECT_EQ(stdx::ToNarrow(units).size(), expectedBytes.size()) << locale;
            const ustring back = stdx::ToUtf16(bytes);
            EXPECT_EQ(std::u16string(back.data(), back.size()), expectedUnits) << locale;
        }
    }
}

TEST(Convert, CharactersBeyondTheBasicPlaneAreSurrogatePairs) {
    LocaleScope utf8("C.UTF-8");
    const ustring s = stdx::ToUtf16(nstring("\xf0\x9f\x98\x80"));  // U+1F600
    EXPECT_TRUE(s == u"\U0001F600");
    EXPECT_STREQ(stdx::ToNarrow(s).c_str(), "\xf0\x9f\x98\x80");
    // With a null destination the return is the number of units needed: 'a' is one unit and the
    // four-byte character two, so 3.
    EXPECT_EQ(stdx::NarrowToUnits(0, 0, "a\xf0\x9f\x98\x80", 5, nullptr, 0), 3);
}

// Paths are converted exactly or not at all.
TEST(Convert, PathsConvertExactlyOrFail) {
    struct Case {
        const char* locale;
        std::u16string units;
        std::string bytes;
        bool representable;
    };
    // In C and POSIX, paths still round-trip as UTF-8 bytes here; a lone surrogate or an embedded
    // zero fails.
    const Case cases[] = {
        {"C", u"caf\u00e9.cfg", "caf\xc3\xa9.cfg", true},
        {"POSIX", u"caf\u00e8.cfg", "caf\xc3\xa8.cfg", true},
        {"C", u"\U0001F600/x", "\xf0\x9f\x98\x80/x", true},
        {"C.UTF-8", u"\U0001F600/x", "\xf0\x9f\x98\x80/x", true},
        {"de_DE.UTF-8", u"d/\u00fc", "d/\xc3\xbc", true},
        {"C", u"x\xD800y", "", false},
        {"C.UTF-8", u"x\xDC00", "", false},
        {"C", std::u16string(u"a\0b", 3), "", false},
    };
    for (const Case& c : cases) {
        LocaleScope scope(c.locale);
        const ustring units(c.units.data(), c.units.size());
        // Starts non-empty so a failed call can be seen to leave the output as it was.
        nstring narrow("untouched");
        ASSERT_EQ(stdx::ToNarrowPath(units, &narrow), c.representable) << c.locale << " " << c.bytes;
        if (!c.representable) {
            EXPECT_STREQ(narrow.c_str(), "untouched");
            continue;
        }
        EXPECT_EQ(std::string(narrow.c_str(), narrow.size()), c.bytes);
        ustring back;
        ASSERT_TRUE(stdx::ToUtf16Path(narrow, &back)) << c.locale;
        EXPECT_TRUE(back == units) << c.locale;
    }
}

TEST(Convert, NarrowPathsThatAreNotTextFail) {
    for (const char* locale : {"C", "C.UTF-8", "ru_RU.UTF-8"}) {
        LocaleScope scope(locale);
        for (const std::string& bytes : {std::string("dir/tmpl/\xff\xfe"), std::string("/x/tq\xff"),
                                         std::string("ab\xc3"), std::string("a\xed\xa0\x80" "b"),
                                         std::string("a\0b", 3)}) {
            ustring path(u"untouched");
            EXPECT_FALSE(stdx::ToUtf16Path(nstring(bytes.data(), bytes.size()), &path)) << locale << " " << bytes;
            EXPECT_TRUE(path == u"untouched");
        }
    }
}

TEST(Convert, RejectedInputEndsTheTextAtTheOffendingCharacter) {
    {
        LocaleScope utf8("C.UTF-8");
        EXPECT_TRUE(stdx::ToUtf16(nstring("ab\xff" "cd")) == u"ab");
        EXPECT_TRUE(stdx::ToUtf16(nstring("ab\xc3")) == u"ab");  // cut in the middle
    }
    LocaleScope posix("POSIX");
    EXPECT_STREQ(stdx::ToNarrow(ustring(u"ab\u00e9cd")).c_str(), "ab");
}

TEST(Convert, BufferLevelSizeQueries) {
    LocaleScope utf8("C.UTF-8");
    // A null destination with size 0 asks only for the count: h, é, l, l, o are 5 units from 6
    // bytes.
    EXPECT_EQ(stdx::NarrowToUnits(0, 0, "h\xc3\xa9llo", 6, nullptr, 0), 5);
    char16_t two[2] = {u'#', u'#'};
    // With a 2-unit buffer only 'a' and 'b' are written, yet the return is still 3, the full
    // length needed.
    EXPECT_EQ(stdx::NarrowToUnits(0, 0, "abc", 3, two, 2), 3);
    EXPECT_EQ(two[0], u'a');
    EXPECT_EQ(two[1], u'b');
    char small[3] = {'#', '#', '#'};
    // "aé" needs 3 bytes; a 2-byte destination takes only the whole 'a'.
    EXPECT_EQ(stdx::UnitsToNarrow(0, 0, u"a\u00e9", 2, small, 2), 3);
    EXPECT_EQ(small[0], 'a');
    // The byte after 'a' is zeroed rather than holding half of the two-byte character.
    EXPECT_EQ(small[1], '\0');
}

TEST(Convert, ConversionsOnTwoThreadsAgree) {
    LocaleScope utf8("C.UTF-8");
    const ustring text(u"\u0413\u0435\u043e\u0440\u0433\u0438\u0439 path/with/units");
    std::vector<std::thread> threads;
    std::vector<int> ok(4, 0);
    // Four threads each do 2000 round trips; each slot of ok is written by one thread only and
    // read after all are joined.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            int good = 0;
            for (int i = 0; i < 2000; ++i) {
                good += stdx::ToUtf16(stdx::ToNarrow(text)) == text ? 1 : 0;
            }
            ok[static_cast<std::size_t>(t)] = good;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int good : ok) {
        EXPECT_EQ(good, 2000);
    }
}

TEST(CompareNoCase, AsciiCaseIgnored) {
    LocaleScope utf8("C.UTF-8");
    EXPECT_EQ(stdx::CompareNoCase(u"DE", u"de"), 0);
    EXPECT_EQ(stdx::CompareNoCase(u"ConfigurationTemplatesLocation", u"configurationtemplateslocation"), 0);
    EXPECT_LT(stdx::CompareNoCase(u"a", u"B"), 0);
    EXPECT_NE(stdx::CompareNoCase(u"\u00e9", u"\u00c9"), 0);  // only ASCII folds in UTF-8
}

TEST(CompareNoCase, KeysAreEqualExactlyWhenTheTextsCompareEqual) {
    LocaleScope utf8("C.UTF-8");
    // Every pair of texts, each with itself too, must agree: CompareNoCase gives 0 exactly when
    // NoCaseKey gives equal keys.
    const char16_t* texts[] = {u"", u"a", u"A", u"ab", u"aB", u"a\u00e9", u"A\u00c9", u"A\u00e9", u"a\U0001F600",
                               u"a\U0001F601", u"Zq/Tmplts", u"zq/tmplts", u"zq/tmplts/"};
    for (const char16_t* a : texts) {
        for (const char16_t* b : texts) {
            EXPECT_EQ(stdx::CompareNoCase(a, b) == 0, stdx::NoCaseKey(a) == stdx::NoCaseKey(b))
                << stdx::ToNarrow(a).c_str() << " / " << stdx::ToNarrow(b).c_str();
        }
    }
    // The key is UTF-8 with only ASCII lowered: Z and A fold, while the bytes of É stay as they
    // are.
    EXPECT_STREQ(stdx::NoCaseKey(u"Zq/\u00c9A").c_str(), "zq/\xc3\x89" "a");
}

TEST(CompareNoCase, FoldingTableFoldsAsNoCaseKey) {
    for (const char* name : {"C.UTF-8", "POSIX"}) {
        LocaleScope scope(name);
        const std::array<char, 256> table = stdx::NoCaseFolding();
        // Units 1 to 0x7F each give a one-byte key that must equal the table's entry, in both
        // locales.
        for (char16_t unit = 1; unit < 0x80; ++unit) {
            const nstring key = stdx::NoCaseKey(ustring(&unit, 1));
            ASSERT_EQ(key.size(), 1u) << name << " " << static_cast<int>(unit);
            EXPECT_EQ(key[0], table[unit]) << name << " " << static_cast<int>(unit);
        }
    }
    LocaleScope utf8("C.UTF-8");
    const std::array<char, 256> table = stdx::NoCaseFolding();
    EXPECT_EQ(table['A'], 'a');
    EXPECT_EQ(table['z'], 'z');
    EXPECT_EQ(table['/'], '/');
    // Bytes of longer characters are left alone, as NoCaseKey leaves them.
    EXPECT_STREQ(stdx::NoCaseKey(u"\u00c9").c_str(), "\xc3\x89");
    EXPECT_EQ(table[0xc3], '\xc3');
    EXPECT_EQ(table[0x89], '\x89');
}

// The launcher compares and writes well-formed UTF-8 without converting it,
// which is only right if the locale's own conversions agree. Every
// character of the basic plane is tried; of the others, those at the edges
// of each plane and every seventh between.
TEST(Convert, Utf8LocaleConvertsCharactersAsUtf8) {
    LocaleScope utf8("C.UTF-8");
    EXPECT_TRUE(stdx::LocaleIsUtf8());
    std::vector<char32_t> characters;
    // Of each plane beyond the first, 0x40 code points at its start and 0x40 at its end are kept,
    // plus every multiple of 7; 0x10044 is kept only because 65604 = 7 × 9372. Surrogates are
    // skipped, since they are no characters.
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        const char32_t inPlane = c & 0xFFFF;
        if (!stdx::IsSurrogate(c) && (c < 0x10000 || inPlane < 0x40 || inPlane >= 0xFFC0 || c % 7 == 0)) {
            characters.push_back(c);
        }
    }
    // Code points are converted 0x800 at a time, so a mismatch is reported by the first code point
    // of its chunk.
    constexpr std::size_t kChunk = 0x800;
    for (std::size_t first = 0; first < characters.size(); first += kChunk) {
        ustring units;
        for (std::size_t i = first; i < first + kChunk && i < characters.size(); ++i) {
            stdx::AppendCodePoint(&units, characters[i]);
        }
        nstring bytes;
        // The exact UTF-8 form built without the locale is the reference; the locale's ToUtf16 and
        // ToNarrow must match it in both directions.
        ASSERT_TRUE(stdx::ToUtf8Exact(units, &bytes));
        ASSERT_TRUE(stdx::IsUtf8Exact(bytes.data(), bytes.size()));
        const auto from = static_cast<std::uint32_t>(characters[first]);
        EXPECT_TRUE(stdx::ToUtf16(bytes) == units) << "from " << from;
        EXPECT_TRUE(stdx::ToNarrow(units) == bytes) << "from " << from;
    }
}

TEST(Convert, AsciiLocaleIsNotUtf8) {
    LocaleScope posix("POSIX");
    EXPECT_FALSE(stdx::LocaleIsUtf8());
}

TEST(FormatNumber, Cases) {
    struct Case {
        std::int32_t value;
        std::uint32_t base;
        const char16_t* text;
    };
    const Case cases[] = {
        {8, 10, u"8"}, {-5, 10, u"-5"}, {255, 16, u"ff"}, {-1, 16, u"ffffffff"},
        {0, 10, u"0"}, {-2147483648, 10, u"-2147483648"}, {35, 36, u"z"}, {5, 2, u"101"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(stdx::FormatNumber(c.value, c.base) == c.text) << c.value << " base " << c.base;
    }
    // Bases 2 to 36 are accepted, as 35 in base 36 giving z shows; a negative value in base 16
    // prints as its 32-bit two's complement, so -1 gives ffffffff, while base 10 keeps the sign.
    EXPECT_THROW(stdx::FormatNumber(5, 0), std::invalid_argument);
    EXPECT_THROW(stdx::FormatNumber(5, 1), std::invalid_argument);
    EXPECT_THROW(stdx::FormatNumber(5, 37), std::invalid_argument);
}

}  // namespace
