// Prints where the installer would look for its kit when run from where this
// program lies: a test copies it into directories of chosen path lengths.
#include "stdx/Convert.h"
#include "wizard/KitLocation.h"

#include <cstdio>

int main() {
    std::printf("%s", stdx::ToNarrow(wizard::KitPath(false)).c_str());
    return 0;
}
