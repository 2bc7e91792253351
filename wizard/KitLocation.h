#pragma once
// Where the installer looks for its kit.
#include "stdx/String.h"

namespace wizard {

inline constexpr const char* kKitFileName = "zqp8.dpk";

// The directory that holds the kit for a program at `programPath`: the
// program's own directory, or, when `besideBundle` is set and the program sits
// in an application bundle (…/X.app/Contents/MacOS/…), the bundle's directory.
// Empty when the path names no directory.
stdx::nstring KitDirectory(const stdx::nstring& programPath, bool besideBundle);

// The kit's full path in UTF-16: the current directory with `useCwd`, else
// beside the running program. Empty when that directory cannot be had.
stdx::ustring KitPath(bool useCwd);

}  // namespace wizard
