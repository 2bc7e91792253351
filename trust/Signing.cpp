/*
 * Makes and opens minisign secret keys, signs digests, and writes or removes the .sha256 and
 * .minisig files beside a kit. A secret key file is a 158-byte block. Its key ID, secret key and
 * checksum may be XORed with a stream that scrypt derives from a password. SecretKeyFile keeps the
 * block as read, Open decrypts and checks a copy, and SecretKeyFileText builds and encrypts one.
 * SealKit hashes the kit once for every digest it needs, then writes the signature before the
 * checksum line.
 */
#include "trust/Signing.h"

#include "fs/FileReplacement.h"
#include "stdx/Convert.h"
#include "trust/Checksum.h"
#include "trust/KitCheck.h"
#include "trust/Encoding.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

namespace trust {
namespace {

namespace fs = std::filesystem;

// Offsets in the 158 bytes of a secret key file.
constexpr std::size_t kKdfAlgorithm = 2;
constexpr std::size_t kChecksumAlgorithm = 4;
constexpr std::size_t kSalt = 6;
constexpr std::size_t kOpsLimit = kSalt + crypto_pwhash_scryptsalsa208sha256_SALTBYTES;
constexpr std::size_t kMemLimit = kOpsLimit + 8;
constexpr std::size_t kKeyId = kMemLimit + 8;
constexpr std::size_t kSecret = kKeyId + 8;
constexpr std::size_t kKeyChecksum = kSecret + 64;
// The static_assert fixes the salt at 32 bytes: 6 + 32 gives kOpsLimit 38, kMemLimit 46, kKeyId
// 54, kSecret 62 and kKeyChecksum 126, and 126 + 32 = 158.
constexpr std::size_t kFileBytes = kKeyChecksum + 32;
// What the password's stream covers: key ID, secret key, checksum.
constexpr std::size_t kEncrypted = kFileBytes - kKeyId;
// With these offsets kEncrypted is 158 − 54 = 104: 8 key ID bytes, 64 secret key bytes and 32
// checksum bytes.
static_assert(kFileBytes == 158);

// Two zero bytes in the KDF field mark an unencrypted key.
constexpr unsigned char kNoKdf[2] = {0, 0};
static_assert(KdfLimits{}.operations == crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE &&
              KdfLimits{}.memory == crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE);

std::uint64_t LoadLittleEndian(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

void StoreLittleEndian(unsigned char* bytes, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// The BLAKE2b-256 checksum of "Ed", the key ID and the secret key, which
// tells a right password from a wrong one.
void KeyChecksum(const unsigned char* file, unsigned char* checksum) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 32);
    // Only the first two bytes, the "Ed" tag, are covered; the KDF fields and limits are not.
    crypto_generichash_update(&state, file, 2);
    crypto_generichash_update(&state, file + kKeyId, 8);
    crypto_generichash_update(&state, file + kSecret, 64);
    crypto_generichash_final(&state, checksum, 32);
}

// XORs the key ID, secret key and checksum with the stream scrypt derives
// from the password; false when scrypt cannot have the memory it is asked for.
bool ApplyPassword(unsigned char* file, std::string_view password) {
    std::array<unsigned char, kEncrypted> stream{};
    // The salt and limits come from the file itself, so SecretKeyFileText and Open derive the same
    // stream.
    if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(), password.size(),
                                           file + kSalt, LoadLittleEndian(file + kOpsLimit),
                                           static_cast<std::size_t>(LoadLittleEndian(file + kMemLimit))) != 0) {
        return false;
    }
    // XOR is its own inverse, so this one routine encrypts in SecretKeyFileText and decrypts in
    // Open; when scrypt fails, the bytes are left unchanged.
    for (std::size_t i = 0; i < kEncrypted; ++i) {
        file[kKeyId + i] ^= stream[i];
    }
    sodium_memzero(stream.data(), stream.size());
    return true;
}

// The public half stored in a secret key is the one its seed makes: a key
// file damaged where no checksum looks (an unencrypted one) is told apart.
bool Consistent(const SecretKey& key) {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> again{};
    // The first 32 bytes of the secret key are used as the seed. libsodium's 64-byte secret key is
    // the seed followed by the public key, so comparing all 64 bytes checks the stored public
    // half.
    crypto_sign_seed_keypair(publicKey, again.data(), key.key.data());
    const bool same = sodium_memcmp(again.data(), key.key.data(), again.size()) == 0;
    sodium_memzero(again.data(), again.size());
    return same;
}

stdx::ustring KitPath(const fs::path& kit) {
    stdx::ustring path;
    // Kit paths go through the UTF-16 form so that ChecksumPath and SignaturePath apply; a name
    // that cannot be converted is refused.
    if (!stdx::ToUtf16Path(stdx::nstring(kit.c_str()), &path)) {
        throw SigningError(kit.string() + ": the name cannot be represented in the locale's encoding");
    }
    return path;
}

// A path made from the kit's own, which the locale could represent.
fs::path NarrowPath(const stdx::ustring& path) {
    stdx::nstring narrow;
    stdx::ToNarrowPath(path, &narrow);
    return fs::path(std::string(narrow.c_str(), narrow.size()));
}

}  // namespace

