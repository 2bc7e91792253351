/*
 * Tests conversion between stdx::ustring and UTF-8 held in stdx::nstring. ToUtf8 and FromUtf8 are
 * lenient: decoding stops at the first malformed sequence and keeps what came before it, and
 * encoding writes a substitute for an unpaired surrogate. The Exact forms instead return false and
 * leave their output untouched. IsUtf8Exact accepts exactly what FromUtf8Exact accepts.
 */
#include "stdx/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, EncodesOneTwoAndThreeByteCharacters) {
    EXPECT_STREQ(stdx::ToUtf8(stdx::ustring(u"a\u00e9\u041e\u53d6")).c_str(), "a\xc3\xa9\xd0\x9e\xe5\x8f\x96");
}

TEST(Utf8, DecodesWhatItEncodes) {
    const stdx::ustring text(u"\u10d2\u10d0\u10e3\u10e5\u10db\u10d4\u10d1\u10d0 < Back >");
    // Round-trips a text mixing non-ASCII and ASCII; the decoded string must equal the original
    // unit for unit.
    EXPECT_TRUE(stdx::FromUtf8(stdx::ToUtf8(text).c_str()) == text);
}

TEST(Utf8, MalformedInputEndsTheText) {
    struct Case {
        const char* bytes;
        const char16_t* text;
    };
    // FromUtf8 reads a NUL-terminated string and returns the valid prefix; only the four-byte case
    // decodes in full, as two units.
    const Case cases[] = {
        {"ab\xff" "cd", u"ab"},          // not a lead byte
        {"ab\xc3", u"ab"},               // cut short
        {"ab\xc3(x", u"ab"},             // bad continuation
        {"ab\xc0\xaf", u"ab"},           // overlong '/'
        {"\xf0\x9f\x98\x80!", u"\U0001F600!"},  // beyond U+FFFF: a surrogate pair
        {"a\xed\xa0\x80" "b", u"a"},        // an encoded surrogate
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(stdx::FromUtf8(c.bytes) == c.text) << c.bytes;
    }
}

TEST(Utf8, SurrogatePairsAreOneCharacter) {
    const stdx::ustring emoji(u"x\U0001F600y");
    EXPECT_STREQ(stdx::ToUtf8(emoji).c_str(), "x\xf0\x9f\x98\x80y");
    EXPECT_TRUE(stdx::FromUtf8(stdx::ToUtf8(emoji).c_str()) == emoji);
    // An unpaired high surrogate is neither dropped nor refused here: ToUtf8 writes a three-byte
    // substitute in its place.
    EXPECT_STREQ(stdx::ToUtf8(stdx::ustring(u"x\xD800y")).c_str(), "x\xef\xbf\xbdy");
}

TEST(Utf8, IsUtf8ExactTellsWhatFromUtf8ExactTakes) {
    struct Case {
        std::string bytes;
        bool exact;
    };
    // The accepted cases sit on the edges around the surrogate range and at the last character;
    // both functions are checked against the same expectation.
    const Case cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"\xc3\xa9", true},
        {"\xed\x9f\xbf", true},        // U+D7FF, below the surrogates
        {"\xee\x80\x80", true},        // U+E000, above them
        {"\xef\xbf\xbf", true},        // U+FFFF
        {"\xf4\x8f\xbf\xbf", true},    // U+10FFFF, the last character
        {std::string("a\0b", 3), false},  // a zero byte
        {"ab\xff", false},              // not a lead byte
        {"ab\xc3", false},              // cut short
        {"\xc3(", false},               // bad continuation
        {"\xc0\xaf", false},            // overlong '/'
        {"\xe0\x80\xaf", false},        // overlong '/' in three bytes
        {"\xed\xa0\x80", false},        // an encoded surrogate
        {"\xf4\x90\x80\x80", false},    // beyond U+10FFFF
        {"\xf8\x88\x80\x80\x80", false},  // a five-byte form
    };
    for (const Case& c : cases) {
        stdx::ustring text;
        EXPECT_EQ(stdx::IsUtf8Exact(c.bytes.data(), c.bytes.size()), c.exact) << c.bytes;
        // text is fresh in each round, so output from one case cannot carry into the next.
        EXPECT_EQ(stdx::FromUtf8Exact(c.bytes.data(), c.bytes.size(), &text), c.exact) << c.bytes;
    }
}

TEST(Utf8, ExactFormsRefuseWhatCannotComeBack) {
    stdx::nstring bytes("untouched");
    // Both an unpaired high and an unpaired low surrogate are refused, and bytes keeps its earlier
    // value.
    EXPECT_FALSE(stdx::ToUtf8Exact(stdx::ustring(u"x\xD800y"), &bytes));
    EXPECT_FALSE(stdx::ToUtf8Exact(stdx::ustring(u"\xDE00"), &bytes));
    EXPECT_STREQ(bytes.c_str(), "untouched");
    ASSERT_TRUE(stdx::ToUtf8Exact(stdx::ustring(u"\U0001F600"), &bytes));
    EXPECT_STREQ(bytes.c_str(), "\xf0\x9f\x98\x80");
    stdx::ustring text(u"untouched");
    EXPECT_FALSE(stdx::FromUtf8Exact("ab\xff", 3, &text));
    EXPECT_FALSE(stdx::FromUtf8Exact("ab\xc3", 3, &text));
    EXPECT_TRUE(text == u"untouched");
    ASSERT_TRUE(stdx::FromUtf8Exact("\xc3\xa9", 2, &text));
    EXPECT_TRUE(text == u"\u00e9");
}

}  // namespace
