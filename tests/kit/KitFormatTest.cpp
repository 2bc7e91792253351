/*
 * Checks the kit format helpers from kit/KitFormat against inputs built by the kittest fixture. A
 * table of name cases drives kit::CanonicalFileName: each case expects either one canonical
 * spelling or a refusal, marked by a null pointer. Containers from the fixture feed
 * kit::RecordCursor and kit::DecodeUnits. Those tests read fields back in the order the builder
 * wrote them. They also check that a record cut short, or a length count running past its end,
 * makes the cursor throw a std::uint32_t code.
 */
#include "KitFixture.h"
#include "kit/KitFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using kittest::U;

// One row of the name table: the raw name and the spelling the function must give. The name is a
// std::u16string so that cases with an embedded NUL keep their full length.
struct NameCase {
    std::u16string name;
    const char16_t* canonical;  // null: refused
};

class FileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameTest, GivesTheOneSpellingOfANameThatStaysBelowTheTemplateDirectory) {
    // The output starts as a sentinel, so a refused name can only show through the return value;
    // the output is compared only when the name was accepted.
    stdx::ustring canonical = U(u"unchanged");
    const bool accepted = kit::CanonicalFileName(U(GetParam().name), &canonical);
    // ASSERT stops the case on a wrong accept or refuse before the output is compared; the
    // streamed name identifies the failing row.
    ASSERT_EQ(accepted, GetParam().canonical != nullptr) << kittest::Ustr(U(GetParam().name));
    if (accepted) {
        EXPECT_EQ(canonical, U(GetParam().canonical)) << kittest::Ustr(U(GetParam().name));
    }
}

// Accepted rows show the rules. Backslashes become slashes, and '.' segments and repeated, leading
// or trailing separators drop out ("//a\\\\b//" gives "a/b"). Dots matter only as whole segments,
// so "..a/b.." and "a/.../b" stay. Refused rows: names that end up empty, any '..' segment in
// either separator style, embedded NULs, and lone or reversed surrogates. A proper surrogate pair
// such as U+1F600 passes.
INSTANTIATE_TEST_SUITE_P(
    Names, FileNameTest,
    ::testing::Values(NameCase{u"a.txt", u"a.txt"}, NameCase{u"d\\b.cf", u"d/b.cf"},
                      NameCase{u"forms/invoice.tmpl", u"forms/invoice.tmpl"}, NameCase{u"..a/b..", u"..a/b.."},
                      NameCase{u"a/.../b", u"a/.../b"}, NameCase{u"./a", u"a"}, NameCase{u"a..", u"a.."},
                      NameCase{u".\\.p8stp7\\journal", u".p8stp7/journal"}, NameCase{u"x.cfg/.", u"x.cfg"},
                      NameCase{u"sub//y.cfg", u"sub/y.cfg"}, NameCase{u"sub\\/.\\y.cfg", u"sub/y.cfg"},
                      NameCase{u"/etc/x", u"etc/x"}, NameCase{u"\\x", u"x"}, NameCase{u"//a\\\\b//", u"a/b"},
                      NameCase{u".a/.b", u".a/.b"}, NameCase{u"", nullptr}, NameCase{u".", nullptr},
                      NameCase{u"./", nullptr}, NameCase{u"/", nullptr}, NameCase{u"\\.\\", nullptr},
                      NameCase{u"..", nullptr}, NameCase{u"../x", nullptr}, NameCase{u"..\\x", nullptr},
                      NameCase{u"a/../../x", nullptr}, NameCase{u"a\\..\\x", nullptr}, NameCase{u"a/..", nullptr},
                      NameCase{u"a\\..", nullptr}, NameCase{u"a/..\\b", nullptr}, NameCase{u"./../x", nullptr},
                      NameCase{std::u16string(u"a\0b", 3), nullptr}, NameCase{std::u16string(u"a/b\0", 4), nullptr},
                      NameCase{u"\U0001F600/\U0001F600.cf", u"\U0001F600/\U0001F600.cf"},
                      NameCase{u"./\U0001F600//x", u"\U0001F600/x"}, NameCase{u"x\xD800y", nullptr},
                      NameCase{u"x\xDC00", nullptr}, NameCase{u"\xDE00\xD83D", nullptr}, NameCase{u"x\xD800", nullptr},
                      NameCase{u"\U0001F600/..", nullptr}, NameCase{u"\U0001F600..", u"\U0001F600.."}));

