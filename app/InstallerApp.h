#pragma once
// The program entry: prepares threading, reads the command line, chooses the
// interface language, and runs the installer dialog on the given window
// system. The exit status is 0 in every case.
#include "stdx/String.h"
#include "wizard/WindowSystem.h"

#include <cstdint>

namespace app {

class CInstallerApp {
public:
    CInstallerApp(int argumentCount, char** arguments, wizard::WindowSystem& ui)
        : argc(argumentCount), argv(arguments), ui_(ui) {}

    void Run();

    int argc;
    char** argv;
    std::int32_t languageIndex = 0;
    stdx::ustring title;

private:
    wizard::WindowSystem& ui_;
};

// What a program's main does: builds the entry's record, runs it, returns 0.
int RunInstaller(int argc, char** argv, wizard::WindowSystem& ui);

}  // namespace app
