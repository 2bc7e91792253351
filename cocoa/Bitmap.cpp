/*
 * Decodes a palette bitmap held in memory. It first checks the buffer's headers against its size,
 * then looks up each pixel's palette index and appends that colour as red, green, blue. Header
 * fields are read little-endian by Little. Every offset and size is checked in 64-bit arithmetic
 * before any pixel byte is read, so a short or inconsistent file gives nullopt instead of a read
 * past the buffer.
 */
#include "cocoa/Bitmap.h"

#include <cstdlib>

namespace cocoaui {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kSmallestInfoHeader = 40;
constexpr std::uint32_t kUncompressed = 0;
// Far above any picture the program carries, and small enough that no size
// computed from it overflows.
constexpr std::int64_t kLargestSide = 1 << 15;

// Builds the value from the last byte down, so the first byte is the least significant. For
// example, bytes 36 00 00 00 give 54.
std::uint32_t Little(const std::uint8_t* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

}  // namespace

std::optional<RgbPixels> DecodeBitmap(const std::uint8_t* bytes, std::size_t size) {
    if (size < kFileHeaderSize + kSmallestInfoHeader || bytes[0] != 'B' || bytes[1] != 'M') {
        return std::nullopt;
    }
    const std::uint8_t* info = bytes + kFileHeaderSize;
    const std::uint64_t pixelOffset = Little(bytes + 10, 4);
    const std::uint64_t infoSize = Little(info, 4);
    const std::int64_t width = static_cast<std::int32_t>(Little(info + 4, 4));
    const std::int64_t storedHeight = static_cast<std::int32_t>(Little(info + 8, 4));
    const std::uint32_t planes = Little(info + 12, 2);
    const std::uint32_t bits = Little(info + 14, 2);
    const std::uint32_t compression = Little(info + 16, 4);
    // A stored count of 0 means a full palette for the depth, for example 256 entries at 8 bits.
    // The mask by 15 keeps the shift in range, because bits has not been validated yet.
    const std::uint64_t colours = Little(info + 32, 4) != 0 ? Little(info + 32, 4) : 1U << (bits & 15);
    const std::int64_t height = std::llabs(storedHeight);
    if (infoSize < kSmallestInfoHeader || planes != 1 || (bits != 1 && bits != 4 && bits != 8) ||
        compression != kUncompressed || width <= 0 || width > kLargestSide || height == 0 ||
        height > kLargestSide || colours > (1U << bits)) {
        return std::nullopt;
    }
    const std::uint64_t paletteOffset = kFileHeaderSize + infoSize;
    // Each row is padded to whole 4-byte words. For example, width 10 at 4 bits is 40 bits, and
    // (40 + 31) / 32 * 4 gives 8 bytes.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    if (paletteOffset + colours * 4 > pixelOffset || pixelOffset + stride * static_cast<std::uint64_t>(height) > size) {
        return std::nullopt;
    }

    RgbPixels pixels;
    pixels.width = static_cast<int>(width);
    pixels.height = static_cast<int>(height);
    pixels.rgb.reserve(static_cast<std::size_t>(width * height * 3));
    const std::uint8_t* palette = bytes + paletteOffset;
    const std::uint32_t mask = (1U << bits) - 1;
    for (std::int64_t row = 0; row < height; ++row) {
        // A positive height stores the bottom row first.
        const std::int64_t stored = storedHeight > 0 ? height - 1 - row : row;
        const std::uint8_t* line = bytes + pixelOffset + static_cast<std::uint64_t>(stored) * stride;
        for (std::int64_t column = 0; column < width; ++column) {
            const std::uint64_t bit = static_cast<std::uint64_t>(column) * bits;
            // Pixels fill each byte from its high bits. At 4 bits, column 0 shifts by 4 and reads
            // the high nibble, while column 1 (bit 4) shifts by 0 and reads the low one.
            const std::uint32_t shift = 8 - bits - static_cast<std::uint32_t>(bit % 8);
            const std::uint32_t index = (line[bit / 8] >> shift) & mask;
            // A file may declare fewer palette entries than its depth allows, so an index can
            // still point past the palette; such a file is refused.
            if (index >= colours) {
                return std::nullopt;
            }
            const std::uint8_t* entry = palette + index * 4;  // blue, green, red, unused
            pixels.rgb.insert(pixels.rgb.end(), {entry[2], entry[1], entry[0]});
        }
    }
    return pixels;
}

}  // namespace cocoaui
