#pragma once
// The program entry: prepares threading, reads the command line, chooses the
// interface language, and runs the installer dialog on the given window
// system. An interactive run ends with status 0 whatever happened: the user
// saw it. An unattended run (-S) tells a script how it ended.
#include "stdx/String.h"
#include "wizard/WindowSystem.h"

#include <cstdint>

namespace app {

// The exit statuses of an unattended run.
enum : int {
    kExitInstalled = 0,
    kExitFailed = 1,      // the installation failed and was rolled back
    kExitNotStarted = 2,  // the start-up failed: no kit, a refused kit, an unusable directory
    kExitCancelled = 3,   // cancelled (a stop signal, or Cancel) and rolled back
};

class CInstallerApp {
public:
    CInstallerApp(int argumentCount, char** arguments, wizard::WindowSystem& ui)
        : argc(argumentCount), argv(arguments), ui_(ui) {}

    // The exit status.
    int Run();

    int argc;
    char** argv;
    std::int32_t languageIndex = 0;
    stdx::ustring title;

private:
    wizard::WindowSystem& ui_;
};

// What a program's main does: builds the entry's record, runs it and returns
// its exit status.
int RunInstaller(int argc, char** argv, wizard::WindowSystem& ui);

}  // namespace app
