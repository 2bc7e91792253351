#include "WizardFixture.h"
#include "SmallTmpfs.h"

#include "launcher/TemplateLocations.h"
#include "stdx/Utf8.h"
#include "trust/Signing.h"
#include "trust/TrustedKeys.h"
#include "wizard/KitLocation.h"
#include "wizard/StartUpChecks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

namespace zqtest {
namespace {
namespace fs = std::filesystem;

using StartUpTest = WizardTest;

std::string RunForOutput(const std::string& program) {
    std::string output;
    FILE* pipe = popen(("'" + program + "'").c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << program;
        return output;
    }
    char block[512];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) {
        output.append(block, n);
    }
    EXPECT_EQ(pclose(pipe), 0) << program;
    return output;
}

// Each start-up failure shows exactly its one message, as an error box with
// the window title as caption, and no window is ever made.
void ExpectOnlyBox(const FakeWindowSystem& ui, const std::string& text) {
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, text);
    EXPECT_EQ(ui.boxes[0].style, wizard::kStyleError);
    EXPECT_EQ(ui.boxes[0].caption, "Installing configuration");
    EXPECT_FALSE(ui.windowEverOpened);
    EXPECT_EQ(ui.mainLoopRuns, 0);
}

// The box says where the kit was looked for (here the current directory, as
// with usecwd; the GUI tests look beside the program).
TEST_F(StartUpTest, MissingKitNamesWhereItWasLookedFor) {
    Dialog().Run();
    ExpectOnlyBox(ui, "Distribution kit file zqp8.dpk not found.\nExpected location: " + KitFile().string());
}

// With -S nobody may be there to answer: the start-up failure goes to the
// standard error, and the program ends as it would after the box.
TEST_F(StartUpTest, UnattendedStartUpFailureAsksNothing) {
    ::testing::internal::CaptureStderr();
    Dialog(true).Run();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Distribution kit file zqp8.dpk not found.\nExpected location: " + KitFile().string() + "\n");
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_FALSE(ui.windowEverOpened);
}

TEST_F(StartUpTest, DamagedKit) {
    WriteFile(KitFile(), "this is not a deflate stream at all, just text");
    Dialog().Run();
    ExpectOnlyBox(ui, "Distribution kit file zqp8.dpk corrupted or not designed for this installation program.");
    EXPECT_EQ(LeftInTemp(Tmp()), std::vector<std::string>()) << "the inflated copy of a damaged kit is removed";
}

TEST_F(StartUpTest, KitTooLargeForTheTemporarySpace) {
    // Free space is counted in 32 bits, so a kit beyond a third of 4 GiB
    // never fits. A sparse file costs no disk.
    const int fd = open(KitFile().c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 1431655766), 0);
    close(fd);
    Dialog().Run();
    ExpectOnlyBox(ui, "Insufficient space available in the directory Temp.");
}

// The start-up check passes (three times a kit of a few kilobytes is free),
// but the kit inflates to more than the temporary directory holds: that is
// too little space, not a damaged kit.
TEST_F(StartUpTest, KitThatFillsTheTemporaryDirectory) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    MakeKit({{"zeros.bin", std::string(4 << 20, '\0')}}, {{"en", "Name", "Vendor", ""}});
    const fs::path small = Root() / "small";
    const SmallTmpfs tmpfs(small, 1 << 20);
    if (!tmpfs.Mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    setenv("TMPDIR", small.c_str(), 1);
    Dialog().Run();
    ExpectOnlyBox(ui, "Insufficient space available in the directory Temp.");
    EXPECT_EQ(LeftInTemp(small), std::vector<std::string>()) << "the partly inflated kit is removed";
}

// A file layer whose kit size and free space the test sets.
struct SizedFileSystem : files::FileSystem {
    static inline std::optional<std::uint32_t> kitSize;  // none: cannot be examined
    static inline std::uint32_t freeBytes = 0;

    static std::uint32_t GetFileSize(const stdx::ustring&, std::uint32_t* size) {
        *size = kitSize.value_or(0);
        return kitSize ? 0 : 1;
    }
    static std::uint32_t GetFreeSpace(std::uint32_t* bytes) {
        *bytes = freeBytes;
        return 0;
    }
};

