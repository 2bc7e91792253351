#pragma once
// The password of an encrypted secret key, from the environment or the
// terminal.
#include <string>

namespace dpk {

// The environment variable that holds the password of an encrypted secret
// key, for scripts; without it the password is asked on the terminal.
inline constexpr const char* kPasswordVariable = "ZQP8_KEY_PASSWORD";
// The password from kPasswordVariable, or typed on the terminal without echo
// after `prompt` (twice when `confirm`). Throws std::runtime_error when there
// is neither, or the two typed differ.
std::string KeyPassword(const std::string& prompt, bool confirm);

}  // namespace dpk
