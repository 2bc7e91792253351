#pragma once
// How a command ends: its exit status, and what it says on the standard
// error.
#include <string>

namespace dpk {

inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;     // the work could not be done, or the kit is damaged
inline constexpr int kUsageError = 2;  // the command line is wrong

// Writes "dpk: MESSAGE" to the standard error, each line of a message of
// several marked so, and returns `status`.
int Report(const std::string& message, int status);

}  // namespace dpk
