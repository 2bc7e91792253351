#include "cocoa/CocoaWindowSystem.h"

#include "cocoa/AppKitClasses.h"
#include "cocoa/CocoaCompat.h"
#include "cocoa/Controls.h"
#include "cocoa/Images.h"
#include "cocoa/MessageBox.h"
#include "cocoa/Pictures.h"
#include "cocoa/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace cocoaui {

using wizard::Command;
using wizard::kNoWidget;
using wizard::Rect;
using wizard::WidgetId;

namespace {

// The room between a check box and its title.
constexpr CGFloat kCheckBoxTextIndent = 4;
// One pass of the caller's loop handles at most this many events, so that a
// stream of events cannot keep the caller from its own work.
constexpr int kMostEventsPerPump = 100;

// The texts beside the banner as AppKit has always drawn them here: text
// blocks and check boxes end this much short of their room's right edge,
// and a text block runs this much further down than its room.
constexpr int kTextShortOfRoom = 2;
constexpr int kBlockBelowRoom = 36;

enum class Kind { Separator, Button, Banner, Block, Caption, CheckBox, ProgressBar, Entry };

struct Widget {
    NSView* view;  // owned by the content view
    Kind kind;
    Rect frame;  // as asked for
};

Rect BlockFrame(Rect room) {
    return {room.x, room.y, room.width - kTextShortOfRoom, room.height + kBlockBelowRoom};
}

Rect CheckBoxFrame(Rect room) { return {room.x, room.y, room.width - kTextShortOfRoom, room.height}; }

SEL ActionFor(Command command) {
    switch (command) {
    case Command::Back:
        return @selector(on_buttonPrev_clicked:);
    case Command::Next:
        return @selector(on_buttonNext_clicked:);
    case Command::Cancel:
        return @selector(button_clicked_handler:);
    case Command::Browse:
        return @selector(dir_button_clicked_handler:);
    }
    return nullptr;
}

NSRect FrameOf(Rect frame) { return NSMakeRect(frame.x, frame.y, frame.width, frame.height); }

bool TakesKeys(Kind kind) { return kind == Kind::Button || kind == Kind::CheckBox || kind == Kind::Entry; }

// A width or height of 0 asks for the widget's own size in that direction.
void FitNaturalSize(NSView* view, Rect frame) {
    if ((frame.width > 0 && frame.height > 0) || ![view isKindOfClass:[NSControl class]]) {
        return;
    }
    [static_cast<NSControl*>(view) sizeToFit];
    const NSSize natural = [view frame].size;
    [view setFrameSize:NSMakeSize(frame.width > 0 ? frame.width : natural.width,
                                  frame.height > 0 ? frame.height : natural.height)];
}

// What happens when the folder panel ends: the chosen folder goes to
// `chosen` after OK. The completion holds the panel until then.
std::function<void(NSInteger)> PanelCompletion(NSOpenPanel* panel,
                                               std::function<void(const stdx::ustring&)> chosen) {
    return [=](NSInteger result) {
        if (result == compat::kPanelOk) {
            chosen(FromNSString([[panel URL] path]));
        }
        [panel release];
    };
}

// GNUstep without a window manager would show its application icon as a
// window of its own; title bars and borders are left to the window manager,
// so the window is exactly its content's size. GNUstep draws every character
// in the font of its text or a font named in NSPreferredFonts, and "?" when
// neither has it: the fonts the program speaks in have no Chinese, so a font
// that covers it comes next (Debian's fonts-noto-cjk). Registered defaults
// yield to the user's own settings, and are read when the application starts.
void RegisterToolkitDefaults() {
    NSDictionary* defaults = [NSDictionary
        dictionaryWithObjectsAndKeys:@"YES", @"GSSuppressAppIcon", @"YES", @"GSX11HandlesWindowDecorations",
                                     [NSArray arrayWithObject:@"NotoSansCJKsc-Regular"], @"NSPreferredFonts", nil];
    [[NSUserDefaults standardUserDefaults] registerDefaults:defaults];
}

// The panel's Cancel button: GNUstep's panel offers no call for its title,
// so the button that sends cancel: is looked for among its views.
NSButton* FindCancelButton(NSView* view) {
    NSArray* children = [view subviews];
    for (NSUInteger i = 0; i < [children count]; ++i) {
        NSView* child = [children objectAtIndex:i];
        // GCC's runtime may give one selector several identities: compared by name.
        if ([child isKindOfClass:[NSButton class]] &&
            sel_isEqual([static_cast<NSButton*>(child) action], @selector(cancel:))) {
            return static_cast<NSButton*>(child);
        }
        if (NSButton* found = FindCancelButton(child)) {
            return found;
        }
    }
    return nil;
}

// A check box's title, wrapped into the lines that `width` allows (a
// button's title does not wrap by itself) and set off from the box.
NSAttributedString* CheckBoxTitle(NSButton* box, NSString* text, CGFloat width) {
    NSMutableParagraphStyle* paragraph = [[[NSMutableParagraphStyle alloc] init] autorelease];
    [paragraph setFirstLineHeadIndent:kCheckBoxTextIndent];
    [paragraph setHeadIndent:kCheckBoxTextIndent];
    NSDictionary* attributes = [NSDictionary
        dictionaryWithObjectsAndKeys:[box font], NSFontAttributeName, paragraph, NSParagraphStyleAttributeName, nil];
    NSAttributedString* whole = [[[NSAttributedString alloc] initWithString:text attributes:attributes] autorelease];
    [box setAttributedTitle:whole];
    // What the box and its margins take beside the title.
    const CGFloat textWidth = width - ([[box cell] cellSize].width - [whole size].width) - kCheckBoxTextIndent;
    NSTextStorage* storage = [[NSTextStorage alloc] initWithAttributedString:whole];
    NSLayoutManager* layout = [[NSLayoutManager alloc] init];
    NSTextContainer* container = [[NSTextContainer alloc] initWithContainerSize:NSMakeSize(textWidth, 1e7)];
    [container setLineFragmentPadding:0];
    [layout addTextContainer:container];
    [storage addLayoutManager:layout];
    NSMutableArray* lines = [NSMutableArray array];
    NSCharacterSet* blanks = [NSCharacterSet whitespaceAndNewlineCharacterSet];
    for (NSUInteger glyph = 0; glyph < [layout numberOfGlyphs];) {
        NSRange glyphs;
        [layout lineFragmentRectForGlyphAtIndex:glyph effectiveRange:&glyphs];
        const NSRange characters = [layout characterRangeForGlyphRange:glyphs actualGlyphRange:nullptr];
        [lines addObject:[[text substringWithRange:characters] stringByTrimmingCharactersInSet:blanks]];
        glyph = NSMaxRange(glyphs);
    }
    [container release];
    [layout release];
    [storage release];
    return [[[NSAttributedString alloc] initWithString:[lines componentsJoinedByString:@"\n"] attributes:attributes]
        autorelease];
}

// A caption stands right above the control it names (the directory field,
// the progress bar). A text too long for its line wraps, and the label
// grows upwards, so that it stays beside that control.
void FitCaption(NSTextField* label, Rect designed) {
    const CGFloat height = std::max<CGFloat>(designed.height, WrappedLabelHeight(label, designed.width));
    [label setFrame:NSMakeRect(designed.x, designed.y + designed.height - height, designed.width, height)];
}

// Titles a check box, wrapped to its width (none: one line); the box grows
// downwards when the lines need more room than it has.
void SetCheckBoxTitle(NSButton* box, NSString* text) {
    const NSSize size = [box frame].size;
    [box setAttributedTitle:CheckBoxTitle(box, text, size.width > 0 ? size.width : 1e7)];
    const CGFloat needed = std::ceil([[box cell] cellSize].height);
    if (size.height > 0 && needed > size.height) {
        [box setFrameSize:NSMakeSize(size.width, needed)];
    }
}

}  // namespace

