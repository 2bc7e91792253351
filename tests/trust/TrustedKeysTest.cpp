// The trusted-keys files and the switch that requires signatures.
#include "TrustFixture.h"
#include "trust/Signing.h"
#include "trust/TrustedKeys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

namespace fs = std::filesystem;

// A variable of the test's own, so a ZQP8_REQUIRE_SIGNATURE set where the tests run never reaches
// them.
constexpr const char* kVariable = "ZQ_TEST_REQUIRE_SIGNATURE";

class TrustedKeysTest : public trusttest::TrustTest {
protected:
    // Unsets the variable a test may have set with setenv, so it cannot carry over into later
    // tests in the same process.
    void TearDown() override {
        unsetenv(kVariable);
        TrustTest::TearDown();
    }

    // Both files live in Root() and do not exist until a test writes them.
    trust::TrustLocations Locations() const {
        return {trusttest::PathText(Root() / "user-keys"), trusttest::PathText(Root() / "system-keys"), kVariable};
    }
};

// System file lines: 1 comment, 2 the .pub file's untrusted comment, 3 first, 4 blank, 5 second.
// User file lines: 1 junk, 2 third, 3 and 4 requirements, 5 a key with its first character cut.
TEST_F(TrustedKeysTest, KeysOfBothFilesAndTheLinesThatRequireSignatures) {
    const trust::PublicKey first = trust::GenerateSecretKey().Public();
    const trust::PublicKey second = trust::GenerateSecretKey().Public();
    const trust::PublicKey third = trust::GenerateSecretKey().Public();
    // A .pub file appended whole, a comment, blanks and spaces around a key.
    zqtest::WriteFile(Root() / "system-keys", "# vendors this site trusts\n" + trust::PublicKeyFile(first) +
                                                  "\n  " + trust::PublicKeyText(second) + " \r\n");
    zqtest::WriteFile(Root() / "user-keys", "not a key\n" + trust::PublicKeyText(third) + "\nrequire-signature\n" +
                                                "require-signature\n" + trust::PublicKeyText(first).substr(1));
    const trust::TrustSettings settings = trust::LoadTrustSettings(Locations());

    // System keys come before user keys; only the junk line and the cut key count as problems, not
    // the comment lines.
    ASSERT_EQ(settings.keys.size(), 3u);
    EXPECT_EQ(trust::PublicKeyText(settings.keys[0].key), trust::PublicKeyText(first));
    EXPECT_EQ(settings.keys[0].source, (Root() / "system-keys").string() + ":3");
    EXPECT_EQ(trust::PublicKeyText(settings.keys[1].key), trust::PublicKeyText(second));
    EXPECT_EQ(settings.keys[1].source, (Root() / "system-keys").string() + ":5");
    EXPECT_EQ(trust::PublicKeyText(settings.keys[2].key), trust::PublicKeyText(third));
    EXPECT_EQ(settings.keys[2].source, (Root() / "user-keys").string() + ":2");
    EXPECT_TRUE(settings.signaturesRequired);
    // Of the two requirement lines, the first one is named as the source.
    EXPECT_EQ(settings.requiredBy, (Root() / "user-keys").string() + ":3");
    EXPECT_EQ(settings.problems,
              (std::vector<std::string>{(Root() / "user-keys").string() + ":1: not a minisign public key",
                                        (Root() / "user-keys").string() + ":5: not a minisign public key"}));
    ASSERT_EQ(settings.WithId(third.id).size(), 1u);
    // WithId returns pointers into settings.keys, so they stay valid only as long as settings
    // does.
    EXPECT_EQ(settings.WithId(third.id)[0], &settings.keys[2]);
}

