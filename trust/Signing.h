#pragma once
// The kit maker's side of signatures: minisign secret keys (made here or by
// `minisign -G`, with a password or, as `minisign -G -W` makes them,
// without), prehashed signatures, and the files written beside a new kit.
// The installer programs never link this.
//
// A secret key file is a comment line and the base64 form of 158 bytes: "Ed",
// the key derivation ("Sc" for scrypt, two zero bytes for none), "B2", a
// 32-byte salt, the scrypt limits of operations and memory (8 bytes each,
// little-endian), then the 8-byte key ID, the 64-byte Ed25519 secret key and
// a 32-byte BLAKE2b checksum of "Ed", the key ID and the secret key. With a
// password these last 104 bytes are XORed with as many bytes derived from it
// by scrypt.
#include "trust/Digest.h"
#include "trust/Minisign.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace trust {

class SigningError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Cleared when it goes.
struct SecretKey {
    KeyId id{};
    std::array<unsigned char, 64> key{};  // libsodium's form: the seed, then the public key

    SecretKey() = default;
    SecretKey(const SecretKey& other) = default;
    SecretKey& operator=(const SecretKey& other) = default;
    ~SecretKey();

    PublicKey Public() const;
};

// A secret key file as read, before the password.
class SecretKeyFile {
public:
    // Throws SigningError when `text` is not a minisign secret key file.
    static SecretKeyFile Parse(std::string_view text);
    // The file at `path`; throws SigningError also when it cannot be read.
    static SecretKeyFile Read(const std::filesystem::path& path);
    ~SecretKeyFile();

    bool Encrypted() const;
    // The key, with `password` when the file is encrypted (else it is not
    // used). Throws SigningError for a wrong password, a damaged key, or a
    // key derivation that cannot have the memory the file asks for.
    SecretKey Open(std::string_view password) const;

private:
    SecretKeyFile() = default;
    std::array<unsigned char, 158> bytes_{};
};

SecretKey GenerateSecretKey();

// The work scrypt is given to derive a key from a password: minisign's
// limits (libsodium's "sensitive" ones, a gibibyte of memory) unless a test
// asks for less. A file keeps its limits, so that minisign and this program
// read it whatever they are.
struct KdfLimits {
    std::uint64_t operations = 33554432;
    std::uint64_t memory = 1073741824;
};

// The text of a secret key file: encrypted with `password` as `minisign -G`
// does (halving the limits while their memory cannot be had, as it does), or
// without encryption when `password` is null, as `minisign -G -W` writes it.
std::string SecretKeyFileText(const SecretKey& key, const std::string* password, const KdfLimits& limits = {});

// The prehashed ("ED") signature of the file whose BLAKE2b-512 digest is
// `digest`, with `trustedComment` (one line, at most kMaxTrustedComment
// bytes; throws SigningError otherwise).
Signature Sign(const SecretKey& key, const Blake2bDigest& digest, const std::string& trustedComment);

// The trusted comment minisign gives a signature when it is given none.
std::string DefaultTrustedComment(const std::string& fileName);

// Removes KIT.sha256 and KIT.minisig beside the kit at `kit`, which describe
// a kit about to be replaced: left beside the new one they would refuse it.
// Returns whether there was a signature. Throws SigningError.
bool RemoveSeal(const std::filesystem::path& kit);

// Writes KIT.sha256 beside the kit at `kit` and, given a key, KIT.minisig
// with `trustedComment` (DefaultTrustedComment when empty), each replacing
// the one before it in one step. Throws SigningError.
void SealKit(const std::filesystem::path& kit, const SecretKey* key, const std::string& trustedComment);

// Writes `text` to `path` in one step (files::FileReplacement: a fresh file
// beside it, renamed over it, links followed on its terms). A `shared` file
// has the permissions of the one it replaces, or those of any new file; any
// other belongs to the running user and is readable by them alone from the
// moment it exists. Throws SigningError naming the file and the reason.
void ReplaceFile(const std::filesystem::path& path, std::string_view text, bool shared);

}  // namespace trust
