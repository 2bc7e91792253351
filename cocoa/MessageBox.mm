#include "cocoa/MessageBox.h"

#include "cocoa/CocoaCompat.h"
#include "cocoa/Images.h"
#include "cocoa/Pictures.h"
#include "cocoa/Text.h"
#include "wizard/WindowSystem.h"

namespace cocoaui {
namespace {

// AppKit's alert styles by value; their names differ between AppKit versions.
constexpr NSInteger kWarningAlert = 0;
constexpr NSInteger kInformationalAlert = 1;
constexpr NSInteger kCriticalAlert = 2;

}  // namespace

int RunMessageBox(const stdx::ustring& caption, const stdx::ustring& text, std::uint32_t style,
                  const wizard::DialogTexts& texts, NSWindow* owner) {
    const wizard::BoxLook look = wizard::DecodeStyle(style);
    compat::BoxContent content{MakeNSString(caption), MakeNSString(text), nil, kInformationalAlert, nil, owner};
    switch (look.icon) {
    case wizard::BoxIcon::Error:
        content.icon = MakeImage(kErrorPicture);
        content.alertStyle = kCriticalAlert;
        break;
    case wizard::BoxIcon::Question:
        content.icon = MakeImage(kQuestionPicture);
        content.alertStyle = kWarningAlert;
        break;
    case wizard::BoxIcon::None:
        break;
    }
    content.buttons = look.yesNo ? [NSArray arrayWithObjects:MakeNSString(texts.yes), MakeNSString(texts.no), nil]
                                 : [NSArray arrayWithObject:MakeNSString(texts.ok)];
    return wizard::AnswerForButton(static_cast<int>(compat::RunBox(content)), look.yesNo);
}

}  // namespace cocoaui
