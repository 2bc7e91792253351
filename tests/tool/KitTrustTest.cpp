// dpk with checksums and signatures, run as a real program: the files pack
// writes beside a kit, signing with keys from dpk keygen and from minisign
// both ways, passwords from the environment and the terminal, and the one
// line with which install and list refuse a kit.
#include "TrustFixture.h"
#include "trust/Signing.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using trusttest::Outcome;
namespace fs = std::filesystem;

// A kit of a template and a description, as a vendor packs it. Public, so
// that the table of refusals can arrange its files through it.
class DpkTrustTest : public trusttest::TrustTest {
public:
    // Runs the base fixture's setup first, then lays out the two source files that every pack in
    // this file needs: the template that Installed() looks for, and the description page that the
    // --product option in Pack() points at.
    void SetUp() override {
        TrustTest::SetUp();
        zqtest::WriteFile(Source() / "forms" / "invoice.tmpl", "invoice\n");
        zqtest::WriteFile(Source() / "readme" / "description.html", "<html></html>\n");
    }

    fs::path Source() const { return Root() / "source"; }
    fs::path KitPath() const { return Root() / "dist" / "zqp8.dpk"; }
    std::string Kit() const { return KitPath().string(); }
    fs::path Target() const { return Root() / "templates"; }
    fs::path UserKeys() const { return Home() / ".Zq" / "zqlaunch" / "trusted-keys"; }

