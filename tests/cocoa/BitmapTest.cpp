/*
 * Tests cocoaui::DecodeBitmap on bitmap files built in memory by MakeBitmap and on one banner file
 * read from disk. MakeBitmap writes the 14-byte file header, the 40-byte info header, a palette
 * and padded pixel rows. PixelsOf turns the decoder's flat rgb bytes back into triples for
 * comparison. Good files at 1, 4 and 8 bits, stored bottom-up or top-down, must decode to the same
 * top-row-first pixels, while every damaged or truncated 8-bit file must be refused.
 */
#include "cocoa/Bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace zqtest {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low `count` bytes of value, least significant first, as the format stores its fields;
// bytes must already be large enough.
void PutLittle(Bytes& bytes, std::size_t at, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

struct Rgb {
    std::uint8_t red, green, blue;
    bool operator==(const Rgb&) const = default;
};

// A bitmap file as the format lays it out: `rows` are colour indexes from
// the top row down, stored bottom-up for a positive height.
Bytes MakeBitmap(int bits, const std::vector<Rgb>& palette, const std::vector<std::vector<int>>& rows,
                 bool topDown = false) {
    // rows must be non-empty and of equal length; the first row gives the width.
    const int width = static_cast<int>(rows.front().size());
    const int height = static_cast<int>(rows.size());
    // Rows are padded to whole 32-bit words: three pixels at 8 bits are 24 bits, giving (24 + 31)
    // / 32 * 4 = 4 bytes, one of them padding.
    const std::size_t stride = (static_cast<std::size_t>(width * bits) + 31) / 32 * 4;
    // Offset of the first pixel row: both headers plus four bytes per palette entry, e.g. 14 + 40
    // + 16 = 70 for kPalette.
    const std::size_t pixels = 14 + 40 + palette.size() * 4;
    Bytes bytes(pixels + stride * static_cast<std::size_t>(height), 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    // Field offsets: 2 file size, 10 pixel offset, 14 info header size, 18 width, 22 height, 26
    // planes, 28 bits per pixel, 46 colours used; compression at 30 and the rest stay zero.
    PutLittle(bytes, 2, static_cast<std::uint32_t>(bytes.size()), 4);
    PutLittle(bytes, 10, static_cast<std::uint32_t>(pixels), 4);
    PutLittle(bytes, 14, 40, 4);
    PutLittle(bytes, 18, static_cast<std::uint32_t>(width), 4);
    // A negative height marks top-down storage; the cast keeps its two's-complement bytes.
    PutLittle(bytes, 22, static_cast<std::uint32_t>(topDown ? -height : height), 4);
    PutLittle(bytes, 26, 1, 2);
    PutLittle(bytes, 28, static_cast<std::uint32_t>(bits), 2);
    PutLittle(bytes, 46, static_cast<std::uint32_t>(palette.size()), 4);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        // Palette entries are stored blue, green, red, with the fourth byte left zero.
        bytes[54 + i * 4] = palette[i].blue;
        bytes[54 + i * 4 + 1] = palette[i].green;
        bytes[54 + i * 4 + 2] = palette[i].red;
    }
    for (int row = 0; row < height; ++row) {
        // In a bottom-up file the first given row is stored last.
        const int stored = topDown ? row : height - 1 - row;
        std::uint8_t* line = bytes.data() + pixels + static_cast<std::size_t>(stored) * stride;
        const std::vector<int>& indexes = rows[static_cast<std::size_t>(row)];
        for (int column = 0; column < width; ++column) {
            const int bit = column * bits;
            const int index = indexes[static_cast<std::size_t>(column)];
            // Pixels pack most significant bits first: at 4 bits column 0 shifts by 4 into the
            // high nibble and column 1 by 0; at 1 bit column 0 shifts by 7. An index wider than
            // `bits` would spill into its neighbours.
            line[bit / 8] = static_cast<std::uint8_t>(line[bit / 8] | index << (8 - bits - bit % 8));
        }
    }
    return bytes;
}

std::vector<Rgb> PixelsOf(const cocoaui::RgbPixels& decoded) {
    std::vector<Rgb> pixels;
    // Takes three bytes per pixel in order; a trailing partial triple is dropped.
    for (std::size_t i = 0; i + 2 < decoded.rgb.size(); i += 3) {
        pixels.push_back({decoded.rgb[i], decoded.rgb[i + 1], decoded.rgb[i + 2]});
    }
    return pixels;
}

const std::vector<Rgb> kPalette{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
// Three pixels a row leave padding at the end of every row at each depth.
const std::vector<std::vector<int>> kRows{{0, 1, 2}, {3, 2, 1}};
// kRows read through kPalette, top row first; at 4 bits a row is 12 bits, still padded to 4 bytes.
const std::vector<Rgb> kExpected{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}, {0, 0, 255}, {0, 255, 0}};

struct Layout {
    const char* name;
    int bits;
    bool topDown;
};

class BitmapLayoutTest : public ::testing::TestWithParam<Layout> {};

TEST_P(BitmapLayoutTest, DecodesEveryPixelFromTheTopRowDown) {
    const Bytes bytes = MakeBitmap(GetParam().bits, kPalette, kRows, GetParam().topDown);
    const std::optional<cocoaui::RgbPixels> decoded = cocoaui::DecodeBitmap(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 3);
    EXPECT_EQ(decoded->height, 2);
    EXPECT_EQ(PixelsOf(*decoded), kExpected);
}

INSTANTIATE_TEST_SUITE_P(Depths, BitmapLayoutTest,
                         ::testing::Values(Layout{"Bits8BottomUp", 8, false}, Layout{"Bits8TopDown", 8, true},
                                           Layout{"Bits4BottomUp", 4, false}, Layout{"Bits4TopDown", 4, true}),
                         [](const ::testing::TestParamInfo<Layout>& layout) { return std::string(layout.param.name); });

TEST(BitmapTest, TwoColoursAtOneBitAPixel) {
    // Nine pixels at 1 bit fill one byte and one bit of the next, padded to a four-byte row.
    const Bytes bytes = MakeBitmap(1, {{0, 0, 0}, {255, 255, 255}}, {{1, 0, 1, 1, 0, 0, 0, 0, 1}});
    const std::optional<cocoaui::RgbPixels> decoded = cocoaui::DecodeBitmap(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(PixelsOf(*decoded), (std::vector<Rgb>{{255, 255, 255}, {0, 0, 0}, {255, 255, 255}, {255, 255, 255},
                                                    {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {255, 255, 255}}));
}

// Each case spoils one field of a good file; none may be read past its end.
struct Damage {
    const char* name;
    void (*spoil)(Bytes&);
};

// The base file is 8-bit, with 70 header and palette bytes plus two 4-byte rows, 78 in all.
// PixelsCutShort drops the top row's final padding byte, so padding must be present too. 200
// palette entries need 800 bytes and overrun the pixels, 257 exceeds the 256 an 8-bit index can
// name, 12 is an info header size that is refused, and a palette cut to three leaves index 3 in
// kRows with no colour.
const Damage kDamages[] = {
    {"NotABitmap", [](Bytes& b) { b[0] = 'P'; }},
    {"TooShortForItsHeaders", [](Bytes& b) { b.resize(40); }},
    {"PixelsCutShort", [](Bytes& b) { b.pop_back(); }},
    {"TwentyFourBits", [](Bytes& b) { PutLittle(b, 28, 24, 2); }},
    {"Compressed", [](Bytes& b) { PutLittle(b, 30, 1, 4); }},
    {"TwoPlanes", [](Bytes& b) { PutLittle(b, 26, 2, 2); }},
    {"NoWidth", [](Bytes& b) { PutLittle(b, 18, 0, 4); }},
    {"NegativeWidth", [](Bytes& b) { PutLittle(b, 18, static_cast<std::uint32_t>(-3), 4); }},
    {"NoHeight", [](Bytes& b) { PutLittle(b, 22, 0, 4); }},
    {"HugeHeight", [](Bytes& b) { PutLittle(b, 22, 0x7fffffff, 4); }},
    {"PixelsBeyondTheFile", [](Bytes& b) { PutLittle(b, 10, 0xfffffff0, 4); }},
    {"PaletteOverThePixels", [](Bytes& b) { PutLittle(b, 46, 200, 4); }},
    {"MoreColoursThanTheDepthHolds", [](Bytes& b) { PutLittle(b, 46, 257, 4); }},
    {"ShortInfoHeader", [](Bytes& b) { PutLittle(b, 14, 12, 4); }},
    // Index 3 of a palette cut down to three colours.
    {"IndexOutsideThePalette", [](Bytes& b) { PutLittle(b, 46, 3, 4); }},
};

class BitmapDamageTest : public ::testing::TestWithParam<Damage> {};

TEST_P(BitmapDamageTest, IsRefused) {
    Bytes bytes = MakeBitmap(8, kPalette, kRows);
    GetParam().spoil(bytes);
    EXPECT_FALSE(cocoaui::DecodeBitmap(bytes.data(), bytes.size()).has_value());
}

INSTANTIATE_TEST_SUITE_P(Files, BitmapDamageTest, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& damage) { return std::string(damage.param.name); });

TEST(BitmapTest, EveryCutOfAGoodFileIsRefused) {
    const Bytes whole = MakeBitmap(8, kPalette, kRows);
    // Every length from zero to one byte short, so each header field, palette entry and padding
    // byte in turn is the missing end.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(cocoaui::DecodeBitmap(cut.data(), cut.size()).has_value()) << size;
    }
}

// The banner the program carries, with the colours of its palette.
TEST(BitmapTest, TheBannerAssetDecodes) {
    // ZQ_BANNER_BITMAP names the file's path; if it cannot be read the bytes are empty and the
    // assertion below fails.
    std::ifstream file(ZQ_BANNER_BITMAP, std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const std::optional<cocoaui::RgbPixels> decoded = cocoaui::DecodeBitmap(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 158);
    EXPECT_EQ(decoded->height, 286);
    // Three bytes per pixel with no row padding: 158 * 286 * 3 = 135564.
    EXPECT_EQ(decoded->rgb.size(), 158U * 286U * 3U);
}

}  // namespace
}  // namespace zqtest