SecretKey::~SecretKey() { sodium_memzero(key.data(), key.size()); }

PublicKey SecretKey::Public() const {
    PublicKey publicKey;
    publicKey.id = id;
    // The public half is derived from the 64-byte secret key, which is why GenerateSecretKey can
    // discard its own copy.
    crypto_sign_ed25519_sk_to_pk(publicKey.key.data(), key.data());
    return publicKey;
}

SecretKeyFile SecretKeyFile::Parse(std::string_view text) {
    detail::InitialiseSodium();
    // Only the prefix "untrusted comment:" is required on the first line. The second line ends at
    // the next line break or at the end of the text.
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos || !text.starts_with("untrusted comment:")) {
        throw SigningError("not a minisign secret key file: it does not begin with an untrusted comment line");
    }
    std::string_view line = text.substr(end + 1);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    SecretKeyFile file;
    if (!detail::FromBase64(line, file.bytes_.data(), file.bytes_.size())) {
        throw SigningError("not a minisign secret key file: its second line is not a secret key");
    }
    if (!detail::HasTag(file.bytes_.data(), "Ed") || !detail::HasTag(file.bytes_.data() + kChecksumAlgorithm, "B2")) {
        throw SigningError("the secret key is of a kind minisign does not make (not Ed25519 with BLAKE2b)");
    }
    // The KDF field must be "Sc" or two zero bytes, and anything else is refused here, so
    // Encrypted can test "Sc" alone.
    if (!detail::HasTag(file.bytes_.data() + kKdfAlgorithm, "Sc") &&
        std::memcmp(file.bytes_.data() + kKdfAlgorithm, kNoKdf, sizeof kNoKdf) != 0) {
        throw SigningError("the secret key is encrypted in a way minisign does not use (not scrypt)");
    }
    return file;
}

