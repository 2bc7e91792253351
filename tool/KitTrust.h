#pragma once
// dpk's side of kit checksums and signatures: the check by the files beside a
// kit while it loads, and what a refusal says.
#include "core/KitLoading.h"
#include "trust/KitCheck.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dpk {

using Kit = core::Kit;

// The kit checked by the files beside it and the trusted keys
// (trust/KitCheck.h) and, unless they refuse it at once, loaded into `data`
// with the check watching its bytes: 0, or the refusal code. `verdict` says
// what the check found.
std::uint32_t LoadChecked(Kit& data, const stdx::ustring& kitPath, kit::LoadProgress<files::FileSystem>* progress,
                          trust::KitVerdict* verdict);
// Why a kit was refused: the check's reason when the check refused it, else
// KitLoadFailure. `kit` is the kit as the command line named it.
std::string KitRefusal(std::uint32_t code, const trust::KitVerdict& verdict, const std::string& kit);
// The states of that check: "absent", "malformed", "unchecked" (the kit was
// refused before its bytes were seen), "matches", "differs"; for the
// signature also "required", "legacy", "untrusted" and "verified".
std::string ChecksumWord(trust::ChecksumState state);
std::string SignatureWord(trust::SignatureState state);
// "checksum: STATE (KIT.sha256)" and "signature: STATE (key ID, trusted in
// FILE:LINE); signed by SIGNER", as far as there is each.
std::vector<std::string> CheckLines(const trust::KitVerdict& verdict, const std::string& kit);

}  // namespace dpk
