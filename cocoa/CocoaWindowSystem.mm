#include "cocoa/CocoaWindowSystem.h"

#include "cocoa/AppKitClasses.h"
#include "cocoa/CocoaCompat.h"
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

// AppKit's settings by value, as both AppKits accept them; several of their
// names differ between AppKit versions.
constexpr NSUInteger kTitledClosable = 3;
constexpr NSInteger kActivationRegular = 0;
constexpr NSInteger kSeparatorBox = 2;
constexpr NSInteger kMomentaryLightButton = 0;
constexpr NSInteger kSwitchButton = 3;
constexpr NSInteger kRoundedBezel = 1;
constexpr NSInteger kScaleProportionallyUpOrDown = 3;
constexpr NSInteger kAlignCenter = 0;
constexpr NSInteger kStateOn = 1;
constexpr NSInteger kPanelOk = 1;
// One pass of the caller's loop handles at most this many events, so that a
// stream of events cannot keep the caller from its own work.
constexpr int kMostEventsPerPump = 100;

enum class Kind { Separator, Button, Banner, Label, CheckBox, ProgressBar, Entry };

struct Widget {
    NSView* view;  // owned by the content view
    Kind kind;
};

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

NSTextField* MakeTextField(Rect frame) { return [[NSTextField alloc] initWithFrame:FrameOf(frame)]; }

// What happens when the folder panel ends: the chosen folder goes to
// `chosen` after OK. The completion holds the panel until then.
std::function<void(NSInteger)> PanelCompletion(NSOpenPanel* panel,
                                               std::function<void(const stdx::ustring&)> chosen) {
    return [=](NSInteger result) {
        if (result == kPanelOk) {
            chosen(FromNSString([[panel URL] path]));
        }
        [panel release];
    };
}

// GNUstep without a window manager would show its application icon as a
// window of its own; title bars and borders are left to the window manager,
// so the window is exactly its content's size. Registered defaults yield to
// the user's own settings.
void RegisterToolkitDefaults() {
    NSDictionary* defaults = [NSDictionary
        dictionaryWithObjectsAndKeys:@"YES", @"GSSuppressAppIcon", @"YES", @"GSX11HandlesWindowDecorations", nil];
    [[NSUserDefaults standardUserDefaults] registerDefaults:defaults];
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
        widgets.push_back({view, kind});
        return static_cast<WidgetId>(widgets.size() - 1);
    }

    NSView* Find(WidgetId widget, std::initializer_list<Kind> kinds) const {
        if (widget < 0 || static_cast<std::size_t>(widget) >= widgets.size()) {
            return nil;
        }
        const Widget& found = widgets[static_cast<std::size_t>(widget)];
        return std::find(kinds.begin(), kinds.end(), found.kind) != kinds.end() ? found.view : nil;
    }

    NSView* Find(WidgetId widget) const {
        return Find(widget, {Kind::Separator, Kind::Button, Kind::Banner, Kind::Label, Kind::CheckBox,
                             Kind::ProgressBar, Kind::Entry});
    }

    bool initialised = false;
    wizard::DialogTexts texts;
    wizard::WindowEvents* events = nullptr;
    ExtNSWindow* window = nil;
    FlippedNSView* content = nil;
    ExtNSWindowDelegate* windowDelegate = nil;
    NSImage* banner = nil;
    std::vector<Widget> widgets;
};

CocoaWindowSystem::CocoaWindowSystem() : impl_(std::make_unique<Impl>()) {}

CocoaWindowSystem::~CocoaWindowSystem() = default;

wizard::Flavor CocoaWindowSystem::GetFlavor() const { return wizard::Flavor::Cocoa; }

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
    NSApplication* application = [NSApplication sharedApplication];
    [application setDelegate:delegate];
    if ([application respondsToSelector:@selector(setActivationPolicy:)]) {
        [application setActivationPolicy:kActivationRegular];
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
                                                               styleMask:kTitledClosable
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
        [box setBoxType:static_cast<NSBoxType>(kSeparatorBox)];
        return box;
    });
}

int CocoaWindowSystem::ButtonWidthFor(const stdx::ustring& text) const {
    NSButton* button = [[NSButton alloc] initWithFrame:NSMakeRect(0, 0, 80, 30)];
    [button setTitle:MakeNSString(text)];
    [button setButtonType:static_cast<NSButtonType>(kMomentaryLightButton)];
    [button setBezelStyle:static_cast<NSBezelStyle>(kRoundedBezel)];
    const double width = [[button cell] cellSize].width;
    [button release];
    return static_cast<int>(std::ceil(width));
}

WidgetId CocoaWindowSystem::AddButton(const stdx::ustring& text, Rect frame, Command command) {
    return impl_->Add(frame, Kind::Button, [&] {
        ExtNSButton* button = [[ExtNSButton alloc] initWithFrameAndDlg:FrameOf(frame) dlg:impl_->events];
        [button setTitle:MakeNSString(text)];
        [button setButtonType:static_cast<NSButtonType>(kMomentaryLightButton)];
        [button setBezelStyle:static_cast<NSBezelStyle>(kRoundedBezel)];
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
        [view setImageScaling:static_cast<NSImageScaling>(kScaleProportionallyUpOrDown)];
        [view setImageAlignment:static_cast<NSImageAlignment>(kAlignCenter)];
        [view setImage:impl_->banner];
        return view;
    });
}

WidgetId CocoaWindowSystem::AddLabel(const stdx::ustring& text, Rect frame, bool wraps) {
    return impl_->Add(frame, Kind::Label, [&] {
        NSTextField* label = MakeTextField(frame);
        [label setEditable:NO];
        // A text field's bezel is a border of its own.
        [label setBezeled:NO];
        [label setBordered:NO];
        [label setDrawsBackground:NO];
        [[label cell] setWraps:wraps ? YES : NO];
        [label setStringValue:MakeNSString(text)];
        return label;
    });
}

WidgetId CocoaWindowSystem::AddCheckBox(const stdx::ustring& text, Rect frame, bool checked) {
    return impl_->Add(frame, Kind::CheckBox, [&] {
        NSButton* box = [[NSButton alloc] initWithFrame:FrameOf(frame)];
        [box setButtonType:static_cast<NSButtonType>(kSwitchButton)];
        [box setTitle:MakeNSString(text)];
        [box setState:checked ? kStateOn : 0];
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
        NSTextField* entry = MakeTextField(frame);
        [entry setEditable:YES];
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
    if ([found isKindOfClass:[NSControl class]]) {
        [static_cast<NSControl*>(found) setEnabled:enabled ? YES : NO];
    }
}

void CocoaWindowSystem::SetText(WidgetId widget, const stdx::ustring& text) {
    if (NSView* button = impl_->Find(widget, {Kind::Button, Kind::CheckBox})) {
        [static_cast<NSButton*>(button) setTitle:MakeNSString(text)];
    } else if (NSView* field = impl_->Find(widget, {Kind::Label, Kind::Entry})) {
        [static_cast<NSTextField*>(field) setStringValue:MakeNSString(text)];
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
    return box != nil && [static_cast<NSButton*>(box) state] == kStateOn;
}

void CocoaWindowSystem::SetDefaultButton(WidgetId widget) { (void)widget; }

int CocoaWindowSystem::MessageBox(const stdx::ustring& caption, const stdx::ustring& text, std::uint32_t style) {
    return impl_->initialised ? RunMessageBox(caption, text, style, impl_->texts) : wizard::kAnswerNone;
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
