// minisign's formats against the minisign tool itself: its signatures verify
// here, signatures made here verify with it, and the secret keys go both ways,
// with and without a password.
#include "TrustFixture.h"
#include "trust/Minisign.h"
#include "trust/Signing.h"
#include "trust/Encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using trusttest::Outcome;
namespace fs = std::filesystem;

class MinisignTest : public trusttest::TrustTest {
protected:
    // Every test signs or verifies this one file, kit.dpk in Root(); its bytes matter only through
    // their digest.
    void SetUp() override {
        TrustTest::SetUp();
        file_ = Root() / "kit.dpk";
        zqtest::WriteFile(file_, "the signed bytes\n");
    }

    // Throws instead of returning an empty optional, so a test that cannot read a signature stops
    // with the file's name rather than failing later on a dereference.
    trust::Signature ReadSignature(const fs::path& file) {
        const std::optional<trust::Signature> signature = trust::ParseSignatureFile(zqtest::ReadFile(file));
        if (!signature) {
            throw std::runtime_error(file.string() + " is not read as a signature file");
        }
        return *signature;
    }

    // `minisign -S` of the file with a trusted comment.
    fs::path SignWithTool(const trusttest::ToolKeys& keys, const std::string& input, const std::string& comment,
                          bool legacy = false) {
        // Each call writes to the same path, so a second call in one test replaces the first
        // signature.
        const fs::path signature = Root() / "tool.minisig";
        std::vector<std::string> command = {"minisign", "-S", "-s", keys.secretFile.string(), "-m",
                                            file_.string(), "-x", signature.string(), "-t", comment};
        // -l makes the tool write a legacy signature, which the legacy test then parses with
        // prehashed false.
        if (legacy) {
            command.push_back("-l");
        }
        // input is the tool's standard input: empty for a key without a password, otherwise the
        // password and a line break.
        const Outcome signed_ = Run(command, input);
        if (signed_.status != 0) {
            throw std::runtime_error("minisign -S failed: " + signed_.err);
        }
        return signature;
    }

    // Returns the outcome rather than throwing, because tests check the status themselves: 0 for a
    // good signature, 1 once the file has changed.
    Outcome VerifyWithTool(const fs::path& publicFile, const fs::path& signature) {
        return Run({"minisign", "-V", "-p", publicFile.string(), "-m", file_.string(), "-x", signature.string()});
    }

    fs::path file_;
};

TEST_F(MinisignTest, SignatureOfTheToolVerifiesHereAndNothingChangedDoes) {
    const trusttest::ToolKeys keys = MinisignKeys("vendor");
    const trust::Signature signature = ReadSignature(SignWithTool(keys, "", "ACME Templates Ltd"));
    // The tool's signatures are prehashed, so they are checked against the file's BLAKE2b digest
    // and not against its bytes.
    const trust::Blake2bDigest digest = trusttest::DigestsOf(file_).blake2b;

    EXPECT_TRUE(signature.prehashed);
    EXPECT_EQ(signature.keyId, keys.publicKey.id);
    EXPECT_EQ(signature.trustedComment, "ACME Templates Ltd");
    EXPECT_TRUE(trust::VerifyTrustedComment(keys.publicKey, signature));
    EXPECT_TRUE(trust::VerifyDigest(keys.publicKey, signature, digest));

    trust::Blake2bDigest otherDigest = digest;
    // One flipped bit in one byte of the digest must be enough to make verification fail.
    otherDigest[17] ^= 1;
    EXPECT_FALSE(trust::VerifyDigest(keys.publicKey, signature, otherDigest));
    trust::Signature otherComment = signature;
    // A single added full stop in the trusted comment must break its global signature.
    otherComment.trustedComment = "ACME Templates Ltd.";
    EXPECT_FALSE(trust::VerifyTrustedComment(keys.publicKey, otherComment));
    const trusttest::ToolKeys stranger = MinisignKeys("stranger");
    trust::PublicKey sameIdOtherKey = stranger.publicKey;
    // Another key's bytes under the vendor's ID must fail both checks, so a match of IDs alone
    // never verifies.
    sameIdOtherKey.id = keys.publicKey.id;
    EXPECT_FALSE(trust::VerifyTrustedComment(sameIdOtherKey, signature));
    EXPECT_FALSE(trust::VerifyDigest(sameIdOtherKey, signature, digest));
    // With its own ID the stranger's key fails as well; the message marks this as the case where
    // the IDs differ.
    EXPECT_FALSE(trust::VerifyDigest(stranger.publicKey, signature, digest)) << "another key ID";
}

