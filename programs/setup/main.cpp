// setup: the installer for Linux, with its GTK 2 user interface.
#include "app/InstallerApp.h"
#include "gtk/GtkWindowSystem.h"

int main(int argc, char** argv) {
    gtkui::GtkWindowSystem ui;
    return app::RunInstaller(argc, argv, ui);
}
