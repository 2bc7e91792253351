// The check of a kit by the files beside it, through the installer's own
// loader: what is refused before the kit is read, what is refused once its
// bytes have been seen, and that nothing of a refused kit stays behind.
#include "TrustFixture.h"
#include "kit/InstallData.h"
#include "kit/KitFormat.h"
#include "kit/LZCompressor.h"
#include "trust/KitCheck.h"
#include "trust/Signing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Kit = kit::InstallData<kit::LZCompressor, files::FileSystem>;
using trust::ChecksumState;
using trust::SignatureState;

// Public: the arrangements below reach into it.
class KitCheckTest : public trusttest::TrustTest {
public:
    // Each test starts with a newly made kit and no files beside it. It also trusts one generated
    // key, under the source label that the signer test reads back.
    void SetUp() override {
        TrustTest::SetUp();
        kit_ = MakeKit("zqp8.dpk");
        vendor_ = trust::GenerateSecretKey();
        // Only this key is trusted, so a kit signed with any other key is Untrusted.
        settings_.keys.push_back({vendor_.Public(), "test:1"});
    }

    // Checks and loads the kit as the programs do: the load only when the
    // files beside it let it be read.
    std::uint32_t CheckAndLoad(trust::KitVerdict* verdict) {
        trust::KitCheck check(trusttest::PathText(kit_), settings_);
        // A nonzero refusal means the files beside the kit refuse it before it is read. That code
        // is then the result, and no load happens.
        std::uint32_t code = check.Refusal();
        // This records whether the kit was read, which each arrangement's read field is compared
        // with.
        loaded_ = code == 0;
        if (loaded_) {
            Kit data;
            data.AllocateBuffer();
            // The witness lets the load check the bytes it reads against the checksum and
            // signature. A mismatch found there comes back as the load's code.
            code = data.Load(trusttest::PathText(kit_), nullptr, check.Witness());
            // The kit is unloaded whatever the load returned, so the check on leftover temporary
            // files covers refused kits too.
            data.Unload();
        }
        *verdict = check.Verdict();
        return code;
    }

    // A null key writes only the checksum file. A key writes the signature file as well, with
    // comment as its trusted comment, which is what Signer() later gives back.
    void Seal(const trust::SecretKey* key, const std::string& comment = "ACME Templates Ltd") {
        trust::SealKit(kit_, key, comment);
    }
    // Both files are named by adding a suffix to the kit's full name, in the same directory.
    fs::path ChecksumFile() const { return kit_.string() + ".sha256"; }
    fs::path SignatureFile() const { return kit_.string() + ".minisig"; }

    fs::path kit_;
    trust::SecretKey vendor_;
    trust::TrustSettings settings_;
    bool loaded_ = false;
};

// code is expected both from CheckAndLoad and from the verdict's own Code().
struct Arrangement {
    const char* what;
    std::function<void(KitCheckTest&)> arrange;
    bool read;  // whether the kit is read at all
    std::uint32_t code;
    ChecksumState checksum;
    SignatureState signature;
};

class ArrangementTest : public KitCheckTest, public ::testing::WithParamInterface<Arrangement> {};

TEST_P(ArrangementTest, KitIsUsedOrRefusedAsTheFilesBesideItSay) {
    const Arrangement& arrangement = GetParam();
    arrangement.arrange(*this);
    trust::KitVerdict verdict;
    const std::uint32_t code = CheckAndLoad(&verdict);
    EXPECT_EQ(code, arrangement.code);
    EXPECT_EQ(verdict.Code(), arrangement.code);
    EXPECT_EQ(loaded_, arrangement.read);
    EXPECT_EQ(verdict.checksum, arrangement.checksum);
    EXPECT_EQ(verdict.signature, arrangement.signature);
    // Only a verified signature names a signer, and the expected name is Seal's default comment.
    EXPECT_EQ(verdict.Signer(), arrangement.signature == SignatureState::Verified ? "ACME Templates Ltd" : "");
    // This is checked for every arrangement, including those the load refuses part-way through
    // reading.
    EXPECT_EQ(zqtest::LeftInTemp(Tmp()), std::vector<std::string>()) << "an inflated kit stayed behind";
}

// A kit made again with other contents, the files beside it left as they were.
void Remake(KitCheckTest& test) { test.kit_ = test.MakeKit("zqp8.dpk", "other contents\n"); }