    // Takes the arguments by value so that the program path can be put in front without touching
    // the caller's vector; the arguments then reach Run with no input text and the given
    // NAME=VALUE settings.
    Outcome Dpk(std::vector<std::string> arguments, const std::vector<std::string>& environment = {}) {
        arguments.insert(arguments.begin(), ZQ_DPK_PROGRAM);
        return Run(arguments, {}, environment);
    }
    Outcome Pack(const std::vector<std::string>& options = {}, const std::vector<std::string>& environment = {}) {
        // The kit goes into a dist subdirectory, which is made here because pack is not relied on
        // to make the output's parent.
        fs::create_directories(KitPath().parent_path());
        std::vector<std::string> arguments = {"pack", Source().string(), "-o", Kit(), "--product",
                                              "en:Templates:ACME:readme/description.html"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return Dpk(arguments, environment);
    }
    // Install() passes the kit and Target() with language en and nothing more, so each test
    // chooses the trust behaviour only through the environment and the keys files it lays out.
    Outcome Install(const std::vector<std::string>& environment = {}) {
        return Dpk({"install", Kit(), Target().string(), "-L", "en"}, environment);
    }
    void Trust(const fs::path& publicFile) {
        fs::create_directories(UserKeys().parent_path());
        zqtest::WriteFile(UserKeys(), zqtest::ReadFile(publicFile));
    }
    // The keys dpk keygen makes, without a password.
    trusttest::ToolKeys DpkKeys(const std::string& name) {
        // The first ToolKeys only names the two files; once keygen has written them, the returned
        // value carries the public key read back from its file.
        const trusttest::ToolKeys keys{Root() / (name + ".key"), Root() / (name + ".pub"), {}};
        const Outcome made = Dpk({"keygen", keys.secretFile.string(), keys.publicFile.string(), "--no-password"});
        // Throws rather than asserting, because gtest's ASSERT macros can only be used in
        // functions that return void.
        if (made.status != 0) {
            throw std::runtime_error("dpk keygen failed: " + made.err);
        }
        return {keys.secretFile, keys.publicFile, trusttest::ReadPublicKeyFile(keys.publicFile)};
    }
    Outcome MinisignVerify(const fs::path& publicFile) {
        return Run({"minisign", "-V", "-p", publicFile.string(), "-m", Kit()});
    }
    bool Installed() const { return fs::exists(Target() / "forms" / "invoice.tmpl"); }
    // Each top-level field of a JSON document in canonical JSON (keys
    // sorted), as Python's own parser reads it.
    std::map<std::string, std::string> JsonFields(const std::string& document) {
        // Each line that the script prints is read as NAME=VALUE and split at its first '='; a
        // last line with no newline after it is not collected.
        const Outcome read = Run({ZQ_PYTHON, ZQ_JSON_FIELDS}, document);
        EXPECT_EQ(read.status, 0) << read.err << document;
        std::map<std::string, std::string> fields;
        for (std::size_t start = 0, end = read.out.find('\n'); end != std::string::npos;
             start = end + 1, end = read.out.find('\n', start)) {
            const std::string line = read.out.substr(start, end - start);
            fields[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        }
        return fields;
    }
};

TEST_F(DpkTrustTest, PackWritesTheChecksumThatSha256sumChecks) {
    const Outcome packed = Pack();
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_NE(packed.out.find("wrote its SHA-256 checksum to " + Kit() + ".sha256\n"), std::string::npos)
        << packed.out;
    // Packing without --sign leaves no signature file next to the kit.
    EXPECT_FALSE(fs::exists(Kit() + ".minisig"));
    const Outcome checked = Run({"sh", "-c", "cd \"$0\" && sha256sum -c --strict zqp8.dpk.sha256",
                                 KitPath().parent_path().string()});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(Dpk({"list", Kit()}).status, 0);
    const Outcome installed = Install();
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_TRUE(Installed());
}

TEST_F(DpkTrustTest, KitSignedByDpkVerifiesWithMinisignAndInDpk) {
    const trusttest::ToolKeys keys = DpkKeys("vendor");
    // Masking with perms::all drops the set-id and sticky bits, so the comparison checks exactly
    // 0600.
    EXPECT_EQ(fs::status(keys.secretFile).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const Outcome packed = Pack({"--sign", keys.secretFile.string(), "--trusted-comment", "ACME Templates Ltd"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_NE(packed.out.find("signed it with key " + trust::KeyIdText(keys.publicKey.id) + " into " + Kit() +
                              ".minisig\n"),
              std::string::npos)
        << packed.out;

    const Outcome verified = MinisignVerify(keys.publicFile);
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.out.find("Trusted comment: ACME Templates Ltd\n"), std::string::npos) << verified.out;

    Trust(keys.publicFile);
    // With ZQP8_REQUIRE_SIGNATURE set, the install succeeds only because the kit carries a
    // signature from the key that Trust just made trusted.
    const Outcome installed = Install({"ZQP8_REQUIRE_SIGNATURE=1"});
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_TRUE(Installed());
}

TEST_F(DpkTrustTest, KitSignedByMinisignVerifiesInDpk) {
    const trusttest::ToolKeys keys = MinisignKeys("vendor");
    ASSERT_EQ(Pack().status, 0);
    const Outcome signed_ = Run({"minisign", "-S", "-s", keys.secretFile.string(), "-m", Kit(), "-t", "ACME"});
    ASSERT_EQ(signed_.status, 0) << signed_.err;
    Trust(keys.publicFile);

    const Outcome listed = Dpk({"list", Kit()}, {"ZQP8_REQUIRE_SIGNATURE=1"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("Verdict: sound"), std::string::npos) << listed.out;
    const Outcome installed = Install({"ZQP8_REQUIRE_SIGNATURE=1"});
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_TRUE(Installed());
}

TEST_F(DpkTrustTest, LinesOfTheTrustedKeysThatAreNoKeysAreWarnedAbout) {
    const trusttest::ToolKeys keys = MinisignKeys("vendor");
    ASSERT_EQ(Pack().status, 0);
    ASSERT_EQ(Run({"minisign", "-S", "-s", keys.secretFile.string(), "-m", Kit(), "-t", "ACME"}).status, 0);
    Trust(keys.publicFile);
    zqtest::WriteFile(UserKeys(), zqtest::ReadFile(UserKeys()) + "RWQ-not-a-key\n");

    // The key on the lines before still counts: a signed kit is required.
    const Outcome listed = Dpk({"list", Kit()}, {"ZQP8_REQUIRE_SIGNATURE=1"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "dpk: warning: " + UserKeys().string() + ":3: not a minisign public key\n");
    EXPECT_NE(listed.out.find("Verdict: sound"), std::string::npos) << listed.out;
}

// The checksum line as a Windows editor saves it: a byte order mark first
// and CR LF at the end.
TEST_F(DpkTrustTest, ChecksumSavedWithWindowsLineEndsMatchesTheIntactKit) {
    ASSERT_EQ(Pack().status, 0);
    const std::string checksum = Kit() + ".sha256";
    std::string line = zqtest::ReadFile(checksum);
    // Puts a CR in front of the final newline, which assumes the checksum file ends in '\n'.
    line.insert(line.size() - 1, "\r");
    zqtest::WriteFile(checksum, "\xEF\xBB\xBF" + line);

    const Outcome listed = Dpk({"list", "--json", Kit()});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // kit_check is compared as canonical text with its keys sorted, and the signature shows as
    // absent because this kit was never signed.
    EXPECT_EQ(JsonFields(listed.out)["kit_check"], "{\"checksum\": \"matches\", \"signature\": \"absent\"}");
    const Outcome installed = Install();
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_TRUE(Installed());
    const Outcome verified = Dpk({"verify", Kit(), Target().string()});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_TRUE(verified.out.starts_with("checksum: matches (" + checksum + ")\n")) << verified.out;
}

// A trusted-keys file that another user owns and anybody may write holds the
// key of whoever signed the kit: that is no reason to trust the kit.
TEST_F(DpkTrustTest, KeysThatOthersCouldHavePutThereAreNotUsed) {
    const trusttest::ToolKeys keys = DpkKeys("stranger");
    ASSERT_EQ(Pack({"--sign", keys.secretFile.string()}).status, 0);
    Trust(keys.publicFile);
    // The mode is changed first, while the file still belongs to the test; giving it to uid 65534
    // needs privilege, so without it the test is skipped rather than failed.
    ASSERT_EQ(chmod(UserKeys().c_str(), 0666), 0);
    if (chown(UserKeys().c_str(), 65534, 65534) != 0) {
        GTEST_SKIP() << "giving a file away needs root";
    }

    const Outcome refused = Install();
    EXPECT_EQ(refused.status, 1);
    // Two lines are expected: the warning explaining why the keys file is ignored, and then the
    // refusal, because with no usable keys the signing key is not trusted.
    EXPECT_EQ(refused.err, "dpk: warning: " + UserKeys().string() +
                               ": keys not used: the file belongs to user 65534, neither you nor root\n"
                               "dpk: " + Kit() + ": signed with key " + trust::KeyIdText(keys.publicKey.id) +
                               ", which is not a trusted key (add its public key to " + UserKeys().string() +
                               " or /etc/zqp8/trusted-keys)\n");
    EXPECT_FALSE(Installed());

    // Once the file belongs to the test again, the mode 0666 is the only remaining reason to
    // ignore it; only the first stderr line is compared because the untrusted-key refusal follows
    // it as before.
    ASSERT_EQ(chown(UserKeys().c_str(), getuid(), getgid()), 0);
    const Outcome stillRefused = Install();
    EXPECT_EQ(stillRefused.status, 1);
    EXPECT_EQ(stillRefused.err.substr(0, stillRefused.err.find('\n')),
              "dpk: warning: " + UserKeys().string() +
                  ": keys not used: the file is writable by its group or by others (mode 0666)");
    EXPECT_FALSE(Installed());

    // With group and others no longer able to write, the keys are used, and the install produces
    // no warning at all.
    ASSERT_EQ(chmod(UserKeys().c_str(), 0644), 0);
    const Outcome installed = Install();
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(installed.err, "");
    EXPECT_TRUE(Installed());
}

// The same keys file, owned in turn by an ordinary user, by root and by a
// third user, read by dpk run as that ordinary user (a uid of its own, as
// setpriv gives it) and as root: each uses only its own file and root's.
TEST_F(DpkTrustTest, KeysFileOfTheRunningUserOrOfRootIsUsed) {
    // Two uids that the test gives no account; setpriv runs dpk under kUser, and kThirdUser only
    // ever owns the keys file.
    constexpr unsigned kUser = 64123;
    constexpr unsigned kThirdUser = 64124;
    if (geteuid() != 0) {
        GTEST_SKIP() << "running dpk as another user needs root";
    }
    const trusttest::ToolKeys keys = DpkKeys("vendor");
    ASSERT_EQ(Pack({"--sign", keys.secretFile.string()}).status, 0);
    Trust(keys.publicFile);
    // The user reaches the kit and the keys, and inflates into a temporary
    // directory of its own.
    fs::permissions(Root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // The other uid inflates kits into Tmp(), so Tmp() is opened to everyone, and the sticky bit
    // keeps each user from removing the others' entries there.
    fs::permissions(Tmp(), fs::perms::all | fs::perms::sticky_bit);
    const std::vector<std::string> asUser = {"setpriv", "--reuid=" + std::to_string(kUser),
                                             "--regid=" + std::to_string(kUser), "--clear-groups", ZQ_DPK_PROGRAM, "list",
                                             Kit()};
    const struct {
        unsigned owner;
        bool usedByTheUser;
        bool usedByRoot;
    } cases[] = {{kUser, true, false}, {0, true, true}, {kThirdUser, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner);
        // Owner and group are both set to the case's number; only the owner is named in the
        // warning below.
        ASSERT_EQ(chown(UserKeys().c_str(), c.owner, c.owner), 0);
        const std::string notUsed = "dpk: warning: " + UserKeys().string() + ": keys not used: the file belongs to user " +
                                    std::to_string(c.owner) + ", neither you nor root\n";

        const Outcome byTheUser = Run(asUser);
        EXPECT_EQ(byTheUser.status, c.usedByTheUser ? 0 : 1) << byTheUser.err;
        // The warning opens stderr exactly when that run ignored the file.
        EXPECT_EQ(byTheUser.err.starts_with(notUsed), !c.usedByTheUser) << byTheUser.err;
        const Outcome byRoot = Dpk({"list", Kit()});
        EXPECT_EQ(byRoot.status, c.usedByRoot ? 0 : 1) << byRoot.err;
        EXPECT_EQ(byRoot.err.starts_with(notUsed), !c.usedByRoot) << byRoot.err;
    }
}

// What changes a signed kit, its signature or the trust in its key, and the
// line each gives. Both commands refuse before reading the kit's tables.
struct Refusal {
    const char* what;
    std::function<void(DpkTrustTest&, const trusttest::ToolKeys&)> arrange;
    std::vector<std::string> environment;
    // After "dpk: KIT: "; KIT stands for the kit's path, KEY for the key ID,
    // HOME for the home directory.
    std::string reason;
};

class RefusalTest : public DpkTrustTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, InstallAndListRefuseWithOneLine) {
    const Refusal& refusal = GetParam();
    const trusttest::ToolKeys keys = DpkKeys("vendor");
    ASSERT_EQ(Pack({"--sign", keys.secretFile.string()}).status, 0);
    Trust(keys.publicFile);
    // Each arrange step starts from a sound, signed and trusted kit and breaks exactly one thing,
    // so the reason given is the one for that change alone.
    refusal.arrange(*this, keys);
    std::string reason = refusal.reason;
    const std::pair<std::string, std::string> meanings[] = {
        {"KEY", trust::KeyIdText(keys.publicKey.id)}, {"KIT", Kit()}, {"HOME", Home().string()}};
    for (const auto& [word, meaning] : meanings) {
        // The search resumes after the inserted text, so a replacement that happens to contain its
        // own placeholder word is not replaced again.
        for (std::size_t at = reason.find(word); at != std::string::npos; at = reason.find(word, at + meaning.size())) {
            reason.replace(at, word.size(), meaning);
        }
    }
    // Each string is built from a literal, so the comparison with "install" compares text and not
    // pointers.
    for (const std::string command : {"install", "list"}) {
        SCOPED_TRACE(command);
        const Outcome outcome = command == "install" ? Install(refusal.environment)
                                                     : Dpk({"list", Kit()}, refusal.environment);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "dpk: " + Kit() + ": " + reason + "\n");
        EXPECT_EQ(outcome.out, "");
        // The target directory must not exist at all, so the refusal happens before install
        // creates anything, and the temporary directory must be empty as well.
        EXPECT_FALSE(fs::exists(Target()));
        EXPECT_EQ(zqtest::LeftInTemp(Tmp()), std::vector<std::string>()) << "an inflated kit stayed behind";
    }
}

void Append(const std::string& file, const std::string& bytes) {
    zqtest::WriteFile(file, zqtest::ReadFile(file) + bytes);
}

// The signature line of the .minisig with one character of its signature
// changed (the last characters before the padding carry signature bytes).
void TamperSignature(const std::string& file) {
    std::string text = zqtest::ReadFile(file);
    // The signature line is the second line of the .minisig, so the file must have at least two
    // lines; the character three places before that line's end is switched between 'A' and 'B',
    // which changes it whatever it was.
    const std::size_t line = text.find('\n') + 1;
    const std::size_t end = text.find('\n', line);
    const std::size_t at = end - 3;
    text[at] = text[at] == 'A' ? 'B' : 'A';
    zqtest::WriteFile(file, text);
}

const Refusal kRefusals[] = {
    {"a tampered kit",
     [](DpkTrustTest& test, const trusttest::ToolKeys&) {
         // One byte more changes the kit; removing the checksum file makes the signature check the
         // one that has to catch it.
         Append(test.Kit(), "x");
         fs::remove(test.Kit() + ".sha256");
     },
     {},
     "the signature KIT.minisig by key KEY does not match: the kit or its signature was changed after signing"},
    {"a tampered signature",
     [](DpkTrustTest& test, const trusttest::ToolKeys&) {
         TamperSignature(test.Kit() + ".minisig");
     },
     {},
     "the signature KIT.minisig by key KEY does not match: the kit or its signature was changed after signing"},
    {"a key that is not trusted",
     [](DpkTrustTest& test, const trusttest::ToolKeys&) {
         // A freshly generated key replaces the vendor's key in the trusted-keys file, so the
         // kit's signing key is no longer listed anywhere.
         const trust::SecretKey other = trust::GenerateSecretKey();
         zqtest::WriteFile(test.UserKeys(), trust::PublicKeyFile(other.Public()));
     },
     {},
     "signed with key KEY, which is not a trusted key (add its public key to HOME/.Zq/zqlaunch/trusted-keys or "
     "/etc/zqp8/trusted-keys)"},
    {"no signature where one is required",
     [](DpkTrustTest& test, const trusttest::ToolKeys&) {
         // Here the requirement is set with the value "yes", while other tests use "1".
         fs::remove(test.Kit() + ".minisig");
     },
     {"ZQP8_REQUIRE_SIGNATURE=yes"},
     "the kit is not signed (no KIT.minisig), and signatures are required by ZQP8_REQUIRE_SIGNATURE"},
    {"a checksum that differs",
     [](DpkTrustTest& test, const trusttest::ToolKeys&) {
         // The reverse of the first case: without a .minisig the checksum is what must report the
         // change.
         Append(test.Kit(), "x");
         fs::remove(test.Kit() + ".minisig");
     },
     {},
     "damaged kit: its SHA-256 checksum is not the one in KIT.sha256"},
    {"a checksum file for another name",
     [](DpkTrustTest& test, const trusttest::ToolKeys&) {
         const std::string checksum = test.Kit() + ".sha256";
         std::string line = zqtest::ReadFile(checksum);
         // Exactly the 8 characters of "zqp8.dpk" are replaced, so the line now names a different
         // file while the hash stays correct.
         line.replace(line.find("zqp8.dpk"), 8, "other.dpk");
         zqtest::WriteFile(checksum, line);
         fs::remove(test.Kit() + ".minisig");
     },
     {},
     "damaged kit: KIT.sha256 is not one line as sha256sum writes it for zqp8.dpk"},
    {"a directory at the checksum file's name",
     [](DpkTrustTest& test, const trusttest::ToolKeys&) {
         fs::remove(test.Kit() + ".sha256");
         fs::create_directory(test.Kit() + ".sha256");
     },
     {},
     "KIT.sha256 cannot be read as a file, so the kit cannot be checked against it"},
    {"a FIFO at the checksum file's name",
     [](DpkTrustTest& test, const trusttest::ToolKeys&) {
         fs::remove(test.Kit() + ".sha256");
         // The lambda returns void, so ASSERT_EQ may be used inside it and stops the case if
         // mkfifo fails.
         ASSERT_EQ(mkfifo((test.Kit() + ".sha256").c_str(), 0600), 0);
     },
     {},
     "KIT.sha256 cannot be read as a file, so the kit cannot be checked against it"},
};

INSTANTIATE_TEST_SUITE_P(Kits, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& param) {
                             std::string name;
                             // gtest parameter names take only letters, digits and underscores, so
                             // each other character becomes '_'; for example "a tampered kit"
                             // becomes "a_tampered_kit". The cast to unsigned char keeps isalnum
                             // defined for bytes above 127.
                             for (const char c : std::string(param.param.what)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST_F(DpkTrustTest, VerifyAndTheJsonDocumentsSayWhatTheChecksumAndTheSignatureShowed) {
    const trusttest::ToolKeys keys = DpkKeys("vendor");
    ASSERT_EQ(Pack({"--sign", keys.secretFile.string(), "--trusted-comment", "ACME Templates Ltd"}).status, 0);
    Trust(keys.publicFile);
    ASSERT_EQ(Install().status, 0);
    const std::string key = trust::KeyIdText(keys.publicKey.id);
    const std::string trustedIn = UserKeys().string() + ":2";

    const Outcome verified = Dpk({"verify", Kit(), Target().string()});
    EXPECT_EQ(verified.status, 0) << verified.err;
    // Only the text before the first mention of the target path is compared; that text is the
    // checksum line and the signature line.
    EXPECT_EQ(verified.out.substr(0, verified.out.find(Target().string())),
              "checksum: matches (" + Kit() + ".sha256)\nsignature: verified (key " + key + ", trusted in " +
                  trustedIn + "); signed by ACME Templates Ltd\n");
    // The keys appear in sorted order, as JsonFields prints them: checksum, key_id, signature,
    // signer, trusted_key.
    const std::string checked = "{\"checksum\": \"matches\", \"key_id\": \"" + key +
                                "\", \"signature\": \"verified\", \"signer\": \"ACME Templates Ltd\", "
                                "\"trusted_key\": \"" + trustedIn + "\"}";
    // verify and install also take the target directory, and list takes only the kit; all three
    // must report the same kit_check.
    for (const std::string command : {"verify", "list", "install"}) {
        std::vector<std::string> arguments = {command, "--json", Kit()};
        if (command != "list") {
            arguments.push_back(Target().string());
        }
        const Outcome document = Dpk(arguments);
        EXPECT_EQ(document.status, 0) << command << ": " << document.err;
        EXPECT_EQ(JsonFields(document.out)["kit_check"], checked) << command;
    }

    fs::remove(UserKeys());
    // Without the keys file the signature can no longer be trusted; verify then exits 2, while
    // list exits 1.
    const Outcome untrusted = Dpk({"verify", Kit(), Target().string()});
    EXPECT_EQ(untrusted.status, 2) << "a kit its signature refuses is trouble";
    EXPECT_EQ(untrusted.out, "");
    const Outcome listed = Dpk({"list", "--json", Kit()});
    EXPECT_EQ(listed.status, 1);
    std::map<std::string, std::string> fields = JsonFields(listed.out);
    EXPECT_EQ(fields["result"], "\"failed\"");
    // The checksum is reported as unchecked, which means it is not reached once the signature has
    // been refused.
    EXPECT_EQ(fields["kit_check"],
              "{\"checksum\": \"unchecked\", \"key_id\": \"" + key + "\", \"signature\": \"untrusted\"}");
    EXPECT_EQ(fields["files"], "[]") << "nothing of a refused kit is read";
}

TEST_F(DpkTrustTest, LegacySignaturesOfMinisignAreRefused) {
    const trusttest::ToolKeys keys = MinisignKeys("vendor");
    ASSERT_EQ(Pack().status, 0);
    // minisign's -l option produces the legacy signature form that dpk must reject even though the
    // key is trusted.
    ASSERT_EQ(Run({"minisign", "-S", "-l", "-s", keys.secretFile.string(), "-m", Kit()}).status, 0);
    Trust(keys.publicFile);
    const Outcome installed = Install();
    EXPECT_EQ(installed.status, 1);
    EXPECT_EQ(installed.err, "dpk: " + Kit() + ": " + Kit() +
                                 ".minisig is in minisign's legacy form (signed with -l), which is not accepted\n");
}

TEST_F(DpkTrustTest, PackingWithoutAKeyRemovesTheSignatureOfTheKitItReplaces) {
    const trusttest::ToolKeys keys = DpkKeys("vendor");
    ASSERT_EQ(Pack({"--sign", keys.secretFile.string()}).status, 0);
    ASSERT_TRUE(fs::exists(Kit() + ".minisig"));
    // The second pack gets different content, so the .minisig left from the first pack would not
    // match the new kit.
    zqtest::WriteFile(Source() / "forms" / "invoice.tmpl", "invoice, second edition\n");

    const Outcome packed = Pack();
    EXPECT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, "dpk: removed " + Kit() + ".minisig, the signature of the kit this one replaces\n");
    EXPECT_FALSE(fs::exists(Kit() + ".minisig"));
    EXPECT_EQ(Install().status, 0);
}

TEST_F(DpkTrustTest, WrongCommandLinesAndKeysAreRefusedBeforeAnythingIsPacked) {
    const trusttest::ToolKeys keys = DpkKeys("vendor");
    // Status 2 marks a bad command line: a trusted comment without --sign, and --sign with no file
    // after it.
    EXPECT_EQ(Pack({"--trusted-comment", "ACME"}).status, 2);
    EXPECT_EQ(Pack({"--sign"}).status, 2);
    const Outcome missing = Pack({"--sign", (Root() / "missing.key").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "dpk: cannot read the secret key " + (Root() / "missing.key").string() + "\n");
    // A public key file given to --sign fails with status 1, as an unusable key, and not as a bad
    // command line.
    const Outcome publicKey = Pack({"--sign", keys.publicFile.string()});
    EXPECT_EQ(publicKey.status, 1);
    EXPECT_NE(publicKey.err.find("not a minisign secret key file"), std::string::npos) << publicKey.err;
    // A comment with a line break, and a comment of 8176 characters, are both refused as bad
    // command lines.
    EXPECT_EQ(Pack({"--sign", keys.secretFile.string(), "--trusted-comment", "two\nlines"}).status, 2);
    EXPECT_EQ(Pack({"--sign", keys.secretFile.string(), "--trusted-comment", std::string(8176, 'x')}).status, 2);
    // None of the failed attempts above left a kit behind.
    EXPECT_FALSE(fs::exists(Kit()));
}

TEST_F(DpkTrustTest, KeygenReplacesNothingUnlessForced) {
    const trusttest::ToolKeys keys = DpkKeys("vendor");
    const std::string secret = zqtest::ReadFile(keys.secretFile);
    // The refusal is checked before either file is written: the secret key is unchanged and the
    // new public file name does not exist.
    const Outcome again = Dpk({"keygen", keys.secretFile.string(), (Root() / "new.pub").string(), "--no-password"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "dpk: " + keys.secretFile.string() + " exists; --force replaces it\n");
    EXPECT_EQ(zqtest::ReadFile(keys.secretFile), secret);
    EXPECT_FALSE(fs::exists(Root() / "new.pub"));
    const Outcome forced =
        Dpk({"keygen", keys.secretFile.string(), keys.publicFile.string(), "--no-password", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(zqtest::ReadFile(keys.secretFile), secret);
    // A forced keygen prints the text of the new public key on a line of its own.
    EXPECT_NE(forced.out.find(trust::PublicKeyText(trusttest::ReadPublicKeyFile(keys.publicFile)) + "\n"),
              std::string::npos)
        << forced.out;
    // One path instead of two is a bad command line.
    EXPECT_EQ(Dpk({"keygen", "only-one"}).status, 2);
}

// The secret key is its owner's alone whatever stood at its name and
// whatever the umask lets others have; the public key is made as any new
// file is.
TEST_F(DpkTrustTest, KeygenMakesTheSecretKeyReadableByItsOwnerAlone) {
    const fs::path secretFile = Root() / "vendor.key";
    const fs::path publicFile = Root() / "vendor.pub";
    // A world-writable file already sits at the secret key's name, so --force has to replace it,
    // and its old mode must not carry over.
    zqtest::WriteFile(secretFile, "readable by anyone\n");
    ASSERT_EQ(chmod(secretFile.c_str(), 0666), 0);
    Outcome made;
    {
        // umask 0 inside this block only; the public key's 0666 then shows the plain creation
        // mode, while the secret key still ends up at 0600.
        const zqtest::UmaskScope mask(0);
        made = Dpk({"keygen", secretFile.string(), publicFile.string(), "--no-password", "--force"});
    }
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(zqtest::PermissionBits(secretFile), 0600u);
    EXPECT_EQ(zqtest::PermissionBits(publicFile), 0666u);
    // Open("") works only because the key was made with --no-password, and its public half must
    // equal the key in the public file.
    EXPECT_EQ(trust::SecretKeyFile::Read(secretFile).Open("").Public().key,
              trusttest::ReadPublicKeyFile(publicFile).key);
}

// Key files named through links are written where the links end (a
// dangling relative one and an absolute one here); the links stay.
TEST_F(DpkTrustTest, KeygenWritesThroughLinksWhereTheyEnd) {
    const fs::path keys = Root() / "keys";
    zqtest::WriteFile(keys / "vendor.pub", "old\n");
    // A relative link target resolves against the link's own directory, so this points to
    // Root()/keys/vendor.key, which does not exist yet.
    fs::create_symlink("keys/vendor.key", Root() / "secret-link");
    fs::create_symlink(keys / "vendor.pub", Root() / "public-link");

    const Outcome made = Dpk({"keygen", (Root() / "secret-link").string(), (Root() / "public-link").string(),
                              "--no-password", "--force"});

    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(fs::is_symlink(Root() / "secret-link"));
    EXPECT_TRUE(fs::is_symlink(Root() / "public-link"));
    // Only the two key files are in the directory afterwards, so no temporary file is left there.
    EXPECT_EQ(zqtest::Names(keys), (std::vector<std::string>{"vendor.key", "vendor.pub"}));
    EXPECT_EQ(zqtest::PermissionBits(keys / "vendor.key"), 0600u);
    EXPECT_EQ(trust::SecretKeyFile::Read(keys / "vendor.key").Open("").Public().key,
              trusttest::ReadPublicKeyFile(keys / "vendor.pub").key);
}

// A directory where the secret key must go: keygen fails naming it, and
// neither key nor any fresh file is left behind.
TEST_F(DpkTrustTest, KeygenRefusesADirectoryAtAKeysNameAndLeavesNothing) {
    const fs::path keys = Root() / "keys";
    fs::create_directories(keys / "vendor.key");

    const Outcome made = Dpk({"keygen", (keys / "vendor.key").string(), (keys / "vendor.pub").string(),
                              "--no-password", "--force"});

    EXPECT_EQ(made.status, 1);
    EXPECT_EQ(made.err, "dpk: cannot write " + (keys / "vendor.key").string() + ": Is a directory\n");
    EXPECT_EQ(zqtest::Names(keys), std::vector<std::string>{"vendor.key"});
    // The directory stays empty, so keygen wrote nothing into it.
    EXPECT_TRUE(fs::is_empty(keys / "vendor.key"));
}

// The result of a program run on a pseudo-terminal of its own.
struct TerminalOutcome {
    int status = -1;
    std::string shown;  // everything the terminal showed
};

// Runs `arguments` as the only process of a new terminal, without the
// password variable, and types `typed` once the terminal shows `prompt`.
TerminalOutcome RunOnTerminal(const std::vector<std::string>& arguments, const std::string& prompt,
                              const std::string& typed) {
    int terminal = -1;
    // The child's standard streams become the slave side of a new pseudo-terminal, and the parent
    // receives the master side in terminal.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        // Without ZQP8_KEY_PASSWORD dpk has no password to use, so it has to ask on the terminal.
        unsetenv("ZQP8_KEY_PASSWORD");
        setenv("LC_ALL", "C.UTF-8", 1);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    TerminalOutcome outcome;
    if (child < 0) {
        // If forkpty fails, the result keeps status -1 and shows nothing.
        return outcome;
    }
    bool typedYet = false;
    // A program that stops showing anything for a minute is stuck.
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 60000) <= 0) {
            kill(child, SIGKILL);
            break;
        }
        char block[512];
        const ssize_t got = read(terminal, block, sizeof block);
        // A zero or negative read is taken as the end, which happens once the program has exited
        // and the terminal is closed.
        if (got <= 0) {
            break;  // the terminal closed with the program
        }
        outcome.shown.append(block, static_cast<std::size_t>(got));
        if (!typedYet && outcome.shown.find(prompt) != std::string::npos) {
            // The password is typed once, after the prompt appears; if the write comes up short,
            // typedYet stays false and the next block of output tries again.
            typedYet = write(terminal, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
        }
    }
    close(terminal);
    int status = 0;
    waitpid(child, &status, 0);
    // A program that a signal ended, including the kill after a minute with nothing shown, is
    // reported as -1.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// Each step with a password costs minisign's key derivation, a gibibyte and
// a few seconds: one key, one wrong password, one typed.
TEST_F(DpkTrustTest, PasswordsComeFromTheVariableOrTheTerminalAndAreChecked) {
    const fs::path secretFile = Root() / "vendor.key";
    const fs::path publicFile = Root() / "vendor.pub";
    // Setting the password variable makes keygen encrypt the secret key, which the check on the
    // next line confirms.
    const Outcome made = Dpk({"keygen", secretFile.string(), publicFile.string()}, {"ZQP8_KEY_PASSWORD=s3cret"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(trust::SecretKeyFile::Read(secretFile).Encrypted());

    const Outcome wrong = Pack({"--sign", secretFile.string()}, {"ZQP8_KEY_PASSWORD=secret"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, "dpk: wrong password for the secret key\n");
    EXPECT_FALSE(fs::exists(Kit()));

    // setsid -w starts dpk in a new session with no controlling terminal and waits for it, so dpk
    // has neither the variable nor a terminal to get a password from.
    const Outcome noTerminal = Run({"setsid", "-w", ZQ_DPK_PROGRAM, "pack", Source().string(), "-o", Kit(), "--sign",
                                    secretFile.string()});
    EXPECT_EQ(noTerminal.status, 1);
    EXPECT_EQ(noTerminal.err, "dpk: the secret key is encrypted: set ZQP8_KEY_PASSWORD or run dpk on a terminal to "
                              "type its password\n");

    // RunOnTerminal calls dpk directly and not through Pack(), so the kit's directory has to be
    // made here.
    fs::create_directories(KitPath().parent_path());
    const TerminalOutcome typed =
        RunOnTerminal({ZQ_DPK_PROGRAM, "pack", Source().string(), "-o", Kit(), "--sign", secretFile.string(),
                       "--trusted-comment", "typed"},
                      "Password of " + secretFile.string() + ": ", "s3cret\n");
    EXPECT_EQ(typed.status, 0) << typed.shown;
    // Only the prompt and the program's own output should appear on the terminal; the typed
    // password must not be shown.
    EXPECT_EQ(typed.shown.find("s3cret"), std::string::npos) << "the password was echoed: " << typed.shown;
    const Outcome verified = MinisignVerify(publicFile);
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.out.find("Trusted comment: typed\n"), std::string::npos) << verified.out;
}

// The system's file, /etc/zqp8/trusted-keys, seen by dpk alone: in a mount
// namespace of its own, /etc is overlaid with a directory of the test's.
class SystemKeysTest : public DpkTrustTest {
protected:
    // The upper directory holds the test's zqp8/trusted-keys; the overlay puts it over the real
    // /etc, and the mount lives only in the private mount namespace that unshare creates.
    Outcome WithSystemKeys(const std::string& keys, const std::vector<std::string>& arguments) {
        const fs::path upper = Root() / "etc-upper";
        fs::create_directories(upper / "zqp8");
        fs::create_directories(Root() / "etc-work");
        zqtest::WriteFile(upper / "zqp8" / "trusted-keys", keys);
        // In sh -c, $0 and $1 are the upper and work directories; shift drops $1, so "$@" is dpk
        // and its arguments, and exec runs dpk inside the namespace with the overlay in place.
        std::vector<std::string> command = {
            "unshare", "--mount", "--propagation", "private", "sh", "-c",
            "mount -t overlay overlay -o lowerdir=/etc,upperdir=\"$0\",workdir=\"$1\" /etc && shift && exec \"$@\"",
            upper.string(), (Root() / "etc-work").string(), ZQ_DPK_PROGRAM};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return Run(command);
    }
};

TEST_F(SystemKeysTest, TheSystemsFileTrustsKeysAndRequiresSignatures) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "overlaying /etc needs root";
    }
    const trusttest::ToolKeys keys = DpkKeys("vendor");
    ASSERT_EQ(Pack({"--sign", keys.secretFile.string()}).status, 0);
    const std::vector<std::string> install = {"install", Kit(), Target().string()};
    const Outcome untrusted = Install();
    // Trust was not called, so outside the overlay no keys file lists the signing key.
    EXPECT_EQ(untrusted.status, 1) << "no key is trusted outside the overlay";

    // The system file both requires signatures and lists the vendor key, so only a kit with a
    // valid signature gets through.
    const Outcome trusted = WithSystemKeys("require-signature\n" + zqtest::ReadFile(keys.publicFile), install);
    EXPECT_EQ(trusted.status, 0) << trusted.err;
    EXPECT_TRUE(Installed());

    fs::remove(Kit() + ".minisig");
    const Outcome unsigned_ = WithSystemKeys("# signed kits only\nrequire-signature\n", install);
    EXPECT_EQ(unsigned_.status, 1);
    EXPECT_EQ(unsigned_.err, "dpk: " + Kit() + ": the kit is not signed (no " + Kit() +
                                 ".minisig), and signatures are required by /etc/zqp8/trusted-keys:2\n");
    // The overlay ended with dpk's namespace, so the real /etc must not hold the file's text.
    EXPECT_FALSE(fs::exists("/etc/zqp8/trusted-keys") && zqtest::ReadFile("/etc/zqp8/trusted-keys").find(
                                                            "signed kits only") != std::string::npos)
        << "the overlay reached the real /etc";
}

}  // namespace
