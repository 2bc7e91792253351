#pragma once
// The pixels of a Windows bitmap with a colour palette, the form the banner
// picture travels in. AppKit reads such files on macOS only; GNUstep takes
// them for damaged TIFF files, so the program decodes them itself.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace cocoaui {

struct RgbPixels {
    int width = 0;
    int height = 0;
    // Three bytes (red, green, blue) a pixel, rows from the top, no padding.
    std::vector<std::uint8_t> rgb;
};

// Decodes an uncompressed bitmap of 1, 4 or 8 bits a pixel with its palette,
// stored bottom-up or top-down. Anything else, and any file whose sizes,
// offsets or colour indexes point outside what it holds, gives nullopt.
std::optional<RgbPixels> DecodeBitmap(const std::uint8_t* bytes, std::size_t size);

}  // namespace cocoaui
