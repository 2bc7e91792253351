#pragma once
// A kit opened for an installation: the files beside it (checksum,
// signature) and the trusted keys are asked first, and a kit they do not
// refuse at once is loaded with the check watching every byte it reads.
#include "fs/FileSystem.h"
#include "kit/InstallData.h"
#include "kit/LZCompressor.h"
#include "stdx/String.h"
#include "trust/KitCheck.h"
#include "trust/TrustedKeys.h"

#include <cstdint>

namespace core {

using Kit = kit::InstallData<kit::LZCompressor, files::FileSystem>;

// 0, or the code of the refusal (the check's or the loader's). `verdict`
// says what the check found, also when it refused.
std::uint32_t LoadCheckedKit(Kit& data, const stdx::ustring& kitPath, const trust::TrustSettings& settings,
                             kit::LoadProgress<files::FileSystem>* progress, trust::KitVerdict* verdict);

}  // namespace core