// Trouble seen in the files themselves (untrusted, malformed, unreadable, unsigned where required)
// refuses the kit unread. A checksum or signature of other bytes is only found while reading.
// Where both differ, kBadSignature wins over kDamagedKit.
const Arrangement kArrangements[] = {
        Arrangement{"nothing beside", [](KitCheckTest&) {}, true, 0, ChecksumState::Absent,
                    SignatureState::Absent},
        Arrangement{"a checksum", [](KitCheckTest& test) { test.Seal(nullptr); }, true, 0, ChecksumState::Matches,
                    SignatureState::Absent},
        Arrangement{"a checksum of another kit",
                    [](KitCheckTest& test) {
                        test.Seal(nullptr);
                        // The kit's bytes change after sealing, so the checksum describes bytes
                        // that are no longer there.
                        Remake(test);
                    },
                    true, kit::kDamagedKit, ChecksumState::Differs, SignatureState::Absent},
        Arrangement{"a checksum file that is not one",
                    [](KitCheckTest& test) { zqtest::WriteFile(test.ChecksumFile(), "0123 zqp8.dpk\n"); }, false,
                    kit::kDamagedKit, ChecksumState::Malformed, SignatureState::Absent},
        Arrangement{"a directory for a checksum file",
                    [](KitCheckTest& test) { fs::create_directory(test.ChecksumFile()); }, false,
                    trust::kUnreadableChecksum, ChecksumState::Unreadable, SignatureState::Absent},
        Arrangement{"a FIFO for a checksum file",
                    [](KitCheckTest& test) { ASSERT_EQ(mkfifo(test.ChecksumFile().c_str(), 0600), 0); }, false,
                    trust::kUnreadableChecksum, ChecksumState::Unreadable, SignatureState::Absent},
        Arrangement{"a checksum file larger than any checksum line",
                    [](KitCheckTest& test) { zqtest::WriteFile(test.ChecksumFile(), std::string(8192, '0')); },
                    false, kit::kDamagedKit, ChecksumState::Malformed, SignatureState::Absent},
        Arrangement{"a checksum with CR LF and a byte order mark",
                    [](KitCheckTest& test) {
                        test.Seal(nullptr);
                        std::string line = zqtest::ReadFile(test.ChecksumFile());
                        // The last character Seal wrote is the line feed, so the carriage return
                        // goes just before it to make CR LF.
                        line.insert(line.size() - 1, "\r");
                        // This shows the lenient forms the parser accepts are also accepted when
                        // the check reads them from the checksum file.
                        zqtest::WriteFile(test.ChecksumFile(), "\xEF\xBB\xBF" + line);
                    },
                    true, 0, ChecksumState::Matches, SignatureState::Absent},
        Arrangement{"a signature of a trusted key", [](KitCheckTest& test) { test.Seal(&test.vendor_); }, true, 0,
                    ChecksumState::Matches, SignatureState::Verified},
        Arrangement{"a signature alone",
                    [](KitCheckTest& test) {
                        test.Seal(&test.vendor_);
                        // With the checksum file gone, only the signature decides, and the
                        // checksum stays Absent.
                        fs::remove(test.ChecksumFile());
                    },
                    true, 0, ChecksumState::Absent, SignatureState::Verified},
        Arrangement{"a signature where signatures are required",
                    [](KitCheckTest& test) {
                        test.Seal(&test.vendor_);
                        // The setting changes after sealing but before CheckAndLoad, since the
                        // arrangement runs first.
                        test.settings_.signaturesRequired = true;
                    },
                    true, 0, ChecksumState::Matches, SignatureState::Verified},
        Arrangement{"a signature of another kit",
                    [](KitCheckTest& test) {
                        test.Seal(&test.vendor_);
                        fs::remove(test.ChecksumFile());
                        // With no checksum, the signature alone must catch the changed bytes, and
                        // it does so only once the kit is read.
                        Remake(test);
                    },
                    true, trust::kBadSignature, ChecksumState::Absent, SignatureState::Differs},
        Arrangement{"a signature and a checksum of another kit",
                    [](KitCheckTest& test) {
                        test.Seal(&test.vendor_);
                        Remake(test);
                    },
                    true, trust::kBadSignature, ChecksumState::Differs, SignatureState::Differs},
        Arrangement{"a signature of a key that is not trusted",
                    [](KitCheckTest& test) {
                        const trust::SecretKey stranger = trust::GenerateSecretKey();
                        // This key is not in settings_.keys, so the kit is refused unread as
                        // Untrusted.
                        test.Seal(&stranger);
                    },
                    false, trust::kUntrustedKey, ChecksumState::Pending, SignatureState::Untrusted},
        Arrangement{"a key that claims a trusted key's ID",
                    [](KitCheckTest& test) {
                        trust::SecretKey impostor = trust::GenerateSecretKey();
                        impostor.id = test.vendor_.id;
                        // Copying the ID makes the lookup find the vendor's key, but the signature
                        // fails against it. The result is Differs, not Untrusted.
                        test.Seal(&impostor);
                    },
                    false, trust::kBadSignature, ChecksumState::Pending, SignatureState::Differs},
        Arrangement{"a trusted comment changed",
                    [](KitCheckTest& test) {
                        test.Seal(&test.vendor_);
                        std::string text = zqtest::ReadFile(test.SignatureFile());
                        // The replacement keeps the length, yet the change to the trusted comment
                        // is caught before the kit is read.
                        text.replace(text.find("ACME"), 4, "ACNE");
                        zqtest::WriteFile(test.SignatureFile(), text);
                    },
                    false, trust::kBadSignature, ChecksumState::Pending, SignatureState::Differs},
        Arrangement{"a signature file that is not one",
                    [](KitCheckTest& test) { zqtest::WriteFile(test.SignatureFile(), "signed, honestly\n"); }, false,
                    trust::kBadSignature, ChecksumState::Absent, SignatureState::Malformed},
        Arrangement{"a FIFO for a signature file",
                    [](KitCheckTest& test) { ASSERT_EQ(mkfifo(test.SignatureFile().c_str(), 0600), 0); }, false,
                    trust::kBadSignature, ChecksumState::Absent, SignatureState::Malformed},
        Arrangement{"no signature where signatures are required",
                    [](KitCheckTest& test) {
                        test.Seal(nullptr);
                        // A checksum alone does not satisfy the requirement, so the kit is refused
                        // unread as Required.
                        test.settings_.signaturesRequired = true;
                    },
                    false, trust::kUnsignedKit, ChecksumState::Pending, SignatureState::Required},
};

