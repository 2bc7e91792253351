// Starts the window system as the program does and reports through the exit
// status whether a display could be opened: 0 yes, 3 no, after the one line
// the programs then write.
#include "gtk/GtkWindowSystem.h"
#include "wizard/InstallerDlg.h"

int main(int argc, char** argv) {
    gtkui::GtkWindowSystem ui;
    ui.EnableThreads();
    if (ui.Initialise(&argc, &argv)) {
        return 0;
    }
    wizard::ReportNoDisplay(argv[0]);
    return 3;
}
