#pragma once
// File times of the kit (100-nanosecond ticks since 1601-01-01 UTC) for the
// people who make kits: taken from the file system at full precision, shown
// and given on the command line as ISO 8601 dates in UTC.
#include "fs/FileSystem.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

// The file time of a POSIX time with nanoseconds (the sub-tick part dropped);
// nothing for a time before 1601 or beyond the 64-bit range.
std::optional<files::FileTime> FileTimeFromTimespec(const timespec& time);

// "YYYY-MM-DDTHH:MM:SS.fffffffZ", always with seven fraction digits.
std::string FormatFileTime(files::FileTime time);

// Reads "YYYY-MM-DDTHH:MM:SS", optionally followed by '.' and one to seven
// fraction digits, optionally followed by 'Z'; always UTC. Nothing for any
// other text or a date that does not exist.
std::optional<files::FileTime> ParseFileTime(std::string_view text);

}  // namespace kit
