#pragma once
// The program's UTF-16 texts as AppKit strings and back, through UTF-8.
#import <Foundation/Foundation.h>

#include "stdx/String.h"

namespace cocoaui {

// An autoreleased string; a lone surrogate unit, which UTF-8 cannot carry,
// arrives as U+FFFD.
NSString* MakeNSString(const stdx::ustring& text);
// Empty for nil.
stdx::ustring FromNSString(NSString* text);

}  // namespace cocoaui