struct CocoaWindowSystem::Impl final : MainWindowOwner {
    ~Impl() {
        Close();
        [windowDelegate release];
        [banner release];
    }

    bool MayClose() override { return events == nullptr || events->OnCloseRequest(); }

    void WillClose() override { Forget(); }

    void TerminationRequested() override {
        if (window != nil && MayClose()) {
            Close();
        }
    }

    void Close() {
        if (window == nil) {
            return;
        }
        ReleaseContent();
        [window close];
        Forget();
    }

    void ReleaseContent() {
        if (content == nil) {
            return;
        }
        [content removeFromSuperview];
        // The button whose action closes the window is inside the content
        // view and still handling its click: the view goes when that event
        // has been handled.
        [content autorelease];
        content = nil;
        widgets.clear();
        firstKeyView = nil;
        lastKeyView = nil;
    }

    // Whatever closed the window, its ids and its events end here, and the
    // main loop ends after the event being handled.
    void Forget() {
        if (window == nil) {
            return;
        }
        ReleaseContent();
        [window setDelegate:nil];
        [window autorelease];
        window = nil;
        events = nullptr;
        if ([NSApp isRunning]) {
            [NSApp stop:nil];
        }
    }

    template <class Make>
    WidgetId Add(Rect frame, Kind kind, Make make) {
        if (content == nil) {
            return kNoWidget;
        }
        NSView* view = make();
        FitNaturalSize(view, frame);
        [content addSubview:view];
        [view release];
        if (TakesKeys(kind)) {
            JoinKeyViewLoop(view);
        }
        widgets.push_back({view, kind, frame});
        return static_cast<WidgetId>(widgets.size() - 1);
    }

