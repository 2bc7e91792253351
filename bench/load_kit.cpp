// load_kit KIT: what the installer does with its kit at start-up, and nothing
// else: inflate the kit into a temporary file in TMPDIR and read its product
// and file tables. The temporary file is left behind, as the installer leaves
// it, for the caller to remove outside the measured time.
// Exit status: 0 when the kit loaded, 1 when the loader refused it, 2 for a
// wrong command line.
#include "fs/FileSystem.h"
#include "kit/InstallData.h"
#include "kit/LZCompressor.h"
#include "stdx/Convert.h"

#include <clocale>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: load_kit KIT\n");
        return 2;
    }
    std::setlocale(LC_ALL, "");
    kit::InstallData<kit::LZCompressor, files::FileSystem> kitData;
    kitData.AllocateBuffer();
    const std::uint32_t code = kitData.Load(stdx::ToUtf16(argv[1]));
    if (code != 0) {
        std::fprintf(stderr, "load_kit: the loader refused %s with code %u\n", argv[1], code);
        return 1;
    }
    std::printf("%zu files, %zu products\n", kitData.files.size(), kitData.products.size());
    return 0;
}