TEST_F(MinisignTest, SignatureMadeHereVerifiesWithTheTool) {
    const trust::SecretKey key = trust::GenerateSecretKey();
    // The tabs in this comment must come back unchanged in the tool's "Trusted comment:" output.
    const trust::Signature signature =
        trust::Sign(key, trusttest::DigestsOf(file_).blake2b, "timestamp:1\tfile:kit.dpk\thashed");
    zqtest::WriteFile(Root() / "made.minisig", trust::SignatureFile(signature));
    zqtest::WriteFile(Root() / "made.pub", trust::PublicKeyFile(key.Public()));

    const Outcome verified = VerifyWithTool(Root() / "made.pub", Root() / "made.minisig");
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.out.find("Trusted comment: timestamp:1\tfile:kit.dpk\thashed\n"), std::string::npos)
        << verified.out;
    EXPECT_EQ(ReadSignature(Root() / "made.minisig").trustedComment, signature.trustedComment);

    // Rewriting the file after signing makes the tool report a bad signature with status 1.
    zqtest::WriteFile(file_, "the signed bytes, changed\n");
    EXPECT_EQ(VerifyWithTool(Root() / "made.pub", Root() / "made.minisig").status, 1);
}

// `what` names each instance through the name generator below; `password` chooses an encrypted
// key.
struct KeyCase {
    const char* what;
    bool password;
};

class SecretKeyTest : public MinisignTest, public ::testing::WithParamInterface<KeyCase> {
protected:
    // Open is given this password even for an unencrypted file, and the tests expect it to succeed
    // there as well.
    const std::string password_ = "correct horse";
};

TEST_P(SecretKeyTest, KeyOfTheToolSignsHere) {
    // A null password makes the tool write an unencrypted key.
    const trusttest::ToolKeys keys = MinisignKeys("vendor", GetParam().password ? &password_ : nullptr);
    const trust::SecretKeyFile file = trust::SecretKeyFile::Parse(zqtest::ReadFile(keys.secretFile));
    EXPECT_EQ(file.Encrypted(), GetParam().password);

    const trust::SecretKey key = file.Open(password_);
    // The opened key must carry the tool's ID and give the same public key bytes, or the tool
    // would not verify signatures made with it.
    EXPECT_EQ(key.id, keys.publicKey.id);
    EXPECT_EQ(key.Public().key, keys.publicKey.key);
    zqtest::WriteFile(Root() / "made.minisig",
                      trust::SignatureFile(trust::Sign(key, trusttest::DigestsOf(file_).blake2b, "made here")));
    const Outcome verified = VerifyWithTool(keys.publicFile, Root() / "made.minisig");
    EXPECT_EQ(verified.status, 0) << verified.err;
}

// Written with libsodium's interactive limits rather than minisign's, which
// take a gibibyte and seconds each time; the limits travel in the file.
TEST_P(SecretKeyTest, KeyWrittenHereSignsInTheTool) {
    const trust::SecretKey key = trust::GenerateSecretKey();
    zqtest::WriteFile(Root() / "made.key", trust::SecretKeyFileText(key, GetParam().password ? &password_ : nullptr,
                                                                    {524288, 16777216}));
    zqtest::WriteFile(Root() / "made.pub", trust::PublicKeyFile(key.Public()));
    // Built by hand, so SignWithTool uses the files written here exactly as if the tool had made
    // them.
    const trusttest::ToolKeys keys{Root() / "made.key", Root() / "made.pub", key.Public()};

    // For an encrypted key the tool reads the password as one line on standard input.
    const fs::path signature = SignWithTool(keys, GetParam().password ? password_ + "\n" : "", "by the tool");
    EXPECT_EQ(VerifyWithTool(Root() / "made.pub", signature).status, 0);
    EXPECT_TRUE(trust::VerifyDigest(key.Public(), ReadSignature(signature), trusttest::DigestsOf(file_).blake2b));

    // And the file reads back here as the same key.
    const trust::SecretKeyFile file = trust::SecretKeyFile::Parse(zqtest::ReadFile(Root() / "made.key"));
    EXPECT_EQ(file.Encrypted(), GetParam().password);
    EXPECT_EQ(file.Open(password_).key, key.key);
    if (GetParam().password) {
        // A wrong password must throw SigningError rather than yield some other key.
        EXPECT_THROW(file.Open("wrong horse"), trust::SigningError);
    }
}

