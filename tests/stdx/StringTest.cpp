/*
 * Tests stdx::ustring (16-bit units) and stdx::nstring (bytes), strings that keep short text
 * inline and longer text in a reference-counted heap buffer. Capacity counts a header of kHeader
 * units in front of the text, so a first heap buffer for n units holds exactly n + kHeader, and
 * later growth rounds up. Copies share that buffer until one of them is written, which first gives
 * the writer a private copy. U and A convert between ASCII and ustring, so expectations can be
 * written as plain std::string.
 */
#include "stdx/String.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using stdx::nstring;
using stdx::ustring;

// Widens each byte to one unit; only ASCII input keeps its meaning.
ustring U(const char* ascii) {
    ustring s;
    for (; *ascii != '\0'; ++ascii) {
        s.push_back(static_cast<char16_t>(*ascii));
    }
    return s;
}

// Narrows each unit to char by conversion, so the result only means something for text built from
// ASCII.
std::string A(const ustring& s) { return std::string(s.begin(), s.end()); }

TEST(StringLayout, ConstantsFollowThePointerWidth) {
    // Both forms span the same bytes for marker and header, since ustring units are twice as wide:
    // 12 units × 2 = 24 bytes and 4 units × 2 = 8 bytes.
    if (sizeof(void*) == 8) {
        EXPECT_EQ(ustring::kHeapMarker, 12u);
        EXPECT_EQ(nstring::kHeapMarker, 24u);
        EXPECT_EQ(ustring::kHeader, 4u);
        EXPECT_EQ(nstring::kHeader, 8u);
        EXPECT_EQ(sizeof(ustring), 28u);
    } else {
        EXPECT_EQ(ustring::kHeapMarker, 10u);
        EXPECT_EQ(nstring::kHeapMarker, 20u);
        EXPECT_EQ(sizeof(ustring), 24u);
    }
    EXPECT_EQ(alignof(ustring), 4u);
}

TEST(StringLayout, ElevenUnitsStayInlineTwelveGoToAnExactHeapBuffer) {
    ustring eleven = U("abcdefghijk");
    EXPECT_FALSE(eleven.is_heap());
    ustring twelve = U("abcdefghijkl");
    ASSERT_TRUE(twelve.is_heap());
    // 16 is the 12 text units plus the 4-unit header, with no slack, and a terminator still
    // follows the text at index 12.
    EXPECT_EQ(twelve.capacity(), 16u);
    EXPECT_EQ(A(twelve), "abcdefghijkl");
    EXPECT_EQ(twelve.c_str()[12], u'\0');
}

TEST(StringCapacity, AppendingOneUnitAtATimeFollowsTheAmortisedRule) {
    ustring s;
    std::vector<std::size_t> capacities;
    for (int i = 0; i < 60; ++i) {
        s.push_back(u'x');
        // Records each distinct heap capacity once, skipping the inline phase.
        if (s.is_heap() && (capacities.empty() || capacities.back() != s.capacity())) {
            capacities.push_back(s.capacity());
        }
    }
    // The first buffer is exact (12 + 4); later steps grow by about half, rounded up to a multiple
    // of 8 bytes: 24 × 1.5 = 36, and 36 × 1.5 = 54 units = 108 bytes, which rounds up to 112 bytes
    // = 56 units.
    EXPECT_EQ(capacities, (std::vector<std::size_t>{16, 24, 36, 56, 84}));
    EXPECT_EQ(s.size(), 60u);
}

TEST(StringCapacity, NarrowFormUsesBytesAsUnits) {
    nstring s("0123456789012345678901234");  // 25 bytes: exact 8 + 25
    ASSERT_TRUE(s.is_heap());
    EXPECT_EQ(s.capacity(), 33u);
    s.push_back('x');  // amortised: max(33 + 16, 34) = 49 -> rounded to 56
    EXPECT_EQ(s.capacity(), 56u);
}

