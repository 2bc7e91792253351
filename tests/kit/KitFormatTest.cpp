#include "KitFixture.h"
#include "kit/KitFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using kittest::U;

struct NameCase {
    std::u16string name;
    bool safe;
};

class FileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameTest, DecidesWhetherTheNameStaysBelowTheTemplateDirectory) {
    EXPECT_EQ(kit::IsSafeFileName(U(GetParam().name)), GetParam().safe) << kittest::Ustr(U(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNameTest,
    ::testing::Values(NameCase{u"a.txt", true}, NameCase{u"d\\b.cf", true}, NameCase{u"forms/invoice.tmpl", true},
                      NameCase{u"..a/b..", true}, NameCase{u"a/.../b", true}, NameCase{u"./a", true},
                      NameCase{u"a..", true}, NameCase{u"", false}, NameCase{u"..", false},
                      NameCase{u"../x", false}, NameCase{u"..\\x", false}, NameCase{u"a/../../x", false},
                      NameCase{u"a\\..\\x", false}, NameCase{u"a/..", false}, NameCase{u"a\\..", false},
                      NameCase{u"a/..\\b", false}, NameCase{u"/etc/x", false}, NameCase{u"\\x", false},
                      NameCase{u"/", false}, NameCase{std::u16string(u"a\0b", 3), false},
                      NameCase{std::u16string(u"a/b\0", 4), false}, NameCase{u"\U0001F600/\U0001F600.cf", true},
                      NameCase{u"x\xD800y", false}, NameCase{u"x\xDC00", false}, NameCase{u"\xDE00\xD83D", false},
                      NameCase{u"x\xD800", false}, NameCase{u"\U0001F600/..", false},
                      NameCase{u"\U0001F600..", true}));

TEST(RecordCursorTest, ReadsFieldsInOrder) {
    const kittest::Container fields = kittest::FileFields(u"a\u0416", 1, 2, 3, 0xFFFFFFFF);
    const auto* bytes = reinterpret_cast<const unsigned char*>(fields.Bytes().data());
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
    const std::size_t lengths[] = {0, 1, 11, 12, 255, 256, 257, 511, 512, 513, 1000};
    for (std::size_t length : lengths) {
        std::u16string text;
        for (std::size_t i = 0; i < length; ++i) {
            text += static_cast<char16_t>(0x0101 + i * 0x0103);
        }
        const kittest::Container fields = kittest::Container().Text(text);
        const auto* bytes = reinterpret_cast<const unsigned char*>(fields.Bytes().data());
        EXPECT_EQ(kit::DecodeUnits(bytes + 4, length), U(text)) << length;
    }
}

TEST(RecordCursorTest, RefusesFieldsPastTheRecord) {
    const kittest::Container fields = kittest::ProductFields(u"en", u"name", u"", u"");
    const auto* bytes = reinterpret_cast<const unsigned char*>(fields.Bytes().data());
    // Every shorter view of the record cuts a field.
    for (std::size_t size = 0; size < fields.Size(); ++size) {
        kit::RecordCursor cursor(bytes, size);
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
