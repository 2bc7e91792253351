#pragma once
// The installer's command line: an optional first word `usecwd`, then options
// beginning with '-' or '/': -S installs at once, -L<code> asks for a language
// and ends the scan. Nothing on the command line is ever reported as wrong.
#include "stdx/String.h"

#include <optional>

namespace app {

struct StartOptions {
    bool useCwd = false;
    bool startAtOnce = false;
    std::optional<stdx::nstring> requestedLanguage;  // possibly empty
    int firstOptionIndex = 1;
};

StartOptions ReadCommandLine(int argc, const char* const* argv);

}  // namespace app