TEST(StringCapacity, AssignUsesTheRoundedRuleAndNeverReturnsToInline) {
    ustring s = U("abcdefghijkl");
    // Shorter text keeps the heap buffer and its capacity; assign does not move a string back
    // inline.
    s.assign(u"ab", 2);
    EXPECT_TRUE(s.is_heap());
    EXPECT_EQ(s.capacity(), 16u);
    EXPECT_EQ(A(s), "ab");
    s.assign(U("0123456789012345678").c_str(), 19);  // 23 units -> 46 bytes -> 48
    EXPECT_EQ(s.capacity(), 24u);
}

TEST(StringCapacity, ReserveIsExactAndRefusesHugeRequests) {
    ustring s;
    // 11 units fit inline, so no heap buffer is made; 100 units then get exactly 100 + 4.
    s.reserve(11);
    EXPECT_FALSE(s.is_heap());
    s.reserve(100);
    EXPECT_TRUE(s.is_heap());
    EXPECT_EQ(s.capacity(), 104u);
    EXPECT_TRUE(s.empty());
    try {
        // The refusal throws length_error with the message basic_string and leaves the existing
        // buffer and capacity as they were.
        s.reserve(ustring::kMaxReserve);
        FAIL() << "reserve accepted an impossible size";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "basic_string");
    }
    EXPECT_EQ(s.capacity(), 104u);
}

TEST(StringSharing, CopiesShareUntilOneIsWritten) {
    ustring s1 = U("shared text that is long");
    ustring s2 = s1;
    EXPECT_EQ(s1.data(), s2.data());
    EXPECT_EQ(s1.use_count(), 2u);
    // Writing to a shared buffer first gives s2 a private copy, which leaves s1 as sole owner.
    s2.push_back(u'!');
    EXPECT_NE(s1.data(), s2.data());
    EXPECT_EQ(A(s1), "shared text that is long");
    EXPECT_EQ(A(s2), "shared text that is long!");
    EXPECT_EQ(s1.use_count(), 1u);
    EXPECT_EQ(s2.use_count(), 1u);
}

TEST(StringSharing, UnshareCopiesExactlyBeforeGrowing) {
    ustring s1 = U("abcdefghijklmnopqrst");  // 20 units, capacity 24
    ustring s2 = s1;
    s2.erase(19);  // a write that does not grow: private buffer of exactly 4 + 20
    EXPECT_EQ(s2.capacity(), 24u);
    ustring s3 = s1;
    // The capacity stays exactly 20 + 4 rather than a grown size.
    s3.resize(20);
    EXPECT_EQ(s3.capacity(), 24u);
    EXPECT_EQ(A(s1), "abcdefghijklmnopqrst");
}

TEST(StringSharing, AssignmentReleasesTheOldBuffer) {
    ustring a = U("first long heap text");
    ustring b = U("second long heap text");
    ustring keep = b;
    // b gives up its reference to its old buffer, leaving keep alone on it, and joins a's buffer.
    b = a;
    EXPECT_EQ(keep.use_count(), 1u);
    EXPECT_EQ(a.use_count(), 2u);
    ustring small = U("x");
    // Unlike assign, assigning from an inline string makes b inline again and releases b's share
    // of a's buffer.
    b = small;
    EXPECT_FALSE(b.is_heap());
    EXPECT_EQ(a.use_count(), 1u);
}

TEST(StringAppend, SelfAppendAcrossReallocation) {
    // Lengths 3, 8 and 16 double to 6 (inline), 16 (crossing to the heap) and 32 (a heap
    // regrowth), so the source text must survive the buffer it lives in being replaced.
    for (const char* text : {"abc", "abcdefgh", "abcdefghijklmnop"}) {
        ustring s = U(text);
        s.append(s);
        EXPECT_EQ(A(s), std::string(text) + text);
        ustring part = U(text);
        // Appends the two units starting at position 1 of the string itself.
        part.append(part, 1, 2);
        EXPECT_EQ(A(part), std::string(text) + std::string(text).substr(1, 2));
    }
}

