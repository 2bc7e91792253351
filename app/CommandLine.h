#pragma once
// The installer's command line: an optional first word `usecwd`, then options
// beginning with '-' or '/': -S installs at once, -D<dir> names the template
// directory, -L<code> asks for a language and ends the scan. "--help" and
// "--version" are words of their own. Nothing else on the command line is
// ever reported as wrong.
#include "stdx/String.h"

#include <optional>

namespace app {

struct StartOptions {
    bool useCwd = false;
    bool startAtOnce = false;
    bool help = false;
    bool version = false;
    std::optional<stdx::nstring> directory;          // -D, as given (possibly empty)
    std::optional<stdx::nstring> requestedLanguage;  // possibly empty
    int firstOptionIndex = 1;
};

StartOptions ReadCommandLine(int argc, const char* const* argv);

}  // namespace app
