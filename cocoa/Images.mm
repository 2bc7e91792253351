#include "cocoa/Images.h"

#include "cocoa/Bitmap.h"

#include <algorithm>

namespace cocoaui {
namespace {

NSImage* ImageOfPixels(const RgbPixels& pixels) {
    NSBitmapImageRep* rep = [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                                                     pixelsWide:pixels.width
                                                                     pixelsHigh:pixels.height
                                                                  bitsPerSample:8
                                                                samplesPerPixel:3
                                                                       hasAlpha:NO
                                                                       isPlanar:NO
                                                                 colorSpaceName:NSDeviceRGBColorSpace
                                                                    bytesPerRow:pixels.width * 3
                                                                   bitsPerPixel:24];
    std::copy(pixels.rgb.begin(), pixels.rgb.end(), [rep bitmapData]);
    NSImage* image = [[NSImage alloc] initWithSize:NSMakeSize(pixels.width, pixels.height)];
    [image addRepresentation:rep];
    [rep release];
    return [image autorelease];
}

}  // namespace

NSImage* MakeImage(const std::vector<unsigned char>& picture) {
    if (const std::optional<RgbPixels> pixels = DecodeBitmap(picture.data(), picture.size())) {
        return ImageOfPixels(*pixels);
    }
    NSData* data = [NSData dataWithBytes:picture.data() length:picture.size()];
    return [[[NSImage alloc] initWithData:data] autorelease];
}

}  // namespace cocoaui