TEST(StringAppend, PositionBeyondTheSourceThrows) {
    ustring s = U("abc");
    // Position 3 lies past the end of the two-unit source, so append throws out_of_range and s is
    // unchanged.
    EXPECT_THROW(s.append(U("xy"), 3), std::out_of_range);
    EXPECT_EQ(A(s), "abc");
}

TEST(StringEdit, InsertReplaceErase) {
    ustring s = U("hello world");
    s.insert(s.begin() + 5, u",!", u",!" + 1);
    EXPECT_EQ(A(s), "hello, world");
    s.insert(s.end(), u"!", u"!" + 1);
    EXPECT_EQ(A(s), "hello, world!");
    const ustring longer = U("there");
    s.replace(s.begin() + 7, s.begin() + 12, longer.begin(), longer.end());
    EXPECT_EQ(A(s), "hello, there!");
    const ustring shorter = U("yo");
    s.replace(s.begin(), s.begin() + 5, shorter.begin(), shorter.end());
    EXPECT_EQ(A(s), "yo, there!");
    // The source [4, 9) is "there" inside s itself; the expected result shows it was read as it
    // stood before the edit.
    s.replace(s.begin(), s.begin() + 2, s.begin() + 4, s.begin() + 9);  // from inside itself
    EXPECT_EQ(A(s), "there, there!");
    s.erase(5);
    EXPECT_EQ(A(s), "there");
    // Erasing from a position equal to the size does nothing; one position past it throws.
    s.erase(5);
    EXPECT_EQ(A(s), "there");
    EXPECT_THROW(s.erase(6), std::out_of_range);
}

TEST(StringEdit, ResizeFillsAndSwitchesModes) {
    ustring s = U("ab");
    s.resize(5, u'z');
    EXPECT_EQ(A(s), "abzzz");
    s.resize(14, u'q');
    EXPECT_TRUE(s.is_heap());
    // 14 + 4 = 18, exact as for any first heap buffer; shrinking afterwards stays on the heap.
    EXPECT_EQ(s.capacity(), 18u);
    EXPECT_EQ(A(s), "abzzzqqqqqqqqq");
    s.resize(1);
    EXPECT_TRUE(s.is_heap());
    EXPECT_EQ(A(s), "a");
}

TEST(StringSubstr, Bounds) {
    ustring s = U("abc");
    // A position equal to the size gives an empty result; one past it throws with the message
    // basic_string, and an overlong count is clipped to the end.
    EXPECT_TRUE(s.substr(3).empty());
    try {
        (void)s.substr(4);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "basic_string");
    }
    EXPECT_EQ(A(s.substr(1, 100)), "bc");
    // Five units fit inline, so a substring taken from a heap string can be inline.
    EXPECT_FALSE(U("0123456789abcdef").substr(2, 5).is_heap());
}

TEST(StringSearch, FindAndRfindEdgeCases) {
    const ustring empty;
    EXPECT_EQ(empty.find(U("a")), ustring::npos);
    // An empty pattern is not found in an empty string, but in "abc" it matches at the start
    // position given (1), and rfind of it returns the size (3).
    EXPECT_EQ(empty.find(ustring()), ustring::npos);
    const ustring abc = U("abc");
    EXPECT_EQ(abc.find(ustring(), 1), 1u);
    EXPECT_EQ(abc.find(U("abcd")), ustring::npos);
    EXPECT_EQ(abc.rfind(ustring()), 3u);
    const ustring text = U("a/b/c");
    EXPECT_EQ(text.find(u'/'), 1u);
    EXPECT_EQ(text.find(u'/', 2), 3u);
    EXPECT_EQ(text.rfind(u'/'), 3u);
    EXPECT_EQ(text.rfind(U("a/")), 0u);
    EXPECT_EQ(text.rfind(u'x'), ustring::npos);
}

