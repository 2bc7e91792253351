// Starts the window system as the program does and reports through the exit
// status how far it got: 0 a display was opened, 3 none was, and the window
// system then stayed away from AppKit (which would end the process itself).
#include "cocoa/CocoaWindowSystem.h"
#include "wizard/InstallerDlg.h"

int main(int argc, char** argv) {
    cocoaui::CocoaWindowSystem ui;
    ui.EnableThreads();
    if (ui.Initialise(&argc, &argv)) {
        return 0;
    }
    wizard::ReportNoDisplay(argv[0]);
    ui.CreateMainWindow(u"title", 500, 360, nullptr);
    ui.PumpEvents(0);
    return ui.MessageBox(u"caption", u"text", wizard::kStyleError) == wizard::kAnswerNone && !ui.HasMainWindow() ? 3 : 4;
}
