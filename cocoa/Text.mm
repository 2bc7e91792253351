#include "cocoa/Text.h"

#include "stdx/Utf8.h"

namespace cocoaui {

NSString* MakeNSString(const stdx::ustring& text) {
    NSString* made = [NSString stringWithUTF8String:stdx::ToUtf8(text).c_str()];
    return made != nil ? made : @"";
}

stdx::ustring FromNSString(NSString* text) {
    const char* utf8 = [text UTF8String];
    return utf8 != nullptr ? stdx::FromUtf8(utf8) : stdx::ustring();
}

}  // namespace cocoaui
