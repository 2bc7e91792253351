#pragma once
// What `dpk install` is asked to do, from its command line.
#include "stdx/String.h"
#include "tool/CommandLine.h"

#include <optional>
#include <string>

namespace dpk {

struct InstallOptions {
    std::string kit;
    std::string directory;
    std::optional<stdx::nstring> language;
    bool record = false;
    bool dryRun = false;
    bool json = false;
};

// Throws UsageError unless the line names a kit and a directory.
InstallOptions TakeInstallOptions(const CommandLine& line);

}  // namespace dpk
