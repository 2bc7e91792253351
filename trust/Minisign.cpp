/*
 * Reads and writes minisign public keys and signature files, and verifies signatures through
 * libsodium. Parsing splits the text into lines and checks each comment prefix. It then decodes
 * each base64 line to an exact byte count and splits off the two-letter algorithm tag, the key ID
 * and the key or signature; the writers lay the same bytes out again. Verification runs in two
 * steps, the global signature over the trusted comment and then the signature of the BLAKE2b
 * digest, each after InitialiseSodium.
 */
#include "trust/Minisign.h"

#include "trust/Encoding.h"

#include <sodium.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace trust {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kKeyAlgorithm = "Ed";
// Case tells the forms apart: "ED" marks a prehashed signature, while "Ed" marks both a public key
// and a legacy signature.
constexpr std::string_view kPrehashedAlgorithm = "ED";
constexpr std::string_view kLegacyAlgorithm = "Ed";

// Algorithm, key ID, key.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
// Algorithm, key ID, signature.
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// The lines of a text, each without its "\n" or "\r\n"; a final line break
// ends the last line rather than beginning an empty one.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // Empty text gives no lines; "a\r\n\nb" gives "a", "" and "b".
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        // With no further line break there is nothing to skip, so the rest of the text is consumed
        // whole.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

std::optional<std::string_view> After(std::string_view line, std::string_view prefix) {
    if (!line.starts_with(prefix)) {
        return std::nullopt;
    }
    return line.substr(prefix.size());
}

}  // namespace

std::string KeyIdText(const KeyId& id) {
    std::uint64_t number = 0;
    // The last byte is shifted in first and ends up most significant: bytes 01 00 00 00 00 00 00
    // 00 give 1 and the text "1".
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        number = number << 8 | *byte;
    }
    // Sixteen hex digits of a 64-bit number and the terminating zero.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%" PRIX64, number);
    return digits;
}

std::optional<PublicKey> ParsePublicKey(std::string_view text) {
    unsigned char bytes[kPublicKeyBytes];
    // FromBase64 accepts exactly 42 bytes, so a signature's 74-byte line or a truncated key is
    // refused before the tag is looked at.
    if (!detail::FromBase64(text, bytes, sizeof bytes) || !detail::HasTag(bytes, kKeyAlgorithm)) {
        return std::nullopt;
    }
    PublicKey key;
    // Layout: tag at 0, key ID at 2, key at 10.
    std::copy_n(bytes + 2, key.id.size(), key.id.begin());
    std::copy_n(bytes + 2 + key.id.size(), key.key.size(), key.key.begin());
    return key;
}

std::string PublicKeyText(const PublicKey& key) {
    unsigned char bytes[kPublicKeyBytes];
    std::copy(kKeyAlgorithm.begin(), kKeyAlgorithm.end(), bytes);
    std::copy(key.id.begin(), key.id.end(), bytes + 2);
    std::copy(key.key.begin(), key.key.end(), bytes + 2 + key.id.size());
    return detail::ToBase64(bytes, sizeof bytes);
}

std::string PublicKeyFile(const PublicKey& key) {
    return std::string(kUntrustedPrefix) + "minisign public key " + KeyIdText(key.id) + "\n" + PublicKeyText(key) +
           "\n";
}

std::optional<Signature> ParseSignatureFile(std::string_view text) {
    const std::vector<std::string_view> lines = Lines(text);
    // A fifth line refuses the file, even an empty one made by a second final line break.
    if (lines.size() != 4) {
        return std::nullopt;
    }
    const auto untrusted = After(lines[0], kUntrustedPrefix);
    const auto trusted = After(lines[2], kTrustedPrefix);
    unsigned char bytes[kSignatureBytes];
    Signature signature;
    // The comment limit is checked before any decoding; the two base64 lines must decode to
    // exactly 74 and 64 bytes.
    if (!untrusted || !trusted || trusted->size() > kMaxTrustedComment ||
        !detail::FromBase64(lines[1], bytes, sizeof bytes) ||
        !detail::FromBase64(lines[3], signature.globalSignature.data(), signature.globalSignature.size())) {
        return std::nullopt;
    }
    // "ED" is tried first; HasTag compares bytes exactly, so "ED" never matches the legacy tag.
    if (detail::HasTag(bytes, kPrehashedAlgorithm)) {
        signature.prehashed = true;
    } else if (detail::HasTag(bytes, kLegacyAlgorithm)) {
        signature.prehashed = false;
    } else {
        return std::nullopt;
    }
    std::copy_n(bytes + 2, signature.keyId.size(), signature.keyId.begin());
    std::copy_n(bytes + 2 + signature.keyId.size(), signature.signature.size(), signature.signature.begin());
    signature.untrustedComment = *untrusted;
    signature.trustedComment = *trusted;
    return signature;
}

std::string SignatureFile(const Signature& signature) {
    unsigned char bytes[kSignatureBytes];
    const std::string_view algorithm = signature.prehashed ? kPrehashedAlgorithm : kLegacyAlgorithm;
    std::copy(algorithm.begin(), algorithm.end(), bytes);
    std::copy(signature.keyId.begin(), signature.keyId.end(), bytes + 2);
    std::copy(signature.signature.begin(), signature.signature.end(), bytes + 2 + signature.keyId.size());
    return std::string(kUntrustedPrefix) + signature.untrustedComment + "\n" +
           detail::ToBase64(bytes, sizeof bytes) + "\n" + std::string(kTrustedPrefix) + signature.trustedComment +
           "\n" + detail::ToBase64(signature.globalSignature.data(), signature.globalSignature.size()) + "\n";
}

std::vector<unsigned char> GlobalSignatureMessage(const Signature& signature) {
    // The 64 signature bytes, then the comment's bytes, with no separator or terminator.
    std::vector<unsigned char> message(signature.signature.begin(), signature.signature.end());
    message.insert(message.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    return message;
}

bool VerifyTrustedComment(const PublicKey& key, const Signature& signature) {
    detail::InitialiseSodium();
    const std::vector<unsigned char> message = GlobalSignatureMessage(signature);
    // A key ID that differs returns false without running the Ed25519 check.
    return signature.keyId == key.id && crypto_sign_verify_detached(signature.globalSignature.data(), message.data(),
                                                                    message.size(), key.key.data()) == 0;
}

bool VerifyDigest(const PublicKey& key, const Signature& signature, const Blake2bDigest& digest) {
    detail::InitialiseSodium();
    // The 64-byte digest is itself the signed message; nothing of the kit is read here.
    return signature.prehashed && signature.keyId == key.id &&
           crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) ==
               0;
}

}  // namespace trust