    // Tab goes through the controls in the order they were added, and from
    // the last back to the first; AppKit passes over the hidden and the
    // disabled ones.
    void JoinKeyViewLoop(NSView* view) {
        if (firstKeyView == nil) {
            firstKeyView = view;
        } else {
            [lastKeyView setNextKeyView:view];
        }
        [view setNextKeyView:firstKeyView];
        lastKeyView = view;
    }

    const Widget* FindWidget(WidgetId widget, std::initializer_list<Kind> kinds) const {
        if (widget < 0 || static_cast<std::size_t>(widget) >= widgets.size()) {
            return nullptr;
        }
        const Widget& found = widgets[static_cast<std::size_t>(widget)];
        return std::find(kinds.begin(), kinds.end(), found.kind) != kinds.end() ? &found : nullptr;
    }

    NSView* Find(WidgetId widget, std::initializer_list<Kind> kinds) const {
        const Widget* found = FindWidget(widget, kinds);
        return found != nullptr ? found->view : nil;
    }

    NSView* Find(WidgetId widget) const {
        return Find(widget, {Kind::Separator, Kind::Button, Kind::Banner, Kind::Block, Kind::Caption,
                             Kind::CheckBox, Kind::ProgressBar, Kind::Entry});
    }

    bool initialised = false;
    wizard::DialogTexts texts;
    wizard::WindowEvents* events = nullptr;
    ExtNSWindow* window = nil;
    FlippedNSView* content = nil;
    ExtNSWindowDelegate* windowDelegate = nil;
    NSImage* banner = nil;
    std::vector<Widget> widgets;
    NSView* firstKeyView = nil;
    NSView* lastKeyView = nil;
};

CocoaWindowSystem::CocoaWindowSystem() : impl_(std::make_unique<Impl>()) {}

CocoaWindowSystem::~CocoaWindowSystem() = default;

void CocoaWindowSystem::EnableThreads() { compat::KeepChildStatuses(); }