SecretKeyFile SecretKeyFile::Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A secret key file is two short lines; more is not one.
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Refused when reading failed, when all 4096 bytes were filled without reaching the end (a
    // file of 4096 bytes or more), or when nothing was read.
    if (in.bad() || (!in.eof() && in.gcount() == static_cast<std::streamsize>(text.size())) || in.gcount() == 0) {
        throw SigningError("cannot read the secret key " + path.string());
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    const SecretKeyFile file = Parse(text);
    sodium_memzero(text.data(), text.size());
    return file;
}

SecretKeyFile::~SecretKeyFile() { sodium_memzero(bytes_.data(), bytes_.size()); }

bool SecretKeyFile::Encrypted() const { return detail::HasTag(bytes_.data() + kKdfAlgorithm, "Sc"); }

SecretKey SecretKeyFile::Open(std::string_view password) const {
    // Decrypting a copy leaves bytes_ as read, so Open can be called again after a wrong password.
    std::array<unsigned char, kFileBytes> plain = bytes_;
    if (Encrypted()) {
        if (!ApplyPassword(plain.data(), password)) {
            throw SigningError("not enough memory to derive the key from the password");
        }
        unsigned char checksum[32];
        KeyChecksum(plain.data(), checksum);
        // A wrong password gives a different stream, so the decrypted checksum does not match;
        // sodium_memcmp takes the same time wherever the bytes differ.
        if (sodium_memcmp(checksum, plain.data() + kKeyChecksum, sizeof checksum) != 0) {
            sodium_memzero(plain.data(), plain.size());
            throw SigningError("wrong password for the secret key");
        }
    }
    SecretKey key;
    std::copy_n(plain.data() + kKeyId, key.id.size(), key.id.begin());
    std::copy_n(plain.data() + kSecret, key.key.size(), key.key.begin());
    sodium_memzero(plain.data(), plain.size());
    // Also run for unencrypted keys, whose checksum is never checked.
    if (!Consistent(key)) {
        throw SigningError("the secret key is damaged");
    }
    return key;
}

SecretKey GenerateSecretKey() {
    detail::InitialiseSodium();
    SecretKey key;
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    randombytes_buf(key.id.data(), key.id.size());
    // The public key is discarded; Public derives it again from key.key.
    crypto_sign_keypair(publicKey, key.key.data());
    return key;
}

std::string SecretKeyFileText(const SecretKey& key, const std::string* password, const KdfLimits& limits) {
    detail::InitialiseSodium();
    // Zero-filled, so an unencrypted file keeps two zero KDF bytes and a zero salt and zero
    // limits.
    std::array<unsigned char, kFileBytes> file{};
    std::memcpy(file.data(), "Ed", 2);
    std::memcpy(file.data() + kChecksumAlgorithm, "B2", 2);
    std::copy(key.id.begin(), key.id.end(), file.begin() + kKeyId);
    std::copy(key.key.begin(), key.key.end(), file.begin() + kSecret);
    // The checksum is computed over the plain key before encryption, which is what Open compares
    // after decrypting.
    KeyChecksum(file.data(), file.data() + kKeyChecksum);
    if (password != nullptr) {
        std::memcpy(file.data() + kKdfAlgorithm, "Sc", 2);
        randombytes_buf(file.data() + kSalt, crypto_pwhash_scryptsalsa208sha256_SALTBYTES);
        std::uint64_t operations = limits.operations;
        std::uint64_t memory = limits.memory;
        // Each failure halves both limits and retries with the same salt. A failed ApplyPassword
        // leaves the bytes untouched, so every try starts from the plain key. The limits finally
        // stored are the ones that worked, so Open can derive the same stream.
        for (;;) {
            StoreLittleEndian(file.data() + kOpsLimit, operations);
            StoreLittleEndian(file.data() + kMemLimit, memory);
            if (ApplyPassword(file.data(), *password)) {
                break;
            }
            operations /= 2;
            memory /= 2;
            // Gives up once either limit falls below libsodium's minimum, wiping the plain key
            // first.
            if (operations < crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_MIN ||
                memory < crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_MIN) {
                sodium_memzero(file.data(), file.size());
                throw SigningError("not enough memory to derive a key from the password");
            }
        }
    }
    const std::string comment = password != nullptr ? "minisign encrypted secret key" : "minisign secret key";
    std::string text = "untrusted comment: " + comment + "\n" + detail::ToBase64(file.data(), file.size()) + "\n";
    sodium_memzero(file.data(), file.size());
    return text;
}

Signature Sign(const SecretKey& key, const Blake2bDigest& digest, const std::string& trustedComment) {
    detail::InitialiseSodium();
    // A line break would split the trusted comment line and give more than four lines; the length
    // limit matches what ParseSignatureFile accepts.
    if (trustedComment.find_first_of("\r\n") != std::string::npos) {
        throw SigningError("the trusted comment must be one line");
    }
    if (trustedComment.size() > kMaxTrustedComment) {
        throw SigningError("the trusted comment is longer than " + std::to_string(kMaxTrustedComment) + " bytes");
    }
    Signature signature;
    signature.keyId = key.id;
    signature.untrustedComment = "signature from dpk secret key";
    signature.trustedComment = trustedComment;
    // The first signature covers the 64-byte digest; the global signature then covers that
    // signature followed by the comment.
    crypto_sign_detached(signature.signature.data(), nullptr, digest.data(), digest.size(), key.key.data());
    const std::vector<unsigned char> message = GlobalSignatureMessage(signature);
    crypto_sign_detached(signature.globalSignature.data(), nullptr, message.data(), message.size(),
                         key.key.data());
    return signature;
}

std::string DefaultTrustedComment(const std::string& fileName) {
    // Gives for example "timestamp:<seconds>\tfile:NAME\thashed"; Signer later shows the tabs as
    // spaces.
    return "timestamp:" + std::to_string(static_cast<long long>(std::time(nullptr))) + "\tfile:" + fileName +
           "\thashed";
}

void ReplaceFile(const fs::path& path, std::string_view text, bool shared) {
    files::FileReplacement file(files::InPlace::Never, shared ? files::Access::AsBefore : files::Access::OwnerOnly);
    // Open, Write and Commit run in order and stop at the first failure; the FileReplacement's
    // error number goes into the message.
    if (!file.Open(stdx::nstring(path.c_str())) || !file.Write(text.data(), text.size()) || !file.Commit()) {
        throw SigningError("cannot write " + path.string() + ": " + std::strerror(file.Error()));
    }
}

bool RemoveSeal(const fs::path& kit) {
    const auto remove = [](const stdx::ustring& file) {
        const fs::path path = NarrowPath(file);
        std::error_code error;
        // fs::remove returns false without an error when nothing is there, so a kit with no seal
        // is not an error.
        const bool removed = fs::remove(path, error);
        if (error) {
            throw SigningError("cannot remove " + path.string() + ": " + error.message());
        }
        return removed;
    };
    const stdx::ustring kitPath = KitPath(kit);
    // Both files are removed, but the result says only whether a signature file was there.
    remove(ChecksumPath(kitPath));
    return remove(SignaturePath(kitPath));
}

void SealKit(const fs::path& kit, const SecretKey* key, const std::string& trustedComment) {
    const stdx::ustring kitPath = KitPath(kit);
    Digests digests;
    // When signing, one read of the kit gives both digests; otherwise only SHA-256. A nonzero code
    // means the read failed.
    if (const std::uint32_t code = HashFile(kitPath, key != nullptr ? kSha256 | kBlake2b : kSha256, &digests)) {
        throw SigningError("cannot read " + kit.string() + " (code " + std::to_string(code) + ")");
    }
    const std::string name = kit.filename().string();
    // Without a key only the checksum file is written, and any signature file already there is
    // left as it is.
    if (key != nullptr) {
        const std::string comment = trustedComment.empty() ? DefaultTrustedComment(name) : trustedComment;
        ReplaceFile(NarrowPath(SignaturePath(kitPath)), SignatureFile(Sign(*key, digests.blake2b, comment)), true);
    }
    // The line names the kit by its bare file name, the same name that KitCheck's FileName passes
    // to ParseChecksumFile.
    ReplaceFile(NarrowPath(ChecksumPath(kitPath)), ChecksumLine(digests.sha256, name), true);
}

}  // namespace trust
