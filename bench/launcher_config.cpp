// launcher_config: what the installer does with the launcher configuration
// in one run, and nothing else: read the known template directories at
// start-up, then record a new one in front of them after the installation.
// The files are those below HOME. Prints the number of directories read.
#include "launcher/TemplateLocations.h"

#include <clocale>
#include <cstdio>
#include <vector>

int main() {
    std::setlocale(LC_ALL, "");
    std::vector<stdx::ustring> locations;
    launcher::LoadTemplateLocations(locations, false);
    const std::size_t read = locations.size();
    locations.insert(locations.begin(), u"/bench/new-templates");
    try {
        launcher::RecordTemplateLocations(locations, false);
    } catch (int code) {
        std::fprintf(stderr, "launcher_config: the file could not be written (code %d)\n", code);
        return 1;
    }
    std::printf("%zu directories\n", read);
    return 0;
}
