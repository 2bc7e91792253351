/*
 * Decides whether a kit may be used, from the .sha256 and .minisig files beside it. The
 * constructor reads both files at once and sets each state of the verdict. Whatever needs the
 * kit's bytes is left Pending, and a BackgroundHasher is started only in that case. The loader
 * reaches See and End through the witness that Witness returns, and End settles each Pending state
 * from the digests. Code ranks signature states above checksum states.
 */
#include "trust/KitCheck.h"

#include "kit/KitFormat.h"
#include "stdx/Convert.h"
#include "trust/TextFile.h"

namespace trust {
namespace {

// A checksum file is one line; a signature file four, the trusted comment
// at most kMaxTrustedComment bytes of them.
constexpr std::size_t kMaxChecksumFile = 4096;
// A trusted comment of kMaxTrustedComment (8173) bytes with its prefix makes a 8190-byte line; the
// rest of the 16384 holds the other three lines.
constexpr std::size_t kMaxSignatureFile = 16384;

// The kit's own file name, as the checksum line names it.
std::optional<std::string> FileName(const stdx::ustring& kitPath) {
    stdx::nstring narrow;
    if (!stdx::ToNarrowPath(kitPath, &narrow)) {
        return std::nullopt;
    }
    const std::string path(narrow.c_str(), narrow.size());
    // Only '/' separates: "dir/K" gives "K", and a path without one is returned whole.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Signature states are checked first, so an Untrusted signature with a checksum that Differs gives
// kUntrustedKey, not kit::kDamagedKit.
std::uint32_t KitVerdict::Code() const {
    switch (signature) {
    case SignatureState::Required:
        return kUnsignedKit;
    case SignatureState::Malformed:
    case SignatureState::Legacy:
    case SignatureState::Differs:
        return kBadSignature;
    case SignatureState::Untrusted:
        return kUntrustedKey;
    case SignatureState::Absent:
    case SignatureState::Pending:
    case SignatureState::Verified:
        break;
    }
    if (checksum == ChecksumState::Unreadable) {
        return kUnreadableChecksum;
    }
    // Absent, Pending and Matches give 0, so a Pending kit is not refused before its bytes are
    // seen.
    return checksum == ChecksumState::Malformed || checksum == ChecksumState::Differs ? kit::kDamagedKit : 0;
}

std::string KitVerdict::Signer() const {
    if (signature != SignatureState::Verified) {
        return {};
    }
    std::string shown = trustedComment;
    for (char& c : shown) {
        // Bytes 0x00 to 0x1F and 0x7F become spaces; bytes of 0x80 and above are kept, so UTF-8
        // text survives.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return shown;
}

stdx::ustring ChecksumPath(const stdx::ustring& kitPath) { return kitPath + u".sha256"; }
stdx::ustring SignaturePath(const stdx::ustring& kitPath) { return kitPath + u".minisig"; }

KitCheck::KitCheck(const stdx::ustring& kitPath, const TrustSettings& settings) {
    ReadChecksum(kitPath);
    ReadSignature(kitPath, settings);
    unsigned kinds = 0;
    if (verdict_.checksum == ChecksumState::Pending) {
        kinds |= kSha256;
    }
    if (verdict_.signature == SignatureState::Pending) {
        kinds |= kBlake2b;
    }
    // A kit already refused by either file is not hashed, and only the digests some Pending state
    // needs are asked for.
    if (kinds != 0 && verdict_.Code() == 0) {
        hasher_ = std::make_unique<BackgroundHasher>(kinds);
    }
}

KitCheck::~KitCheck() = default;

// KitCheck is its own witness through the private base; without a hasher there is nothing for See
// to feed.
kit::ReadWitness* KitCheck::Witness() { return hasher_ != nullptr ? this : nullptr; }

void KitCheck::ReadChecksum(const stdx::ustring& kitPath) {
    std::string text;
    // A TooLarge file counts as Malformed and so marks the kit damaged, while NotAFile or
    // Unreadable gives kUnreadableChecksum.
    switch (detail::ReadSmallFile(ChecksumPath(kitPath), kMaxChecksumFile, &text)) {
    case detail::FileRead::Absent:
        return;
    case detail::FileRead::NotAFile:
    case detail::FileRead::Unreadable:
        verdict_.checksum = ChecksumState::Unreadable;
        return;
    case detail::FileRead::TooLarge:
        verdict_.checksum = ChecksumState::Malformed;
        return;
    case detail::FileRead::Read:
        break;
    }
    const std::optional<std::string> name = FileName(kitPath);
    const std::optional<Sha256Digest> digest = name ? ParseChecksumFile(text, *name) : std::nullopt;
    if (!digest) {
        verdict_.checksum = ChecksumState::Malformed;
        return;
    }
    expected_ = *digest;
    verdict_.checksum = ChecksumState::Pending;
}

void KitCheck::ReadSignature(const stdx::ustring& kitPath, const TrustSettings& settings) {
    verdict_.requiredBy = settings.requiredBy;
    std::string text;
    switch (detail::ReadSmallFile(SignaturePath(kitPath), kMaxSignatureFile, &text)) {
    case detail::FileRead::Absent:
        verdict_.signature = settings.signaturesRequired ? SignatureState::Required : SignatureState::Absent;
        return;
    case detail::FileRead::NotAFile:
    case detail::FileRead::Unreadable:
    case detail::FileRead::TooLarge:
        verdict_.signature = SignatureState::Malformed;
        return;
    case detail::FileRead::Read:
        break;
    }
    signature_ = ParseSignatureFile(text);
    if (!signature_) {
        verdict_.signature = SignatureState::Malformed;
        return;
    }
    // Key ID and trusted comment are kept before the Legacy and trust checks, so a refused verdict
    // can still show them.
    verdict_.keyId = KeyIdText(signature_->keyId);
    verdict_.trustedComment = signature_->trustedComment;
    if (!signature_->prehashed) {
        verdict_.signature = SignatureState::Legacy;
        return;
    }
    // Several trusted keys may share one key ID; each one is tried.
    const std::vector<const TrustedKey*> trusted = settings.WithId(signature_->keyId);
    if (trusted.empty()) {
        verdict_.signature = SignatureState::Untrusted;
        return;
    }
    for (const TrustedKey* key : trusted) {
        // The trusted comment needs no byte of the kit: a key that did not
        // sign it is out at once.
        if (VerifyTrustedComment(key->key, *signature_)) {
            candidates_.push_back(*key);
        }
    }
    // Differs here means no trusted key signed the trusted comment, so the kit is refused before
    // it is read.
    verdict_.signature = candidates_.empty() ? SignatureState::Differs : SignatureState::Pending;
}

void KitCheck::See(const unsigned char* bytes, std::size_t count) { hasher_->Give(bytes, count); }

std::uint32_t KitCheck::End(bool whole) {
    const Digests digests = hasher_->Final();
    // When the read did not cover the whole kit, both states stay Pending and 0 is returned.
    if (!whole) {
        return 0;
    }
    if (verdict_.signature == SignatureState::Pending) {
        verdict_.signature = SignatureState::Differs;
        // The first candidate whose key verifies the digest decides, and its source goes into the
        // verdict; with none, Differs stands.
        for (const TrustedKey& candidate : candidates_) {
            if (VerifyDigest(candidate.key, *signature_, digests.blake2b)) {
                verdict_.signature = SignatureState::Verified;
                verdict_.keySource = candidate.source;
                break;
            }
        }
    }
    if (verdict_.checksum == ChecksumState::Pending) {
        verdict_.checksum = digests.sha256 == expected_ ? ChecksumState::Matches : ChecksumState::Differs;
    }
    return verdict_.Code();
}

}  // namespace trust