// The generator names each instance after `what`, giving, for example,
// Passwords/SecretKeyTest.KeyOfTheToolSignsHere/with.
INSTANTIATE_TEST_SUITE_P(Passwords, SecretKeyTest,
                         ::testing::Values(KeyCase{"without", false}, KeyCase{"with", true}),
                         [](const ::testing::TestParamInfo<KeyCase>& param) { return param.param.what; });

// An unencrypted key has no checksum that minisign fills in: a damaged one
// is told by its public half, which its seed no longer makes.
TEST_F(MinisignTest, DamagedOrForeignSecretKeysAreRefused) {
    const trusttest::ToolKeys keys = MinisignKeys("vendor");
    const std::string text = zqtest::ReadFile(keys.secretFile);
    // The key's base64 is the second line of the file, found the same way ReadPublicKeyFile finds
    // a public key.
    const std::size_t start = text.find('\n') + 1;
    const std::string encoded = text.substr(start, text.find('\n', start) - start);
    unsigned char bytes[158];
    // ASSERT, because a failed decode leaves bytes unset and every check after it meaningless.
    ASSERT_TRUE(trust::detail::FromBase64(encoded, bytes, sizeof bytes));
    constexpr std::size_t kPublicHalf = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 32;
    // Flips bit 0x10 of the byte five past kPublicHalf, then re-encodes under the unchanged first
    // line, so exactly one bit differs from the tool's file.
    bytes[kPublicHalf + 5] ^= 0x10;
    const std::string damaged = text.substr(0, start) + trust::detail::ToBase64(bytes, sizeof bytes) + "\n";

    // The key is unencrypted, so it opens with an empty password.
    EXPECT_NO_THROW(trust::SecretKeyFile::Parse(text).Open(""));
    EXPECT_THROW(trust::SecretKeyFile::Parse(damaged).Open(""), trust::SigningError);
    // A file with no key line, and a public key file, are both refused at Parse, before any Open.
    EXPECT_THROW(trust::SecretKeyFile::Parse("no comment line\n"), trust::SigningError);
    EXPECT_THROW(trust::SecretKeyFile::Parse(zqtest::ReadFile(keys.publicFile)), trust::SigningError);
}

TEST_F(MinisignTest, LegacySignaturesAreReadButNeverVerify) {
    const trusttest::ToolKeys keys = MinisignKeys("vendor");
    const trust::Signature signature = ReadSignature(SignWithTool(keys, "", "legacy", true));
    EXPECT_FALSE(signature.prehashed);
    // The trusted comment still verifies, since it has its own signature; the digest check fails
    // because the signature is not prehashed.
    EXPECT_TRUE(trust::VerifyTrustedComment(keys.publicKey, signature));
    EXPECT_FALSE(trust::VerifyDigest(keys.publicKey, signature, trusttest::DigestsOf(file_).blake2b));
}

