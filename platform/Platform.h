#pragma once
// The few facts in which the Linux deliverable (`setup`) and the macOS
// deliverable (`setup-macos`) differ below the user interface. Each program
// links exactly one implementation: PlatformLinux.cpp or PlatformMacos.mm.
#include "stdx/String.h"

#include <cstddef>

namespace platform {

// The directory for temporary files when TMPDIR names no usable directory:
// "/tmp" on Linux, "/var/tmp/" on macOS.
const char* DefaultTempDirectory();

// The full path of the running program, or empty when it cannot be had or
// is too long for the system's buffer (259 bytes on Linux, 4095 on macOS).
// Linux reads the link /proc/self/exe; macOS asks for the process's path.
stdx::nstring ProgramPath();

// Whether a program inside an application bundle (…/X.app/Contents/MacOS/)
// looks for its kit beside the bundle rather than beside itself.
bool KitBesideBundle();

// The name of the user's locale used to choose the interface language, or
// empty. Linux: the result of setting the locale from the environment. macOS:
// the current locale's identifier; LANG is set from it when empty.
stdx::nstring UserLocaleName();

// The program that opens a document with the user's preferred application.
const char* DocumentOpener();

// Makes the whole pages inside [start, start + bytes), memory that is about to
// be written from end to end, present at once instead of one page fault at a
// time, each of which costs about as much as ten system calls on a virtual
// machine. Linux does so where the kernel can (5.14 on); macOS leaves the pages
// to fault in as they are written. Contents are not changed and failure is not
// reported.
void PrefaultForWriting(void* start, std::size_t bytes);

}  // namespace platform