TEST_F(TrustedKeysTest, KeysThatClaimTheSameIdAreAllCandidates) {
    const trust::PublicKey first = trust::GenerateSecretKey().Public();
    trust::PublicKey impostor = trust::GenerateSecretKey().Public();
    // The impostor takes first's ID; both keys are kept, and WithId offers both, leaving the
    // choice to signature checks.
    impostor.id = first.id;
    zqtest::WriteFile(Root() / "system-keys", trust::PublicKeyText(first) + "\n" + trust::PublicKeyText(impostor));
    EXPECT_EQ(trust::LoadTrustSettings(Locations()).WithId(first.id).size(), 2u);
}

TEST_F(TrustedKeysTest, NoFilesTrustNothingAndRequireNothing) {
    const trust::TrustSettings settings = trust::LoadTrustSettings(Locations());
    EXPECT_TRUE(settings.keys.empty());
    EXPECT_FALSE(settings.signaturesRequired);
    EXPECT_TRUE(settings.problems.empty());
}

TEST_F(TrustedKeysTest, FilesThatCannotBeReadAreProblemsNotKeys) {
    fs::create_directory(Root() / "system-keys");
    // One byte over 1 MiB; a directory stands in for the system file, which is not a regular file.
    zqtest::WriteFile(Root() / "user-keys", std::string((1u << 20) + 1, '#'));
    const trust::TrustSettings settings = trust::LoadTrustSettings(Locations());
    EXPECT_TRUE(settings.keys.empty());
    // Problems come in the order the files are read: system first, then user.
    EXPECT_EQ(settings.problems, (std::vector<std::string>{(Root() / "system-keys").string() + ": not a regular file",
                                                           (Root() / "user-keys").string() + ": larger than 1 MiB"}));

    // Opened as a file, a FIFO would hold the program until something wrote to it.
    fs::remove(Root() / "user-keys");
    // The user file is replaced by a FIFO, which must be refused like the directory.
    ASSERT_EQ(mkfifo((Root() / "user-keys").c_str(), 0600), 0);
    EXPECT_EQ(trust::LoadTrustSettings(Locations()).problems,
              (std::vector<std::string>{(Root() / "system-keys").string() + ": not a regular file",
                                        (Root() / "user-keys").string() + ": not a regular file"}));
}

// Who could change a keys file, and whether its keys are used. Another user
// is a uid the test gives the file to (as root); the test itself is the
// running user.
struct KeysFileCase {
    // Also used as the instance's test name.
    const char* name;
    bool foreignOwner;
    // The permission bits given with chmod to the file actually made.
    unsigned mode;
    bool throughLink;  // the user's file is a link to the file so made
    const char* problem;  // after "FILE: keys not used: "; null: the keys are used
};

// The uid and gid the file is handed to; they must match the number in the expected problem texts.
constexpr std::uint32_t kOtherUser = 65534;

class KeysFileOwnershipTest : public TrustedKeysTest, public ::testing::WithParamInterface<KeysFileCase> {};

TEST_P(KeysFileOwnershipTest, OnlyKeysThatNobodyElseCouldHavePutThereAreUsed) {
    const KeysFileCase& c = GetParam();
    const trust::PublicKey key = trust::GenerateSecretKey().Public();
    // For link cases the file is made in another directory and user-keys points to it, so the
    // checks must look at the link's target.
    const fs::path made = c.throughLink ? Root() / "elsewhere" / "keys" : Root() / "user-keys";
    zqtest::WriteFile(made, trust::PublicKeyText(key) + "\nrequire-signature\nnot a key\n");
    if (c.throughLink) {
        fs::create_symlink(made, Root() / "user-keys");
    }
    ASSERT_EQ(chmod(made.c_str(), c.mode), 0);
    // chown fails for anyone but root, and then the case is skipped rather than failed.
    if (c.foreignOwner && chown(made.c_str(), kOtherUser, kOtherUser) != 0) {
        GTEST_SKIP() << "giving a file away needs root";
    }
    // Problems and sources name the user-keys path, even when it is a link.
    const std::string file = (Root() / "user-keys").string();

    const trust::TrustSettings settings = trust::LoadTrustSettings(Locations());

    EXPECT_TRUE(settings.signaturesRequired) << "a requirement counts wherever it stands";
    EXPECT_EQ(settings.requiredBy, file + ":2");
    if (c.problem == nullptr) {
        ASSERT_EQ(settings.keys.size(), 1u);
        EXPECT_EQ(trust::PublicKeyText(settings.keys[0].key), trust::PublicKeyText(key));
        EXPECT_EQ(settings.problems, std::vector<std::string>{file + ":3: not a minisign public key"});
        EXPECT_TRUE(settings.unsafeFiles.empty());
    } else {
        EXPECT_TRUE(settings.keys.empty());
        EXPECT_EQ(settings.problems, std::vector<std::string>{file + ": keys not used: " + c.problem});
        EXPECT_EQ(settings.unsafeFiles, std::vector<stdx::ustring>{trusttest::PathText(Root() / "user-keys")});
    }
}