TEST_F(MinisignTest, OnlyFourLinesInMinisignsFormAreASignatureFile) {
    const trusttest::ToolKeys keys = MinisignKeys("vendor");
    const std::string good = zqtest::ReadFile(SignWithTool(keys, "", "comment"));
    std::vector<std::string> lines;
    // Splits on '\n' and relies on the tool's file ending with a line break, which makes the last
    // find land on it and yields exactly four lines.
    for (std::size_t at = 0; at < good.size();) {
        const std::size_t end = good.find('\n', at);
        lines.push_back(good.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 4u);
    // join puts `end` after every part, the last one included, so join(lines, "\n") rebuilds the
    // tool's text exactly.
    const auto join = [](const std::vector<std::string>& parts, const std::string& end) {
        std::string text;
        for (const std::string& part : parts) {
            text += part + end;
        }
        return text;
    };
    std::string otherAlgorithm = lines[1];
    otherAlgorithm[0] = 'Q';  // the first base64 character holds most of the "E"
    // Each case spoils one thing about the good file and leaves everything else as the tool wrote
    // it.
    const std::pair<const char*, std::string> refused[] = {
        {"three lines", join({lines[0], lines[1], lines[2]}, "\n")},
        {"five lines", good + "extra\n"},
        {"no untrusted comment prefix", join({"comment: x", lines[1], lines[2], lines[3]}, "\n")},
        {"no trusted comment prefix", join({lines[0], lines[1], "comment: x", lines[3]}, "\n")},
        {"a signature line cut short", join({lines[0], lines[1].substr(4), lines[2], lines[3]}, "\n")},
        {"a global signature cut short", join({lines[0], lines[1], lines[2], lines[3].substr(4)}, "\n")},
        {"not base64", join({lines[0], "!" + lines[1].substr(1), lines[2], lines[3]}, "\n")},
        {"another algorithm", join({lines[0], otherAlgorithm, lines[2], lines[3]}, "\n")},
        {"a trusted comment too long",
         join({lines[0], lines[1], "trusted comment: " + std::string(trust::kMaxTrustedComment + 1, 'x'), lines[3]},
              "\n")},
    };
    for (const auto& [what, text] : refused) {
        EXPECT_FALSE(trust::ParseSignatureFile(text)) << what;
    }
    // CRLF line ends are accepted as well.
    EXPECT_TRUE(trust::ParseSignatureFile(join(lines, "\r\n"))) << "line ends of another system";
    // A file whose last line has no line break is still a signature file.
    EXPECT_TRUE(trust::ParseSignatureFile(good.substr(0, good.size() - 1))) << "no final line break";
}

TEST_F(MinisignTest, PublicKeysAndKeyIdsAreMinisigns) {
    const trusttest::ToolKeys keys = MinisignKeys("vendor");
    const std::string file = zqtest::ReadFile(keys.publicFile);
    // The file written here must match the tool's byte for byte.
    EXPECT_EQ(trust::PublicKeyFile(keys.publicKey), file);
    // rfind(prefix, 0) == 0 checks that the file begins with the prefix, which must carry
    // KeyIdText of the ID.
    EXPECT_EQ(file.rfind("untrusted comment: minisign public key " + trust::KeyIdText(keys.publicKey.id) + "\n", 0),
              0u);
    // One extra character, or four fewer, must each make the key text unreadable.
    EXPECT_FALSE(trust::ParsePublicKey(trust::PublicKeyText(keys.publicKey) + "A"));
    EXPECT_FALSE(trust::ParsePublicKey(trust::PublicKeyText(keys.publicKey).substr(4)));
}

// One key in sixteen has an ID whose top digit is zero; minisign leaves it out.
TEST(KeyIdTextTest, ReadsAsMinisignPrintsIt) {
    // Each text is the eight bytes read from last to first as hexadecimal, with leading zero
    // digits dropped: 0x01 as the last byte prints as "1", not "01".
    const struct {
        trust::KeyId id;
        const char* text;
    } cases[] = {
        {{0x36, 0xE6, 0x77, 0x01, 0x21, 0x89, 0x43, 0xF1}, "F14389210177E636"},
        {{0x36, 0xE6, 0x77, 0x01, 0x21, 0x89, 0x43, 0x01}, "14389210177E636"},
        {{0x36, 0xE6, 0x77, 0x01, 0x21, 0x89, 0x43, 0x00}, "4389210177E636"},
        {{0x0A, 0, 0, 0, 0, 0, 0, 0}, "A"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trust::KeyIdText(c.id), c.text);
    }
}

}  // namespace