TEST(StartUpSpaceTest, ThreeTimesTheKitMustBeFree) {
    struct Case {
        std::optional<std::uint32_t> kitSize;
        std::uint32_t freeBytes;
        bool room;
    };
    const Case cases[] = {
        {1000, 3000, true},
        {1000, 2999, false},
        {0, 0, true},
        {1, 0, false},  // a temporary directory that cannot be examined
        {std::nullopt, 0, true},  // a kit whose size cannot be read is not checked
        {1431655765, 4294967295u, true},
        {1431655766, 4294967295u, false},  // three times it overflows 32 bits
    };
    for (const Case& c : cases) {
        SizedFileSystem::kitSize = c.kitSize;
        SizedFileSystem::freeBytes = c.freeBytes;
        EXPECT_EQ(wizard::HasRoomForKit<SizedFileSystem>(u"/kit/zqp8.dpk"), c.room)
            << c.kitSize.value_or(0) << " bytes with " << c.freeBytes << " free";
    }
}

// The probe of the candidates through the real file layer, with TMPDIR set
// and unset alike: the probe file is made where the installation would
// write, never in the temporary directory, and none is left anywhere. A
// directory that cannot be written is a read-only mount (made writable by
// nothing, not even root) or a path below a regular file.
TEST_F(StartUpTest, ProbeIsMadeInTheCandidateItselfWhateverTmpdirSays) {
    const fs::path locked = Root() / "locked";
    const fs::path open = Root() / "open";
    fs::create_directories(open);
    WriteFile(Root() / "plain-file", "not a directory\n");
    fs::create_directory_symlink(open, Root() / "link-to-open");
    fs::create_symlink(Root() / "nowhere", Root() / "dangling");
    std::optional<SmallTmpfs> readOnly;
    if (geteuid() == 0) {
        readOnly.emplace(locked, 64 * 1024, MS_RDONLY);
        ZQ_REQUIRE_MOUNT(*readOnly);
    } else {
        fs::create_directories(locked);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const struct {
        fs::path candidate;
        bool writable;
    } cases[] = {
        {locked, false},
        {locked / "new" / "templates", false},  // the first level would be made in the read-only mount
        {Root() / "plain-file" / "templates", false},
        {Root() / "dangling", false},
        {open, true},
        {open.string() + "/", true},
        {open / "new" / "templates", true},
        {Root() / "link-to-open", true},
        {"file:///nowhere/templates", true},  // no path yet: cleaning the proposal makes it one
    };
    for (const char* tmpdir : {"set", "unset"}) {
        if (tmpdir == std::string("set")) {
            ASSERT_EQ(setenv("TMPDIR", Tmp().c_str(), 1), 0);
        } else {
            ASSERT_EQ(unsetenv("TMPDIR"), 0);
        }
        for (const auto& c : cases) {
            EXPECT_EQ(wizard::IsWritableCandidate<files::FileSystem>(stdx::FromUtf8(c.candidate.c_str())), c.writable)
                << c.candidate << " with TMPDIR " << tmpdir;
            EXPECT_TRUE(fs::is_empty(open)) << c.candidate;
            EXPECT_TRUE(fs::is_empty(Tmp())) << c.candidate;
        }
        const std::vector<stdx::ustring> candidates = {stdx::FromUtf8(locked.c_str()),
                                                       stdx::FromUtf8((Root() / "plain-file" / "t").c_str()),
                                                       stdx::FromUtf8(open.c_str())};
        EXPECT_EQ(Utf8(wizard::FirstWritableCandidate<files::FileSystem>(candidates)), open.string()) << tmpdir;
        EXPECT_EQ(Utf8(wizard::FirstWritableCandidate<files::FileSystem>({candidates[0], candidates[1]})), "");
    }
    EXPECT_FALSE(fs::exists(Root() / "nowhere"));
    if (!readOnly) {
        fs::permissions(locked, fs::perms::owner_all);
    }
}

// A set TMPDIR once let the probe pass for any first candidate, which was
// then proposed and failed the installation.
TEST_F(StartUpTest, WithTmpdirSetAnUnwritableFirstCandidateIsPassedOver) {
    MakeDemoKit();
    WriteFile(Root() / "plain-file", "not a directory\n");
    WriteFile(MainConfig(), "ConfigurationTemplatesLocation=/proc\nConfigurationTemplatesLocation=" +
                                (Root() / "plain-file" / "templates").string() +
                                "\nConfigurationTemplatesLocation=" + (Root() / "next").string() + "\n");
    ASSERT_EQ(setenv("TMPDIR", Tmp().c_str(), 1), 0);
    wizard::CInstallerDlg& dialog = Dialog();
    ASSERT_TRUE(dialog.StartUp());
    EXPECT_EQ(Utf8(dialog.templateDir), (Root() / "next").string());
}

TEST_F(StartUpTest, NoDisplayEndsQuietly) {
    MakeDemoKit();
    ui.displayAvailable = false;
    Dialog().Run();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_FALSE(ui.windowEverOpened);
}

TEST_F(StartUpTest, WithoutLauncherFilesTheDefaultDirectoryIsProposed) {
    MakeDemoKit();
    wizard::CInstallerDlg& dialog = Dialog();
    ASSERT_TRUE(dialog.StartUp());
    EXPECT_EQ(Utf8(dialog.templateDir), DefaultTarget().string() + "/");
    EXPECT_FALSE(dialog.alternateConfigExists);
    EXPECT_FALSE(dialog.onlyAlternateConfig);
}

TEST_F(StartUpTest, MainFileGivesTheCandidatesEvenWhenTheAlternateExists) {
    MakeDemoKit();
    const fs::path known = Root() / "known";
    fs::create_directories(known);
    WriteFile(MainConfig(), "ConfigurationTemplatesLocation=" + known.string() + "\n");
    WriteFile(AlternateConfig(), "ConfigurationTemplatesLocation=/elsewhere\n");
    wizard::CInstallerDlg& dialog = Dialog();
    ASSERT_TRUE(dialog.StartUp());
    EXPECT_EQ(Utf8(dialog.templateDir), known.string());
    EXPECT_TRUE(dialog.alternateConfigExists);
    EXPECT_FALSE(dialog.onlyAlternateConfig);
}

TEST_F(StartUpTest, OnlyTheAlternateFile) {
    MakeDemoKit();
    WriteFile(AlternateConfig(), "ConfigurationTemplatesLocation=/t/only\n");
    wizard::CInstallerDlg& dialog = Dialog();
    ASSERT_TRUE(dialog.StartUp());
    EXPECT_EQ(Utf8(dialog.templateDir), "/t/only");
    EXPECT_TRUE(dialog.alternateConfigExists);
    EXPECT_TRUE(dialog.onlyAlternateConfig);
}

TEST_F(StartUpTest, ProbeSkipsADirectoryThatCannotBeWritten) {
    MakeDemoKit();
    // Even root cannot make a file in /proc; without TMPDIR the probe is
    // made in the candidate itself.
    unsetenv("TMPDIR");
    WriteFile(MainConfig(), "ConfigurationTemplatesLocation=/proc\nConfigurationTemplatesLocation=/t/next\n");
    wizard::CInstallerDlg& dialog = Dialog();
    ASSERT_TRUE(dialog.StartUp());
    EXPECT_EQ(Utf8(dialog.templateDir), "/t/next");
}

TEST(CleanProposal, NetworkFormsAndLineBreaks) {
    struct Case {
        const char16_t* proposal;
        const char16_t* cleaned;
    };
    const Case cases[] = {
        {u"file:///home/u/t", u"/home/u/t"},
        {u"http://host/t", u""},
        {u"/x/https://y", u""},
        {u"ftp://host/t", u""},
        {u"/a/b\r\n", u"/a/b"},
        {u"/plain/dir/", u"/plain/dir/"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(wizard::CleanProposal(c.proposal) == c.cleaned) << Utf8(c.proposal);
    }
}

TEST_F(StartUpTest, FileUrlProposedAsItsPath) {
    MakeDemoKit();
    WriteFile(MainConfig(), "ConfigurationTemplatesLocation=file:///home/u/t\n");
    wizard::CInstallerDlg& dialog = Dialog();
    ASSERT_TRUE(dialog.StartUp());
    EXPECT_EQ(Utf8(dialog.templateDir), "/home/u/t");
}

TEST_F(StartUpTest, HttpProposedEmpty) {
    MakeDemoKit();
    WriteFile(MainConfig(), "ConfigurationTemplatesLocation=http://server/templates\n");
    wizard::CInstallerDlg& dialog = Dialog();
    ASSERT_TRUE(dialog.StartUp());
    EXPECT_TRUE(dialog.templateDir.empty());
}

TEST(KitLocation, BesideTheProgramOrItsBundle) {
    struct Case {
        const char* program;
        bool besideBundle;
        const char* directory;
    };
    const Case cases[] = {
        {"/opt/zq/setup", false, "/opt/zq"},
        {"/Apps/X.app/Contents/MacOS/setup", true, "/Apps"},
        {"/Apps/X.app/Contents/MacOS/setup", false, "/Apps/X.app/Contents/MacOS"},
        {"/a/Y.app/Contents/MacOS/b/Z.app/Contents/MacOS/setup", true, "/a/Y.app/Contents/MacOS/b"},
        {"/usr/bin/setup-macos", true, "/usr/bin"},
        {"/setup", false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(wizard::KitDirectory(c.program, c.besideBundle).c_str(), c.directory) << c.program;
    }
}

// The Linux program path is read into 260 bytes; a longer path comes back
// cut, and the cut path must not be taken for the program's directory.
TEST_F(StartUpTest, ProgramPathTooLongForItsBufferFindsNoKit) {
    for (const std::size_t length : {std::size_t{100}, std::size_t{259}, std::size_t{260}, std::size_t{261},
                                     std::size_t{300}}) {
        // Directories of 100 bytes, then a program name that makes up the rest.
        fs::path directory = Root() / ("p" + std::to_string(length));
        while (length - directory.string().size() - 1 > 200) {
            directory /= std::string(100, 'd');
        }
        const fs::path program = directory / std::string(length - directory.string().size() - 1, 'x');
        fs::create_directories(directory);
        fs::copy_file(ZQ_KIT_PATH_PROBE, program);
        ASSERT_EQ(program.string().size(), length);
        const std::string output = RunForOutput(program.string());
        const std::string expected = length < 260 ? (directory / "zqp8.dpk").string() : std::string();
        EXPECT_EQ(output, expected) << "program path of " << length << " bytes";
    }
}

// The files beside the kit refuse it with their own message before the
// wizard starts; a signed kit's signer greets on the welcome page.
class KitTrustTest : public StartUpTest {
protected:
    void SetUp() override {
        StartUpTest::SetUp();
        MakeDemoKit();
        vendor_ = trust::GenerateSecretKey();
        WriteFile(Home() / ".Zq" / "zqlaunch" / "trusted-keys", trust::PublicKeyText(vendor_.Public()) + "\n");
    }
    void TearDown() override {
        unsetenv(trust::kRequireSignatureVariable);
        StartUpTest::TearDown();
    }

    fs::path ChecksumFile() const { return KitFile().string() + ".sha256"; }

    trust::SecretKey vendor_;
};

TEST_F(KitTrustTest, RefusedKitsShowTheirMessage) {
    const trust::SecretKey stranger = trust::GenerateSecretKey();
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string text;
    };
    const Case cases[] = {
        {"a checksum of another kit",
         [&] {
             trust::SealKit(KitFile(), nullptr, "");
             MakeKit({{"a.txt", "another kit"}}, {{"en", "Other", "Them", ""}});
         },
         Text("IDS_ERROR_DAMAGEDSOURCE")},
        {"a signature of another kit",
         [&] {
             trust::SealKit(KitFile(), &vendor_, "ACME");
             MakeKit({{"a.txt", "another kit"}}, {{"en", "Other", "Them", ""}});
         },
         Text("IDS_ERROR_BADSIGNATURE")},
        {"a key that is not trusted", [&] { trust::SealKit(KitFile(), &stranger, "Stranger"); },
         "Distribution kit file zqp8.dpk is signed with key " + trust::KeyIdText(stranger.id) +
             ", which is not among the trusted keys. The kit is not installed."},
        {"no signature where one is required",
         [&] {
             trust::SealKit(KitFile(), nullptr, "");
             setenv(trust::kRequireSignatureVariable, "1", 1);
         },
         Text("IDS_ERROR_UNSIGNEDKIT")},
        {"a directory at the checksum file's name", [&] { fs::create_directory(ChecksumFile()); },
         "The checksum file " + ChecksumFile().string() + " cannot be read. The kit is not installed."},
        // Opened as a file, a FIFO would hold the program until something wrote to it.
        {"a FIFO at the checksum file's name", [&] { ASSERT_EQ(mkfifo(ChecksumFile().c_str(), 0600), 0); },
         "The checksum file " + ChecksumFile().string() + " cannot be read. The kit is not installed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeDemoKit();
        fs::remove(ChecksumFile());
        trust::RemoveSeal(KitFile());
        unsetenv(trust::kRequireSignatureVariable);
        ui = FakeWindowSystem();
        c.arrange();
        Dialog().Run();
        ExpectOnlyBox(ui, c.text);
        EXPECT_EQ(LeftInTemp(Tmp()), std::vector<std::string>()) << "the inflated copy of a refused kit is removed";
        EXPECT_FALSE(fs::exists(DefaultTarget()));
    }
}

// A trusted-keys file that others could have changed stops the start-up
// with its name, whatever the kit: its keys must not decide, and the user
// must learn why. A signed kit shows the same box as an unsigned one.
TEST_F(KitTrustTest, KeysFileThatOthersCouldChangeIsRefusedByName) {
    const fs::path keys = Home() / ".Zq" / "zqlaunch" / "trusted-keys";
    const std::string box =
        "The trusted keys file " + keys.string() + " can be changed by other users. The kit is not installed.";
    const struct {
        const char* what;
        unsigned mode;
        bool foreignOwner;
        bool signedKit;
    } cases[] = {{"writable by all", 0666, false, true},
                 {"writable by the group", 0620, false, false},
                 {"another user's", 0644, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        trust::RemoveSeal(KitFile());
        if (c.signedKit) {
            trust::SealKit(KitFile(), &vendor_, "ACME");
        }
        ASSERT_EQ(chmod(keys.c_str(), c.mode), 0);
        if (chown(keys.c_str(), c.foreignOwner ? 65534 : getuid(), c.foreignOwner ? 65534 : getgid()) != 0) {
            GTEST_SKIP() << "giving a file away needs root";
        }
        ui = FakeWindowSystem();
        Dialog().Run();
        ExpectOnlyBox(ui, box);
        EXPECT_TRUE(fs::is_empty(Tmp())) << "nothing of the kit is inflated";
    }

    ::testing::internal::CaptureStderr();
    Dialog(true).Run();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), box + "\n");
    EXPECT_FALSE(fs::exists(DefaultTarget()));

    ASSERT_EQ(chown(keys.c_str(), getuid(), getgid()), 0);
    ASSERT_EQ(chmod(keys.c_str(), 0644), 0);
    ui = FakeWindowSystem();
    wizard::CInstallerDlg& dialog = Dialog();
    EXPECT_TRUE(dialog.StartUp()) << "a file only its owner can write is used";
    EXPECT_EQ(Utf8(dialog.signer), "ACME") << "its key verified the kit";
}

// A checksum line that a Windows editor saved (CR LF, a byte order mark
// first) still vouches for the intact kit.
TEST_F(KitTrustTest, ChecksumSavedWithWindowsLineEndsAcceptsTheIntactKit) {
    trust::SealKit(KitFile(), nullptr, "");
    std::string line = ReadFile(ChecksumFile());
    ASSERT_TRUE(line.ends_with('\n'));
    line.insert(line.size() - 1, "\r");
    WriteFile(ChecksumFile(), "\xEF\xBB\xBF" + line);
    wizard::CInstallerDlg& dialog = Dialog();
    EXPECT_TRUE(dialog.StartUp());
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_FALSE(dialog.installData.files.empty());

    std::string changed = line;
    changed[0] = changed[0] == '0' ? '1' : '0';
    WriteFile(ChecksumFile(), changed);
    ui = FakeWindowSystem();
    EXPECT_FALSE(Dialog().StartUp()) << "the line is still checked";
    ExpectOnlyBox(ui, Text("IDS_ERROR_DAMAGEDSOURCE"));
}

TEST_F(KitTrustTest, WelcomePageNamesWhoSignedAVerifiedKit) {
    trust::SealKit(KitFile(), &vendor_, "ACME Templates Ltd");
    setenv(trust::kRequireSignatureVariable, "1", 1);
    ui.userSession = [&] {
        EXPECT_TRUE(ui.Shows("Welcome to the product installation program Demo Templates (Zq Team).\n\n"
                             "The kit is signed by ACME Templates Ltd, and the signature has been verified."));
        ui.CloseFromTitleBar();
    };
    Dialog().Run();
    EXPECT_EQ(ui.mainLoopRuns, 1);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(KitTrustTest, KitWithAChecksumAloneGreetsAsBefore) {
    trust::SealKit(KitFile(), nullptr, "");
    ui.userSession = [&] {
        EXPECT_TRUE(ui.Shows("Welcome to the product installation program Demo Templates (Zq Team)."));
        ui.CloseFromTitleBar();
    };
    Dialog().Run();
    EXPECT_EQ(ui.mainLoopRuns, 1);
}

TEST(ShownSigner, LongCommentsAreCutWithAnEllipsis) {
    EXPECT_EQ(Utf8(wizard::ShownSigner("ACME")), "ACME");
    EXPECT_EQ(Utf8(wizard::ShownSigner(std::string(120, 'x'))), std::string(120, 'x'));
    EXPECT_EQ(Utf8(wizard::ShownSigner(std::string(121, 'x'))), std::string(120, 'x') + "\u2026");
    EXPECT_EQ(Utf8(wizard::ShownSigner(std::string(119, 'x') + "\U0001F600")), std::string(119, 'x') + "\u2026")
        << "a character beyond U+FFFF is kept whole or not at all";
    EXPECT_EQ(Utf8(wizard::ShownSigner("Ωmega \xff and more")), "Ωmega ") << "bytes that are not UTF-8 end it";
}

}  // namespace
}  // namespace zqtest
