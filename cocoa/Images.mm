#include "cocoa/Images.h"

namespace cocoaui {

NSImage* MakeImage(const std::vector<unsigned char>& picture) {
    NSData* data = [NSData dataWithBytes:picture.data() length:picture.size()];
    return [[[NSImage alloc] initWithData:data] autorelease];
}

}  // namespace cocoaui
