// Starts the window system as the program does and reports through the exit
// status whether a display could be opened: 0 yes, 3 no.
#include "gtk/GtkWindowSystem.h"

int main(int argc, char** argv) {
    gtkui::GtkWindowSystem ui;
    ui.EnableThreads();
    return ui.Initialise(&argc, &argv) ? 0 : 3;
}
