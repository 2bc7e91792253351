// load_kit [--check] KIT: what the installer does with its kit at start-up,
// and nothing else: inflate the kit into a temporary file in TMPDIR and read
// its product and file tables. With --check the kit is first checked by the
// files beside it (KIT.sha256, KIT.minisig and the trusted keys below HOME),
// the check watching the inflation, as the installer checks it. The
// temporary file is left behind, as the installer leaves it, for the caller
// to remove outside the measured time.
// Exit status: 0 when the kit loaded, 1 when the loader or the check refused
// it, 2 for a wrong command line.
#include "fs/FileSystem.h"
#include "kit/InstallData.h"
#include "kit/LZCompressor.h"
#include "stdx/Convert.h"
#include "trust/KitCheck.h"
#include "trust/TrustedKeys.h"

#include <clocale>
#include <cstdio>
#include <memory>
#include <string_view>

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: load_kit [--check] KIT\n");
        return 2;
    }
    std::setlocale(LC_ALL, "");
    const char* kitFile = argv[argc - 1];
    const stdx::ustring kitPath = stdx::ToUtf16(kitFile);
    std::unique_ptr<trust::KitCheck> checked;
    if (check) {
        checked = std::make_unique<trust::KitCheck>(kitPath, trust::LoadTrustSettings());
        if (checked->Witness() == nullptr) {
            std::fprintf(stderr, "load_kit: nothing beside %s to check it by, or refused at once\n", kitFile);
            return 1;
        }
    }
    kit::InstallData<kit::LZCompressor, files::FileSystem> kitData;
    kitData.AllocateBuffer();
    const std::uint32_t code = kitData.Load(kitPath, nullptr, checked ? checked->Witness() : nullptr);
    if (code != 0) {
        std::fprintf(stderr, "load_kit: %s was refused with code %u\n", kitFile, code);
        return 1;
    }
    std::printf("%zu files, %zu products\n", kitData.files.size(), kitData.products.size());
    return 0;
}
