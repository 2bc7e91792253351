#pragma once
// Pictures compiled into the program, as AppKit images.
#import <AppKit/AppKit.h>

#include <vector>

namespace cocoaui {

// An autoreleased image made from a picture file's bytes: a Windows bitmap
// (decoded here, see Bitmap.h) or any format AppKit reads itself; nil when
// the bytes are no picture.
NSImage* MakeImage(const std::vector<unsigned char>& picture);

}  // namespace cocoaui
