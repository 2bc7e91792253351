/*
 * Reads the install command's two operands, kit then directory, and its flags into an
 * InstallOptions; when -L is given several times, the last one is used.
 */
#include "tool/InstallOptions.h"

#include "tool/Commands.h"

#include <vector>

namespace dpk {

InstallOptions TakeInstallOptions(const CommandLine& line) {
    const std::vector<std::string> operands = TakeOperands(line, 2, "install", "a kit and a directory");
    InstallOptions options;
    options.kit = operands[0];
    options.directory = operands[1];
    if (const auto language = line.Value("-L")) {
        options.language = stdx::nstring(language->c_str());
    }
    options.record = line.Has("--record");
    options.dryRun = line.Has("--dry-run");
    options.json = line.Has(kJsonOption.name);
    return options;
}

}  // namespace dpk