INSTANTIATE_TEST_SUITE_P(
    Files, ArrangementTest, ::testing::ValuesIn(kArrangements),
    [](const ::testing::TestParamInfo<Arrangement>& param) {
        std::string name;
        for (const char c : std::string(param.param.what)) {
            // Each character that is not a letter or digit becomes '_', since test names allow no
            // others. The cast keeps std::isalnum from getting a negative char.
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// The signature answers for the whole file: bytes after the end of the
// deflate stream, which the loader itself never needs, are seen too, and a
// kit that is no deflate stream at all is refused for its signature first.
TEST_F(KitCheckTest, SignatureCoversTheWholeFileAndComesFirst) {
    Seal(&vendor_);
    // Only the signature judges here, so both changes below must be caught by it.
    fs::remove(ChecksumFile());
    const std::string sound = zqtest::ReadFile(kit_);
    trust::KitVerdict verdict;
    // Appended bytes leave the stream intact but still break the signature. Prepended bytes ruin
    // the deflate stream, yet the refusal is for the signature, not for damage.
    for (const std::string& bytes : {sound + "appended", std::string("not deflate data") + sound}) {
        zqtest::WriteFile(kit_, bytes);
        EXPECT_EQ(CheckAndLoad(&verdict), trust::kBadSignature);
        EXPECT_EQ(verdict.signature, SignatureState::Differs);
    }
    zqtest::WriteFile(kit_, sound + "appended");
    // Once the kit with appended bytes is signed as it stands, it loads, so trailing bytes are
    // refused only when they are unsigned.
    Seal(&vendor_);
    EXPECT_EQ(CheckAndLoad(&verdict), 0u) << "a signed kit with bytes after its stream";
}

TEST_F(KitCheckTest, SignerIsTheTrustedCommentOnOneLine) {
    Seal(&vendor_, "timestamp:1700000000\tfile:zqp8.dpk\thashed\x7f");
    trust::KitVerdict verdict;
    ASSERT_EQ(CheckAndLoad(&verdict), 0u);
    // Each tab and the trailing DEL become a space, so the signer fits on one line.
    EXPECT_EQ(verdict.Signer(), "timestamp:1700000000 file:zqp8.dpk hashed ");
    // keySource is the label the key was trusted under in SetUp.
    EXPECT_EQ(verdict.keySource, "test:1");
    EXPECT_EQ(verdict.keyId, trust::KeyIdText(vendor_.id));
}

TEST_F(KitCheckTest, KitWithoutFilesBesideItNeedsNoWitness) {
    trust::KitCheck check(trusttest::PathText(kit_), settings_);
    // With no files beside it, the check gives no witness, and the load reads the kit unchecked.
    EXPECT_EQ(check.Witness(), nullptr);
    Seal(nullptr);
    trust::KitCheck checked(trusttest::PathText(kit_), settings_);
    // Once a checksum file exists, the check needs a witness to compare the bytes the load will
    // read.
    EXPECT_NE(checked.Witness(), nullptr);
}

// A kit about to be replaced loses the files that describe it.
TEST_F(KitCheckTest, RemovingTheSealRemovesBothFiles) {
    Seal(&vendor_);
    // The test expects true where a signature file was removed.
    EXPECT_TRUE(trust::RemoveSeal(kit_));
    EXPECT_FALSE(fs::exists(ChecksumFile()));
    EXPECT_FALSE(fs::exists(SignatureFile()));
    Seal(nullptr);
    // A checksum file alone is removed all the same, yet gives false.
    EXPECT_FALSE(trust::RemoveSeal(kit_));
    EXPECT_FALSE(fs::exists(ChecksumFile()));
    EXPECT_FALSE(trust::RemoveSeal(kit_));
    fs::create_directories(ChecksumFile() / "inside");
    // A checksum path that is a non-empty directory cannot be removed, and this throws rather than
    // returning false.
    EXPECT_THROW(trust::RemoveSeal(kit_), trust::SigningError);
}

}  // namespace