bool CocoaWindowSystem::Initialise(int* argc, char*** argv) {
    (void)argc;
    (void)argv;
    if (!compat::DisplayAvailable()) {
        return false;
    }
    // Objects autoreleased outside the handling of an event live as long as
    // the program; the main loop and PumpEvents have pools of their own.
    [NSAutoreleasePool new];
    RegisterToolkitDefaults();
    ExtNSApplicationDelegate* delegate = [[ExtNSApplicationDelegate alloc] initWithDlg:impl_.get()];
    NSApplication* application = [ExtNSApplication sharedApplication];
    [application setDelegate:delegate];
    if ([application respondsToSelector:@selector(setActivationPolicy:)]) {
        [application setActivationPolicy:compat::kActivationRegular];
    }
    [application activateIgnoringOtherApps:YES];
    [application finishLaunching];
    impl_->initialised = true;
    return true;
}

void CocoaWindowSystem::CreateMainWindow(const stdx::ustring& title, int width, int height,
                                         wizard::WindowEvents* events) {
    if (!impl_->initialised) {
        return;
    }
    impl_->Close();
    if (impl_->windowDelegate == nil) {
        impl_->windowDelegate = [[ExtNSWindowDelegate alloc] initWithDlg:impl_.get()];
    }
    ExtNSWindow* window = [[ExtNSWindow alloc] initWithContentRectAndDlg:NSMakeRect(0, 0, width, height)
                                                               styleMask:compat::kTitledClosable
                                                                 backing:NSBackingStoreBuffered
                                                                   defer:NO
                                                                     dlg:events];
    // Released by Forget, after the event that closes the window.
    [window setReleasedWhenClosed:NO];
    [window setDelegate:impl_->windowDelegate];
    [window center];
    [window setTitle:MakeNSString(title)];
    [window setBackgroundColor:[NSColor colorWithCalibratedRed:1.0 green:1.0 blue:1.0 alpha:1.0]];
    NSView* root = [window contentView];
    FlippedNSView* content = [[FlippedNSView alloc] initWithFrame:[root bounds]];
    [root addSubview:content];
    impl_->window = window;
    impl_->content = content;
    impl_->events = events;
    [window makeKeyAndOrderFront:nil];
}

void CocoaWindowSystem::CloseMainWindow() { impl_->Close(); }

bool CocoaWindowSystem::HasMainWindow() const { return impl_->window != nil; }

WidgetId CocoaWindowSystem::AddSeparator(Rect frame) {
    return impl_->Add(frame, Kind::Separator, [&] {
        NSBox* box = [[NSBox alloc] initWithFrame:FrameOf(frame)];
        [box setBoxType:static_cast<NSBoxType>(compat::kSeparatorBox)];
        return box;
    });
}

int CocoaWindowSystem::ButtonWidthFor(const stdx::ustring& text) const { return PushButtonWidth(MakeNSString(text)); }

WidgetId CocoaWindowSystem::AddButton(const stdx::ustring& text, Rect frame, Command command) {
    return impl_->Add(frame, Kind::Button, [&] {
        ExtNSButton* button = [[ExtNSButton alloc] initWithFrameAndDlg:FrameOf(frame) dlg:impl_->events];
        SetUpPushButton(button, MakeNSString(text));
        if (command == Command::Browse) {
            // A rounded bezel as high as it is wide is drawn as a small circle.
            [button setBezelStyle:static_cast<NSBezelStyle>(compat::kRegularSquareBezel)];
        }
        [button setTarget:button];
        [button setAction:ActionFor(command)];
        return button;
    });
}

WidgetId CocoaWindowSystem::AddBanner(Rect frame) {
    if (impl_->banner == nil) {
        impl_->banner = [MakeImage(kBannerPicture) retain];
    }
    return impl_->Add(frame, Kind::Banner, [&] {
        NSImageView* view = [[NSImageView alloc] initWithFrame:FrameOf(frame)];
        [view setImageScaling:static_cast<NSImageScaling>(compat::kScaleProportionallyUpOrDown)];
        [view setImageAlignment:static_cast<NSImageAlignment>(compat::kAlignCenter)];
        [view setImage:impl_->banner];
        return view;
    });
}

