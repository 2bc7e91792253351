#include "cocoa/MessageBox.h"

#include "cocoa/AppKitClasses.h"
#include "cocoa/CocoaCompat.h"
#include "cocoa/Images.h"
#include "cocoa/Pictures.h"
#include "cocoa/Text.h"
#include "wizard/WindowSystem.h"

namespace cocoaui {
namespace {

// Titled and closable, neither resizable nor miniaturisable.
constexpr NSUInteger kBoxStyleMask = 3;
// AppKit's alert styles by value; their names differ between AppKit versions.
constexpr NSInteger kWarningAlert = 0;
constexpr NSInteger kInformationalAlert = 1;
constexpr NSInteger kCriticalAlert = 2;
constexpr unichar kEscape = 27;

void SetLook(NSAlert* alert, wizard::BoxIcon icon) {
    switch (icon) {
    case wizard::BoxIcon::Error:
        [alert setIcon:MakeImage(kErrorPicture)];
        [alert setAlertStyle:static_cast<NSAlertStyle>(kCriticalAlert)];
        break;
    case wizard::BoxIcon::Question:
        [alert setIcon:MakeImage(kQuestionPicture)];
        [alert setAlertStyle:static_cast<NSAlertStyle>(kWarningAlert)];
        break;
    default:
        [alert setAlertStyle:static_cast<NSAlertStyle>(kInformationalAlert)];
        break;
    }
}

void AddButtons(NSAlert* alert, bool yesNo, const wizard::DialogTexts& texts) {
    if (yesNo) {
        [[alert addButtonWithTitle:MakeNSString(texts.yes)] setKeyEquivalent:@"\r"];
        [[alert addButtonWithTitle:MakeNSString(texts.no)]
            setKeyEquivalent:[NSString stringWithCharacters:&kEscape length:1]];
    } else {
        [[alert addButtonWithTitle:MakeNSString(texts.ok)] setKeyEquivalent:@"\r"];
    }
}

}  // namespace

int RunMessageBox(const stdx::ustring& caption, const stdx::ustring& text, std::uint32_t style,
                  const wizard::DialogTexts& texts) {
    const wizard::BoxLook look = wizard::DecodeStyle(style);
    NSAlert* alert = [[NSAlert alloc] init];
    SetLook(alert, look.icon);
    AddButtons(alert, look.yesNo, texts);
    [alert setMessageText:MakeNSString(text)];
    // Without one, GNUstep fills the space with a text of its own.
    [alert setInformativeText:@""];
    const compat::AlertWindow window{kBoxStyleMask, MakeNSString(caption),
                                     [[[ExtNSWindowDelegate alloc] init] autorelease]};
    const int answer =
        wizard::AnswerForButton(static_cast<int>(compat::RunAlert(alert, window) - NSAlertFirstButtonReturn), look.yesNo);
    [alert release];
    return answer;
}

}  // namespace cocoaui
