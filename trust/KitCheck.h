#pragma once
// Whether a kit may be used, from the files that sit beside it: the checksum
// file KIT.sha256 (trust/Checksum.h) and the signature file KIT.minisig
// (trust/Minisign.h), checked against the trusted keys (trust/TrustedKeys.h).
//
// What the files alone decide is decided when the check is made, before the
// kit is read: a checksum file that is not one, a signature file that is not
// one, a signature by a key that is not trusted, or no signature where
// signatures are required. What needs the kit's bytes (the checksum, the
// signature of the digest) is checked on the very bytes the loader inflates,
// on a thread of its own, and decided before anything of the inflated kit is
// read. Without either file the kit is used as it is, unless signatures are
// required.
//
// A signature is verified when its trusted comment and the kit's digest were
// both signed by a trusted key with the signature's key ID.
#include "kit/ReadWitness.h"
#include "stdx/String.h"
#include "trust/Checksum.h"
#include "trust/Digest.h"
#include "trust/Minisign.h"
#include "trust/TrustedKeys.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trust {

// Refusal codes, numbered like the Windows error codes as the file layer's
// are. A checksum that differs, or a checksum file that is not one, makes the
// kit a damaged kit (kit::kDamagedKit).
enum : std::uint32_t {
    kBadSignature = 0x80096010u,  // the signature file is not one, or does not match
    kUntrustedKey = 0x800B0109u,  // signed by a key that is not trusted
    kUnsignedKit = 0x800B0100u,   // no signature where signatures are required
    kUnreadableChecksum = 1920,   // KIT.sha256 is there but cannot be read: nothing says the kit is damaged
};

enum class ChecksumState {
    Absent,      // no KIT.sha256
    Unreadable,  // something at KIT.sha256 that cannot be read as a file
    Malformed,   // not one line for the kit as sha256sum writes it
    Pending,     // to be compared with the kit's bytes
    Matches,
    Differs,
};

enum class SignatureState {
    Absent,     // no KIT.minisig, and none is required
    Required,   // no KIT.minisig, but signatures are required
    Malformed,  // not a minisign signature file, or unreadable
    Legacy,     // minisign's legacy form, which is not accepted
    Untrusted,  // no trusted key has its key ID
    Pending,    // to be checked against the kit's digest
    Verified,
    Differs,    // the trusted key did not make it: the kit or the signature was changed
};

struct KitVerdict {
    ChecksumState checksum = ChecksumState::Absent;
    SignatureState signature = SignatureState::Absent;
    std::string keyId;           // the signature's, in minisign's form, when there is one
    std::string trustedComment;  // of a signature that was read: who signed, once Verified
    std::string keySource;       // "FILE:LINE" of the trusted key that verified it
    std::string requiredBy;      // what requires signatures (TrustSettings::requiredBy)

    // 0, or the refusal code (signature states first, then the checksum).
    std::uint32_t Code() const;
    // The trusted comment of a verified signature for display: control
    // characters (minisign's default comment holds tabs) become spaces.
    // Empty unless Verified.
    std::string Signer() const;
};

// Where the files beside a kit are: the kit's path with ".sha256" and
// ".minisig" appended.
stdx::ustring ChecksumPath(const stdx::ustring& kitPath);
stdx::ustring SignaturePath(const stdx::ustring& kitPath);

class KitCheck final : private kit::ReadWitness {
public:
    KitCheck(const stdx::ustring& kitPath, const TrustSettings& settings);
    ~KitCheck() override;
    KitCheck(const KitCheck&) = delete;
    KitCheck& operator=(const KitCheck&) = delete;

    // The code with which the kit is refused so far, 0 while it is not.
    std::uint32_t Refusal() const { return verdict_.Code(); }
    // What must see the kit's bytes (kit::InstallData::Load), or nullptr when
    // nothing is checked on them.
    kit::ReadWitness* Witness();
    const KitVerdict& Verdict() const { return verdict_; }

private:
    void See(const unsigned char* bytes, std::size_t count) override;
    std::uint32_t End(bool whole) override;

    void ReadChecksum(const stdx::ustring& kitPath);
    void ReadSignature(const stdx::ustring& kitPath, const TrustSettings& settings);

    KitVerdict verdict_;
    Sha256Digest expected_{};
    std::optional<Signature> signature_;
    std::vector<TrustedKey> candidates_;
    std::unique_ptr<BackgroundHasher> hasher_;
};

}  // namespace trust