TEST(StringReplaceAll, Cases) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        std::size_t count;
        const char* result;
    };
    // Matches are replaced left to right without overlap ("aaaa" gives two), inserted text is not
    // searched again ("aa" becomes "aaaa"), and an empty pattern replaces nothing; the return
    // value counts replacements.
    const Case cases[] = {
        {"a\\b\\c", "\\", "/", 2, "a/b/c"},
        {"aaaa", "aa", "b", 2, "bb"},
        {"aa", "a", "aa", 2, "aaaa"},
        {"abc", "", "x", 0, "abc"},
        {"", "a", "b", 0, ""},
        {"abc", "x", "yy", 0, "abc"},
        {"a long text with a long word", "long", "short", 2, "a short text with a short word"},
    };
    for (const Case& c : cases) {
        ustring s = U(c.text);
        EXPECT_EQ(s.replace_all(U(c.from), U(c.to)), c.count) << c.text;
        EXPECT_EQ(A(s), c.result) << c.text;
    }
}

TEST(StringCompare, EqualityAndConcatenation) {
    const ustring a = U("abc");
    EXPECT_TRUE(a == u"abc");
    EXPECT_FALSE(a == u"ab");
    EXPECT_TRUE(U("x") + U("y") == u"xy");
    const nstring joined = nstring("dir") + "/" + nstring("file-with-a-long-name.txt");
    EXPECT_STREQ(joined.c_str(), "dir/file-with-a-long-name.txt");
    // Concatenation sizes its heap buffer exactly: the header plus the 29 bytes of text.
    EXPECT_EQ(joined.capacity(), nstring::kHeader + joined.size());
    EXPECT_TRUE(U("a") < U("b"));
}

// Sizes near the largest a string takes: every size computation is checked
// before it could overflow, so each request throws an allocation failure and
// leaves the string as it was, instead of allocating a small buffer and
// writing past it.
template <class String>
class StringNearMaximum : public ::testing::Test {};
using BothForms = ::testing::Types<ustring, nstring>;
TYPED_TEST_SUITE(StringNearMaximum, BothForms);

template <class String>
String Sample(std::size_t length) {
    String s;
    for (std::size_t i = 0; i < length; ++i) {
        // Cycles through a to z, so a misplaced or lost unit changes the text.
        s.push_back(static_cast<typename String::value_type>('a' + i % 26));
    }
    return s;
}

// What the string type throws when an allocation cannot be made.
template <class Operation>
bool FailsToAllocate(Operation operation) {
    // Any other exception escapes and fails the test; returning normally counts as no failure.
    try {
        operation();
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const std::length_error&) {
        return true;
    }
    return false;
}

TYPED_TEST(StringNearMaximum, ResizeAndReserveThrowAndKeepTheText) {
    using String = TypeParam;
    // Both limits are probed just below and with the header taken off or added, the points where a
    // size plus kHeader reaches or passes them.
    const std::size_t sizes[] = {String::kMaxReserve - 1, String::kMaxReserve - String::kHeader,
                                 String::kMaxUnits - String::kHeader + 1, String::kMaxUnits};
    for (const std::size_t length : {std::size_t{3}, std::size_t{40}}) {  // inline and heap
        const String original = Sample<String>(length);
        for (const std::size_t size : sizes) {
            // A heap original shares its buffer with this copy, so a failed call must also leave
            // that shared text intact.
            String resized = original;
            EXPECT_TRUE(FailsToAllocate([&] { resized.resize(size, 'x'); })) << "resize " << size << " from " << length;
            EXPECT_TRUE(resized == original);
            String reserved = original;
            EXPECT_TRUE(FailsToAllocate([&] { reserved.reserve(size); })) << "reserve " << size << " from " << length;
            EXPECT_TRUE(reserved == original);
        }
    }
}

}  // namespace
