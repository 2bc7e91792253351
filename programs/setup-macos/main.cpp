// setup-macos: the installer for macOS, with its Cocoa user interface (built
// here against GNUstep).
#include "app/InstallerApp.h"
#include "cocoa/CocoaWindowSystem.h"

int main(int argc, char** argv) {
    cocoaui::CocoaWindowSystem ui;
    return app::RunInstaller(argc, argv, ui);
}