TEST(RecordCursorTest, ReadsFieldsInOrder) {
    // A record of one counted text and four 32-bit values. The last is 0xFFFFFFFF, so all 32 bits
    // must come back unchanged.
    const kittest::Container fields = kittest::FileFields(u"a\u0416", 1, 2, 3, 0xFFFFFFFF);
    const auto* bytes = reinterpret_cast<const unsigned char*>(fields.Bytes().data());
    // Each call advances the cursor, so the reads below must come in the order the fields were
    // written.
    kit::RecordCursor cursor(bytes, fields.Size());
    EXPECT_EQ(cursor.String(), U(u"a\u0416"));
    EXPECT_EQ(cursor.U32(), 1u);
    EXPECT_EQ(cursor.U32(), 2u);
    EXPECT_EQ(cursor.U32(), 3u);
    EXPECT_EQ(cursor.U32(), 0xFFFFFFFFu);
}

// Texts of every length around the decoder's piece of 256 units, each unit
// different and with both bytes significant, so that a unit out of place, a
// byte swapped or a piece lost or repeated shows.
TEST(DecodeUnitsTest, DecodesTextsOfAnyLengthUnitForUnit) {
    // Lengths sit on and beside one, two and two-plus multiples of 256 units, next to 0, 1 and a
    // few small and large lengths.
    const std::size_t lengths[] = {0, 1, 11, 12, 255, 256, 257, 511, 512, 513, 1000};
    for (std::size_t length : lengths) {
        std::u16string text;
        for (std::size_t i = 0; i < length; ++i) {
            // Unit i is 0x0101 + i * 0x0103, truncated to 16 bits. Units 0 and 1 are 0x0101 and
            // 0x0204, so neighbours differ in both bytes.
            text += static_cast<char16_t>(0x0101 + i * 0x0103);
        }
        const kittest::Container fields = kittest::Container().Text(text);
        const auto* bytes = reinterpret_cast<const unsigned char*>(fields.Bytes().data());
        // The 4 skipped bytes are the count that Text writes ahead of the units; DecodeUnits takes
        // a unit count, not a byte count.
        EXPECT_EQ(kit::DecodeUnits(bytes + 4, length), U(text)) << length;
    }
}

TEST(RecordCursorTest, RefusesFieldsPastTheRecord) {
    // Four texts, two of them empty, so every shorter view ends inside some count or some text.
    const kittest::Container fields = kittest::ProductFields(u"en", u"name", u"", u"");
    const auto* bytes = reinterpret_cast<const unsigned char*>(fields.Bytes().data());
    // Every shorter view of the record cuts a field.
    for (std::size_t size = 0; size < fields.Size(); ++size) {
        kit::RecordCursor cursor(bytes, size);
        // Reads all four texts. Because the view is shorter than the record, one of these reads
        // must throw.
        const auto readAll = [&] {
            for (int i = 0; i < 4; ++i) {
                cursor.String();
            }
        };
        EXPECT_THROW(readAll(), std::uint32_t) << size;
    }
}

TEST(RecordCursorTest, RefusesACountBeyondTheRecordWithoutReadingIt) {
    kittest::Container fields;
    // A count of 0xFFFFFFFF followed by only two bytes. The cursor must refuse on the count alone,
    // because that many units cannot fit in the record.
    fields.U32(0xFFFFFFFF).Raw("ab");
    const auto* bytes = reinterpret_cast<const unsigned char*>(fields.Bytes().data());
    kit::RecordCursor cursor(bytes, fields.Size());
    try {
        cursor.String();
        FAIL() << "no failure";
    } catch (std::uint32_t code) {
        EXPECT_EQ(code, kit::kDamagedKit);
    }
}

}  // namespace
