#pragma once
// What `dpk pack` writes: the kit, KIT.sha256 and, when it signs,
// KIT.minisig. Each is made fresh beside the file it replaces
// (kit::OutputFile), and none takes its place before all of them are on the
// disk, so a pack that fails (a full disk, a file that changed while it was
// packed) leaves the old kit, its checksum and its signature as they were,
// and a hard link to the old kit keeps the old kit.
#include "kit/KitWriter.h"
#include "trust/Signing.h"

#include <string>

namespace dpk {

// Packs `plan` into `kit` at `level` with its checksum and, given `key`, its
// signature with `trustedComment` (minisign's default when empty). Without
// a key, the signature of the kit replaced is removed once the new kit is
// in place, as it would refuse it: the result tells whether there was one.
// Throws kit::PackError or trust::SigningError.
bool WriteSealedKit(const kit::KitPlan& plan, const std::string& kit, int level, const trust::SecretKey* key,
                    const std::string& trustedComment);

}  // namespace dpk
