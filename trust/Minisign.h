#pragma once
// minisign's public keys and signature files, and the verification of a
// signature (Ed25519, through libsodium). A signature file is four lines:
//
//   untrusted comment: <anything; not covered by the signature>
//   <base64 of "ED", the 8-byte key ID and the 64-byte signature of the
//    file's BLAKE2b-512 digest>
//   trusted comment: <text covered by the global signature>
//   <base64 of the 64-byte global signature of the signature followed by
//    the trusted comment>
//
// A public key is the base64 form of "Ed", the key ID and the 32-byte key.
// Signatures in minisign's legacy form ("Ed": the file itself signed rather
// than its digest) are read but never verify here: checking them would need
// the whole kit in memory.
#include "trust/Digest.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trust {

using KeyId = std::array<unsigned char, 8>;
using Ed25519Signature = std::array<unsigned char, 64>;

struct PublicKey {
    KeyId id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    KeyId keyId{};
    Ed25519Signature signature{};
    std::string untrustedComment;  // after "untrusted comment: "
    std::string trustedComment;    // after "trusted comment: "
    Ed25519Signature globalSignature{};
};

// The longest trusted comment minisign reads back, in bytes: its line of at
// most 8192 bytes holds the "trusted comment: " prefix, the line break and a
// terminating zero besides.
inline constexpr std::size_t kMaxTrustedComment = 8192 - 17 - 2;

// The key ID as minisign shows it: the 8 bytes as a little-endian number in
// upper-case hexadecimal, without leading zeros, so that it reads as in the
// tool's own messages and key files.
std::string KeyIdText(const KeyId& id);

// The public key whose base64 form is `text` (the second line of a minisign
// .pub file, or its -P argument); nothing for any other text.
std::optional<PublicKey> ParsePublicKey(std::string_view text);
std::string PublicKeyText(const PublicKey& key);
// A whole .pub file as minisign writes it.
std::string PublicKeyFile(const PublicKey& key);

// The signature in the text of a .minisig file; nothing when it is not one.
// A line may end in "\r\n"; nothing may follow the fourth line.
std::optional<Signature> ParseSignatureFile(std::string_view text);
// The text of a .minisig file, each line ending in a line break. The
// comments must hold no line break.
std::string SignatureFile(const Signature& signature);

// What the global signature covers: the signature, then the trusted comment.
std::vector<unsigned char> GlobalSignatureMessage(const Signature& signature);

// Whether `key` made the global signature over the signature and the
// trusted comment.
bool VerifyTrustedComment(const PublicKey& key, const Signature& signature);

// Whether `key` made the (prehashed) signature of the file whose BLAKE2b-512
// digest is `digest`. Always false for a legacy signature.
bool VerifyDigest(const PublicKey& key, const Signature& signature, const Blake2bDigest& digest);

}  // namespace trust
