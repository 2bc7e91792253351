#pragma once
// The program's UTF-16 texts as AppKit strings and back, through UTF-8.
#import <Foundation/Foundation.h>

#include "stdx/String.h"

namespace cocoaui {

// An autoreleased string; empty when the text cannot be carried (a lone
// surrogate unit is not UTF-8).
NSString* MakeNSString(const stdx::ustring& text);
// Empty for nil.
stdx::ustring FromNSString(NSString* text);

}  // namespace cocoaui
