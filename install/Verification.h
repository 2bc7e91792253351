#pragma once
// Whether a template directory holds a kit: every kit file there as a
// regular file with the kit's bytes, and at least as new as the kit's copy,
// so that an installation would leave every one of them alone.
#include "fs/FileSystem.h"
#include "kit/InstallData.h"
#include "kit/LZCompressor.h"
#include "stdx/String.h"

#include <cstdint>
#include <vector>

namespace install {

struct VerifiedFile {
    enum class State {
        Identical,  // the kit's bytes, as new as the kit's copy or newer
        Older,      // the kit's bytes, but older: an installation would write it again
        Different,  // other bytes, or something other than a regular file (or a link to one)
        Missing,
    };
    State state = State::Identical;
    stdx::ustring path;  // relative to the template directory, '/'-separated
};

// Compares the files of the loaded kit (its copy buffer allocated) with the
// template directory `targetDir` (ending in '/'). A link at a kit file's
// name counts as the file it leads to, as the installation leaves such a
// link alone when that file is as new as the kit's. A name the kit holds
// twice is compared once, with its last entry, the one an installation
// installs. Appends one entry per name, in the kit's order. Returns 0, or the
// code of what could not be read (a status, an installed file, the kit's
// data) with the entries before it.
std::uint32_t VerifyInstalled(kit::InstallData<kit::LZCompressor, files::FileSystem>& kitData,
                              const stdx::ustring& targetDir, std::vector<VerifiedFile>* verified);

}  // namespace install
