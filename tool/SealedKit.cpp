/*
 * Packs a kit, then writes its checksum file and, with a key, its signature file beside it. One
 * callback both writes the kit's bytes and feeds the Hasher, so the digests are those of what
 * reached the disk. Every output is finished before any is committed. The result tells whether an
 * old signature was removed.
 */
#include "tool/SealedKit.h"


#include "stdx/Convert.h"
#include "trust/Checksum.h"
#include "trust/Digest.h"
#include "trust/KitCheck.h"
#include "trust/Minisign.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

namespace dpk {
namespace {

// The files beside the kit are named after it, as the installer looks for
// them; a kit name the locale cannot represent has no such names.
stdx::ustring KitPath(const std::string& kit) {
    stdx::ustring path;
    // A name that cannot be converted fails the pack before anything is written.
    if (!stdx::ToUtf16Path(stdx::nstring(kit.c_str(), kit.size()), &path)) {
        throw kit::PackError(kit + ": the name cannot be represented in the locale's encoding");
    }
    return path;
}

std::string Narrow(const stdx::ustring& path) {
    stdx::nstring narrow;
    stdx::ToNarrowPath(path, &narrow);
    return std::string(narrow.c_str(), narrow.size());
}

void WriteText(kit::OutputFile& file, const std::string& text) { file.Write(text.data(), text.size()); }

// false when there was none.
bool RemoveSignature(const std::string& path) {
    // A missing file (ENOENT) means there was no signature and gives false; any other failure
    // throws.
    if (::unlink(path.c_str()) == 0) {
        return true;
    }
    if (errno != ENOENT) {
        throw trust::SigningError("cannot remove " + path + ", the signature of the kit this one replaces: " +
                                  std::strerror(errno));
    }
    return false;
}

}  // namespace

bool WriteSealedKit(const kit::KitPlan& plan, const std::string& kit, int level, const trust::SecretKey* key,
                    const std::string& trustedComment) {
    const stdx::ustring kitPath = KitPath(kit);
    // Only the last component goes into the checksum line and the default comment.
    const std::string name = std::filesystem::path(kit).filename().string();

    // The digests are taken of the very bytes written, as they go out.
    kit::OutputFile packed(kit);
    // BLAKE2b is needed only for the signature, so an unsigned pack computes SHA-256 alone.
    trust::Hasher hasher(key != nullptr ? trust::kSha256 | trust::kBlake2b : trust::kSha256);
    kit::WriteKit(
        plan,
        [&](const unsigned char* bytes, std::size_t count) {
            packed.Write(bytes, count);
            hasher.Update(bytes, count);
        },
        level);
    const trust::Digests digests = hasher.Final();

    kit::OutputFile checksum(Narrow(trust::ChecksumPath(kitPath)));
    WriteText(checksum, trust::ChecksumLine(digests.sha256, name));
    std::optional<kit::OutputFile> signature;
    if (key != nullptr) {
        const std::string comment = trustedComment.empty() ? trust::DefaultTrustedComment(name) : trustedComment;
        signature.emplace(Narrow(trust::SignaturePath(kitPath)));
        WriteText(*signature, trust::SignatureFile(trust::Sign(*key, digests.blake2b, comment)));
    }

    // All files are finished before any is committed, so a failure here leaves the replaced files
    // as they were.
    packed.Finish();
    checksum.Finish();
    if (signature) {
        signature->Finish();
    }
    packed.Commit();
    checksum.Commit();
    if (signature) {
        signature->Commit();
        // The new signature has taken the old one's place, so there was nothing to remove.
        return false;
    }
    // Runs only after the unsigned kit is committed, since an old signature would not match it.
    return RemoveSignature(Narrow(trust::SignaturePath(kitPath)));
}

}  // namespace dpk