WidgetId CocoaWindowSystem::AddLabel(const stdx::ustring& text, Rect room, wizard::LabelKind kind) {
    const bool caption = kind == wizard::LabelKind::Caption;
    const Rect frame = caption ? room : BlockFrame(room);
    const WidgetId label = impl_->Add(frame, caption ? Kind::Caption : Kind::Block,
                                      [&] { return MakeLabel(FrameOf(frame), MakeNSString(text)); });
    if (caption && label != kNoWidget) {
        FitCaption(static_cast<NSTextField*>(impl_->Find(label)), frame);
    }
    return label;
}

WidgetId CocoaWindowSystem::AddCheckBox(const stdx::ustring& text, Rect room, bool checked) {
    const Rect frame = CheckBoxFrame(room);
    return impl_->Add(frame, Kind::CheckBox, [&] {
        NSButton* box = [[NSButton alloc] initWithFrame:FrameOf(frame)];
        [box setButtonType:static_cast<NSButtonType>(compat::kSwitchButton)];
        SetCheckBoxTitle(box, MakeNSString(text));
        [box setState:checked ? compat::kStateOn : 0];
        return box;
    });
}

WidgetId CocoaWindowSystem::AddProgressBar(Rect frame) {
    return impl_->Add(frame, Kind::ProgressBar, [&] {
        NSProgressIndicator* bar = [[NSProgressIndicator alloc] initWithFrame:FrameOf(frame)];
        [bar setIndeterminate:NO];
        [bar setMinValue:0.0];
        [bar setMaxValue:100.0];
        [bar setDoubleValue:0.0];
        return bar;
    });
}

WidgetId CocoaWindowSystem::AddEntry(Rect frame) {
    return impl_->Add(frame, Kind::Entry, [&] {
        NSTextField* entry = [[NSTextField alloc] initWithFrame:FrameOf(frame)];
        [entry setCell:[[[ExtNSTextFieldCell alloc] initTextCell:@""] autorelease]];
        [entry setEditable:YES];
        [entry setBezeled:YES];
        [entry setDrawsBackground:YES];
        // One line: a long path scrolls sideways instead of wrapping.
        [[entry cell] setWraps:NO];
        [[entry cell] setScrollable:YES];
        return entry;
    });
}

void CocoaWindowSystem::SetVisible(WidgetId widget, bool visible) {
    [impl_->Find(widget) setHidden:visible ? NO : YES];
}

void CocoaWindowSystem::SetEnabled(WidgetId widget, bool enabled) {
    NSView* found = impl_->Find(widget);
    if (![found isKindOfClass:[NSControl class]]) {
        return;
    }
    NSControl* control = static_cast<NSControl*>(found);
    [control setEnabled:enabled ? YES : NO];
    // A button disabled by its own action is still pressed in; GNUstep would
    // keep drawing it lit.
    if (!enabled) {
        [[control cell] setHighlighted:NO];
        [control setNeedsDisplay:YES];
    }
}

void CocoaWindowSystem::SetText(WidgetId widget, const stdx::ustring& text) {
    if (NSView* box = impl_->Find(widget, {Kind::CheckBox})) {
        SetCheckBoxTitle(static_cast<NSButton*>(box), MakeNSString(text));
    } else if (NSView* button = impl_->Find(widget, {Kind::Button})) {
        [static_cast<NSButton*>(button) setTitle:MakeNSString(text)];
    } else if (NSView* field = impl_->Find(widget, {Kind::Block, Kind::Entry})) {
        [static_cast<NSTextField*>(field) setStringValue:MakeNSString(text)];
    } else if (const Widget* caption = impl_->FindWidget(widget, {Kind::Caption})) {
        [static_cast<NSTextField*>(caption->view) setStringValue:MakeNSString(text)];
        FitCaption(static_cast<NSTextField*>(caption->view), caption->frame);
    }
}