// A link to your own file is accepted. A foreign owner with mode 0666 reports only the owner, so
// ownership is checked before the mode.
INSTANTIATE_TEST_SUITE_P(
    Files, KeysFileOwnershipTest,
    ::testing::Values(
        KeysFileCase{"Private", false, 0600, false, nullptr},
        KeysFileCase{"ReadableByAll", false, 0644, false, nullptr},
        KeysFileCase{"WritableByGroup", false, 0664, false,
                     "the file is writable by its group or by others (mode 0664)"},
        KeysFileCase{"WritableByOthers", false, 0602, false,
                     "the file is writable by its group or by others (mode 0602)"},
        KeysFileCase{"WritableByAll", false, 0666, false, "the file is writable by its group or by others (mode 0666)"},
        KeysFileCase{"OwnedByAnotherUser", true, 0644, false, "the file belongs to user 65534, neither you nor root"},
        KeysFileCase{"AnotherUsersAndWritableByAll", true, 0666, false,
                     "the file belongs to user 65534, neither you nor root"},
        KeysFileCase{"LinkToOurFile", false, 0644, true, nullptr},
        KeysFileCase{"LinkToAnotherUsersFile", true, 0644, true,
                     "the file belongs to user 65534, neither you nor root"},
        KeysFileCase{"LinkToAFileWritableByAll", false, 0666, true,
                     "the file is writable by its group or by others (mode 0666)"}),
    [](const ::testing::TestParamInfo<KeysFileCase>& c) { return std::string(c.param.name); });

TEST_F(TrustedKeysTest, TheVariableRequiresSignaturesUnlessEmptyOrZero) {
    // Only the empty value and "0" leave signatures optional; requiredBy then names the variable.
    const std::pair<const char*, bool> cases[] = {{"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const auto& [value, required] : cases) {
        setenv(kVariable, value, 1);
        const trust::TrustSettings settings = trust::LoadTrustSettings(Locations());
        EXPECT_EQ(settings.signaturesRequired, required) << '"' << value << '"';
        EXPECT_EQ(settings.requiredBy, required ? kVariable : "") << '"' << value << '"';
    }
    // A file cannot turn off what the variable turned on, nor the other way.
    setenv(kVariable, "0", 1);
    zqtest::WriteFile(Root() / "system-keys", "require-signature\n");
    EXPECT_TRUE(trust::LoadTrustSettings(Locations()).signaturesRequired);
}

TEST_F(TrustedKeysTest, DefaultsAreBelowHomeAndInEtc) {
    const trust::TrustLocations where = trust::DefaultTrustLocations();
    EXPECT_EQ(where.userFile, trusttest::PathText(Home() / ".Zq" / "zqlaunch" / "trusted-keys"));
    EXPECT_EQ(where.systemFile, trusttest::PathText("/etc/zqp8/trusted-keys"));
    EXPECT_STREQ(where.requireVariable, "ZQP8_REQUIRE_SIGNATURE");
}

}  // namespace
