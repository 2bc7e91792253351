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

void SetLook(NSAlert* alert, std::uint32_t style) {
    switch (style >> 24) {
    case 0x01:
        [alert setIcon:MakeImage(kErrorPicture)];
        [alert setAlertStyle:static_cast<NSAlertStyle>(kCriticalAlert)];
        break;
    case 0x02:
        [alert setIcon:MakeImage(kQuestionPicture)];
        [alert setAlertStyle:static_cast<NSAlertStyle>(kWarningAlert)];
        break;
    default:
        [alert setAlertStyle:static_cast<NSAlertStyle>(kInformationalAlert)];
        break;
    }
}

// The titles are the same in every language.
void AddButtons(NSAlert* alert, bool yesNo) {
    if (yesNo) {
        [[alert addButtonWithTitle:@"Yes"] setKeyEquivalent:@"\r"];
        [[alert addButtonWithTitle:@"No"] setKeyEquivalent:[NSString stringWithCharacters:&kEscape length:1]];
    } else {
        [[alert addButtonWithTitle:@"OK"] setKeyEquivalent:@"\r"];
    }
}

int Answer(NSInteger response, bool yesNo) {
    if (response == NSAlertFirstButtonReturn) {
        return yesNo ? wizard::kAnswerYes : wizard::kAnswerOk;
    }
    if (response == NSAlertSecondButtonReturn && yesNo) {
        return wizard::kAnswerNo;
    }
    return wizard::kAnswerNone;
}

}  // namespace

int RunMessageBox(const stdx::ustring& caption, const stdx::ustring& text, std::uint32_t style) {
    const bool yesNo = (style & 0xFF) == 2;
    NSAlert* alert = [[NSAlert alloc] init];
    SetLook(alert, style);
    AddButtons(alert, yesNo);
    [alert setMessageText:MakeNSString(text)];
    // Without one, GNUstep fills the space with a text of its own.
    [alert setInformativeText:@""];
    const compat::AlertWindow window{kBoxStyleMask, MakeNSString(caption),
                                     [[[ExtNSWindowDelegate alloc] init] autorelease]};
    const int answer = Answer(compat::RunAlert(alert, window), yesNo);
    [alert release];
    return answer;
}

}  // namespace cocoaui