stdx::ustring CocoaWindowSystem::GetText(WidgetId widget) const {
    NSView* entry = impl_->Find(widget, {Kind::Entry});
    return entry != nil ? FromNSString([static_cast<NSTextField*>(entry) stringValue]) : stdx::ustring();
}

void CocoaWindowSystem::SetProgress(WidgetId widget, int percent) {
    NSView* bar = impl_->Find(widget, {Kind::ProgressBar});
    [static_cast<NSProgressIndicator*>(bar) setDoubleValue:percent];
}

bool CocoaWindowSystem::IsChecked(WidgetId widget) const {
    NSView* box = impl_->Find(widget, {Kind::CheckBox});
    return box != nil && [static_cast<NSButton*>(box) state] == compat::kStateOn;
}

// The default button's cell answers Return (AppKit gives it the key
// equivalent), also from the directory field, which leaves the key to the
// window when it has no action of its own.
void CocoaWindowSystem::SetDefaultButton(WidgetId widget) {
    if (NSView* button = impl_->Find(widget, {Kind::Button})) {
        [impl_->window setDefaultButtonCell:[static_cast<NSButton*>(button) cell]];
    }
}

void CocoaWindowSystem::SetFocus(WidgetId widget) {
    NSView* control = impl_->Find(widget, {Kind::Button, Kind::CheckBox, Kind::Entry});
    if (control == nil || ![control canBecomeKeyView] || ![impl_->window makeFirstResponder:control]) {
        return;
    }
    // A field takes the focus with its whole text selected.
    if (impl_->Find(widget, {Kind::Entry}) != nil) {
        NSText* editor = [static_cast<NSTextField*>(control) currentEditor];
        [editor setSelectedRange:NSMakeRange([[editor string] length], 0)];
    }
}

int CocoaWindowSystem::MessageBox(const stdx::ustring& caption, const stdx::ustring& text, std::uint32_t style) {
    return impl_->initialised ? RunMessageBox(caption, text, style, impl_->texts, impl_->window) : wizard::kAnswerNone;
}

void CocoaWindowSystem::SetDialogTexts(const wizard::DialogTexts& texts) { impl_->texts = texts; }

void CocoaWindowSystem::ChooseFolder(const stdx::ustring& startFolder,
                                     std::function<void(const stdx::ustring&)> chosen) {
    if (impl_->window == nil) {
        return;
    }
    NSOpenPanel* panel = [[NSOpenPanel openPanel] retain];
    [panel setResolvesAliases:YES];
    [panel setCanChooseFiles:NO];
    [panel setCanChooseDirectories:YES];
    [panel setCanCreateDirectories:NO];
    [panel setAllowsMultipleSelection:NO];
    [panel setTitle:MakeNSString(impl_->texts.chooserTitle)];
    [panel setPrompt:MakeNSString(impl_->texts.chooserAccept)];
    [FindCancelButton([panel contentView]) setTitle:MakeNSString(impl_->texts.chooserCancel)];
    NSString* start = startFolder.empty() ? nil : MakeNSString(startFolder);
    compat::BeginPanelSheet(panel, impl_->window, start, PanelCompletion(panel, std::move(chosen)));
}

void CocoaWindowSystem::PumpEvents(int maxWaitMs) {
    if (!impl_->initialised) {
        return;
    }
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    NSDate* until = [NSDate dateWithTimeIntervalSinceNow:std::max(maxWaitMs, 0) / 1000.0];
    for (int handled = 0; handled < kMostEventsPerPump; ++handled) {
        NSEvent* event = [NSApp nextEventMatchingMask:compat::kAnyEventMask
                                            untilDate:until
                                               inMode:NSDefaultRunLoopMode
                                              dequeue:YES];
        if (event == nil) {
            break;
        }
        [NSApp sendEvent:event];
        until = [NSDate distantPast];
    }
    [pool release];
}

void CocoaWindowSystem::RunMainLoop() {
    if (impl_->window != nil) {
        [NSApp run];
    }
}

}  // namespace cocoaui
