#pragma once
// Pictures compiled into the program, as AppKit images.
#import <AppKit/AppKit.h>

#include <vector>

namespace cocoaui {

// An autoreleased image decoded from a picture file's bytes; nil when the
// bytes are no picture AppKit can read.
NSImage* MakeImage(const std::vector<unsigned char>& picture);

}  // namespace cocoaui
