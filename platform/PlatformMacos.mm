#include "platform/Platform.h"

#import <Foundation/Foundation.h>

#include "cocoa/CocoaCompat.h"
#include "stdx/Convert.h"

#include <unistd.h>

#include <cstdlib>

namespace platform {

const char* DefaultTempDirectory() { return "/var/tmp/"; }

stdx::nstring ProgramPath() {
    char buffer[4096] = {};
    const int length = cocoaui::compat::ProcessPath(getpid(), buffer, sizeof buffer);
    if (length < 1) {
        return {};
    }
    return stdx::nstring(buffer, static_cast<std::size_t>(length));
}

bool KitBesideBundle() { return true; }

// Programs started from the Finder get no LANG; the text conversions follow
// the locale variables, so LANG is made to name the user's locale in UTF-8.
stdx::nstring UserLocaleName() {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    const char* identifier = [[[NSLocale currentLocale] localeIdentifier] UTF8String];
    const stdx::nstring name = identifier != nullptr ? stdx::nstring(identifier) : stdx::nstring();
    [pool release];
    const char* lang = std::getenv("LANG");
    if (!name.empty() && (lang == nullptr || *lang == '\0')) {
        setenv("LANG", (name + ".UTF-8").c_str(), 1);
        stdx::ReloadConversionLocale();
    }
    return name;
}

const char* DocumentOpener() { return "open"; }

void PrefaultForWriting(void*, std::size_t) {}

}  // namespace platform
