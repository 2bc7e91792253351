#include "fs/FileReplacement.h"

#include "FsTestSupport.h"
#include "SmallTmpfs.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using files::Access;
using files::FileReplacement;
using files::InPlace;
using zqtest::Names;
using zqtest::PermissionBits;
using zqtest::ReadFile;
using zqtest::WriteFile;

// A deadline for a step that must not wait: SIGALRM ends the test program,
// which fails the test instead of hanging it.
constexpr unsigned kDeadlineSeconds = 20;

ino_t InodeOf(const stdfs::path& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

stdx::nstring Narrow(const stdfs::path& path) { return stdx::nstring(path.c_str()); }


class FileReplacementTest : public zqtest::TempDirTest {
protected:
    stdfs::path Folder() const { return Root() / "folder"; }
    stdfs::path File() const { return Folder() / "file.cfg"; }

    // Replaces the file at `path` with `contents`; the error number, or 0.
    static int Replace(const stdfs::path& path, const std::string& contents, InPlace inPlace,
                       Access access = Access::AsBefore) {
        FileReplacement file(inPlace, access);
        if (file.Open(Narrow(path)) && file.Write(contents) && file.Commit()) {
            return 0;
        }
        return file.Error() != 0 ? file.Error() : -1;
    }
};

struct ModeCase {
    const char* name;
    InPlace inPlace;
};

const auto kModes = ::testing::Values(ModeCase{"Never", InPlace::Never}, ModeCase{"WhereNeeded", InPlace::WhereNeeded});

class ReplacementModeTest : public FileReplacementTest, public ::testing::WithParamInterface<ModeCase> {};

// A file of one name in a folder that takes files is replaced by a fresh
// file in either mode: a reader sees the old contents or the new, whole.
TEST_P(ReplacementModeTest, FileOfOneNameIsReplacedByAFreshFile) {
    WriteFile(File(), "old contents\n");
    const ino_t old = InodeOf(File());
    EXPECT_EQ(Replace(File(), "new\n", GetParam().inPlace), 0);
    EXPECT_EQ(ReadFile(File()), "new\n");
    EXPECT_NE(InodeOf(File()), old);
    EXPECT_EQ(Names(Folder()), std::vector<std::string>{"file.cfg"});
}

TEST_P(ReplacementModeTest, NothingChangesBeforeTheCommit) {
    WriteFile(File(), "old\n");
    {
        FileReplacement file(GetParam().inPlace);
        ASSERT_TRUE(file.Open(Narrow(File())));
        ASSERT_TRUE(file.Write(std::string(100000, 'n')));
        ASSERT_TRUE(file.Finish());
        EXPECT_EQ(ReadFile(File()), "old\n");
        EXPECT_EQ(Names(Folder()).size(), 2u) << "the fresh file beside it";
    }
    EXPECT_EQ(ReadFile(File()), "old\n");
    EXPECT_EQ(Names(Folder()), std::vector<std::string>{"file.cfg"}) << "the fresh file is gone";
}

INSTANTIATE_TEST_SUITE_P(Modes, ReplacementModeTest, kModes, fstest::CaseName());

// A hard link: renaming a fresh file over one name parts it from the other.
// Where that is what must not happen the file is rewritten in place.
struct HardLinkCase {
    const char* name;
    InPlace inPlace;
    bool sameFile;  // afterwards: both names one file with the new contents
};

class HardLinkTest : public FileReplacementTest, public ::testing::WithParamInterface<HardLinkCase> {};

TEST_P(HardLinkTest, EitherKeepsOrPartsTheOtherName) {
    const HardLinkCase& c = GetParam();
    WriteFile(File(), "old contents, longer than the new\n");
    const stdfs::path other = Root() / "other-name.cfg";
    stdfs::create_hard_link(File(), other);
    const ino_t old = InodeOf(File());

    EXPECT_EQ(Replace(File(), "new\n", c.inPlace), 0);

    EXPECT_EQ(ReadFile(File()), "new\n");
    EXPECT_EQ(ReadFile(other), c.sameFile ? "new\n" : "old contents, longer than the new\n");
    EXPECT_EQ(InodeOf(File()) == old, c.sameFile);
    EXPECT_EQ(InodeOf(other), old);
    EXPECT_EQ(Names(Folder()), std::vector<std::string>{"file.cfg"});
}

INSTANTIATE_TEST_SUITE_P(Modes, HardLinkTest,
                         ::testing::Values(HardLinkCase{"NeverPartsThem", InPlace::Never, false},
                                           HardLinkCase{"WhereNeededKeepsThemOneFile", InPlace::WhereNeeded, true}),
                         fstest::CaseName());

// A folder that takes no new file while its file may be written: a tmpfs
// whose every inode is taken (the root directory and the file), real for
// root as well.
struct FullFolderCase {
    const char* name;
    InPlace inPlace;
    std::string contents;
    int error;  // 0: rewritten in place
};

class FullFolderTest : public FileReplacementTest, public ::testing::WithParamInterface<FullFolderCase> {};

TEST_P(FullFolderTest, RewritesInPlaceOrChangesNothing) {
    const FullFolderCase& c = GetParam();
    const zqtest::SmallTmpfs tmpfs(Folder(), 64 * 1024, 0, "nr_inodes=2");
    ZQ_REQUIRE_MOUNT(tmpfs);
    const std::string old(20000, 'o');
    WriteFile(File(), old);
    ASSERT_EQ(creat((Folder() / "one-more").c_str(), 0600), -1) << "the folder still takes files";
    const ino_t inode = InodeOf(File());

    EXPECT_EQ(Replace(File(), c.contents, c.inPlace), c.error);

    EXPECT_TRUE(ReadFile(File()) == (c.error == 0 ? c.contents : old));
    EXPECT_EQ(InodeOf(File()), inode);
    EXPECT_EQ(Names(Folder()), std::vector<std::string>{"file.cfg"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullFolderTest,
    ::testing::Values(FullFolderCase{"NeverRefuses", InPlace::Never, "new\n", ENOSPC},
                      FullFolderCase{"ShorterContents", InPlace::WhereNeeded, "new\n", 0},
                      FullFolderCase{"LongerContentsThatFit", InPlace::WhereNeeded, std::string(40000, 'n'), 0},
                      // The room is reserved before the first byte changes.
                      FullFolderCase{"ContentsBeyondTheFreeRoom", InPlace::WhereNeeded, std::string(200000, 'n'),
                                     ENOSPC}),
    fstest::CaseName());

// What may not be replaced is refused before anything is made, and nothing
// is opened in a way that waits.
struct RefusedCase {
    const char* name;
    void (*make)(const stdfs::path& file);
    int error;
};

class RefusedTest : public FileReplacementTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTest, NothingIsMade) {
    stdfs::create_directories(Folder());
    GetParam().make(File());
    const std::vector<std::string> before = Names(Folder());
    for (const ModeCase mode : {ModeCase{"Never", InPlace::Never}, ModeCase{"WhereNeeded", InPlace::WhereNeeded}}) {
        alarm(kDeadlineSeconds);
        EXPECT_EQ(Replace(File(), "new\n", mode.inPlace), GetParam().error) << mode.name;
        alarm(0);
        EXPECT_EQ(Names(Folder()), before) << mode.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedTest,
    ::testing::Values(
        RefusedCase{"Fifo", [](const stdfs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, EINVAL},
        RefusedCase{"LinkToAFifo",
                    [](const stdfs::path& file) {
                        ASSERT_EQ(mkfifo((file.parent_path() / "pipe").c_str(), 0600), 0);
                        stdfs::create_symlink("pipe", file);
                    },
                    EINVAL},
        RefusedCase{"Directory", [](const stdfs::path& file) { stdfs::create_directory(file); }, EISDIR},
        RefusedCase{"LinkLoop", [](const stdfs::path& file) { stdfs::create_symlink(file.filename(), file); }, ELOOP}),
    fstest::CaseName());

// Who may read the new file: the old file's bits or the umask's for a file
// shared as before, the owner's alone for a secret, whatever stood there and
// whatever the umask leaves.
struct AccessCase {
    const char* name;
    Access access;
    mode_t umask;
    int oldMode;  // -1: no file yet
    mode_t mode;  // afterwards
};

class AccessTest : public FileReplacementTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessTest, TheNewFileHasTheBitsItsAccessGives) {
    const AccessCase& c = GetParam();
    stdfs::create_directories(Folder());
    if (c.oldMode >= 0) {
        WriteFile(File(), "old\n");
        ASSERT_EQ(chmod(File().c_str(), static_cast<mode_t>(c.oldMode)), 0);
    }
    const zqtest::UmaskScope mask(c.umask);
    for (const InPlace inPlace : {InPlace::Never, InPlace::WhereNeeded}) {
        EXPECT_EQ(Replace(File(), "new\n", inPlace, c.access), 0);
        EXPECT_EQ(ReadFile(File()), "new\n");
        EXPECT_EQ(PermissionBits(File()), c.mode);
        EXPECT_EQ(Names(Folder()), std::vector<std::string>{"file.cfg"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccessTest,
    ::testing::Values(AccessCase{"SharedNewFile", Access::AsBefore, 022, -1, 0644},
                      AccessCase{"SharedNewFileWithoutAMask", Access::AsBefore, 0, -1, 0666},
                      AccessCase{"SharedKeepsTheOldBits", Access::AsBefore, 022, 0640, 0640},
                      AccessCase{"SecretNewFile", Access::OwnerOnly, 0, -1, 0600},
                      AccessCase{"SecretOverAFileOthersMayRead", Access::OwnerOnly, 0, 0666, 0600},
                      AccessCase{"SecretUnderAMaskThatTakesTheOwnersBits", Access::OwnerOnly, 0277, 0644, 0600}),
    fstest::CaseName());

// Makes every later openat of this process that creates a file with any bit
// open to the group or others fail with EPERM: a file whose bits are
// narrowed only after it was made is caught at the moment someone else
// could have opened it, which its final bits never show. false where the
// system has no such filter.
bool RefuseWideCreation() {
#if defined(__x86_64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    // The low half of a 64-bit argument, on these little-endian systems.
    constexpr auto argument = [](int n) {
        return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + static_cast<std::size_t>(n) * 8);
    };
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 7),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(2)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(3)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 077, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// What a child under the filter found: a secret replaced and made, a shared
// new file refused (which shows the filter at work), or no filter at all.
enum CreationOutcome { kSecretsMade = 0, kSecretRefused = 1, kSharedFileMade = 2, kNoFilter = 3 };

TEST_F(FileReplacementTest, ASecretIsClosedToOthersFromTheMomentItExists) {
    stdfs::create_directories(Folder());
    WriteFile(File(), "old, readable by anyone\n");
    ASSERT_EQ(chmod(File().c_str(), 0666), 0);
    const stdfs::path fresh = Folder() / "new.key";
    const pid_t child = fork();
    if (child == 0) {
        ::umask(0);
        if (!RefuseWideCreation()) {
            _exit(kNoFilter);
        }
        if (Replace(File(), "secret\n", InPlace::Never, Access::OwnerOnly) != 0 ||
            Replace(fresh, "secret\n", InPlace::Never, Access::OwnerOnly) != 0) {
            _exit(kSecretRefused);
        }
        _exit(Replace(Folder() / "shared.cfg", "x", InPlace::Never) == EPERM ? kSecretsMade : kSharedFileMade);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoFilter) {
        GTEST_SKIP() << "no system call filter here";
    }
    EXPECT_EQ(WEXITSTATUS(status), kSecretsMade);
    EXPECT_EQ(ReadFile(File()), "secret\n");
    EXPECT_EQ(PermissionBits(File()), 0600u);
    EXPECT_EQ(PermissionBits(fresh), 0600u);
    EXPECT_EQ(Names(Folder()), (std::vector<std::string>{"file.cfg", "new.key"}));
}

// Rewritten in place, a secret would keep the bits of the file it replaces.
TEST_F(FileReplacementTest, ASecretIsNeverRewrittenInPlace) {
    WriteFile(File(), "old\n");
    ASSERT_EQ(chmod(File().c_str(), 0644), 0);
    const stdfs::path other = Root() / "other-name.cfg";
    stdfs::create_hard_link(File(), other);
    const ino_t old = InodeOf(File());

    EXPECT_EQ(Replace(File(), "secret\n", InPlace::WhereNeeded, Access::OwnerOnly), 0);

    EXPECT_NE(InodeOf(File()), old);
    EXPECT_EQ(PermissionBits(File()), 0600u);
    EXPECT_EQ(ReadFile(other), "old\n");
    EXPECT_EQ(Names(Folder()), std::vector<std::string>{"file.cfg"});
}

// A secret written through a link goes where the link ends, on the terms any
// replacement follows links: the link stays, and a link whose owner is not
// the file's is refused before anything is made.
struct SecretLinkCase {
    const char* name;
    bool absolute;
    bool targetExists;
    bool foreignLink;  // the link belongs to another user than the file
    int error;
};

class SecretLinkTest : public FileReplacementTest, public ::testing::WithParamInterface<SecretLinkCase> {};

TEST_P(SecretLinkTest, GoesWhereTheLinkEndsOrNowhere) {
    const SecretLinkCase& c = GetParam();
    if (c.foreignLink && geteuid() != 0) {
        GTEST_SKIP() << "giving a link to another user needs root";
    }
    const stdfs::path store = Root() / "store";
    const stdfs::path target = store / "secret.key";
    stdfs::create_directories(store);
    stdfs::create_directories(Folder());
    if (c.targetExists) {
        WriteFile(target, "old\n");
        ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    }
    stdfs::create_symlink(c.absolute ? target : stdfs::path("../store/secret.key"), File());
    if (c.foreignLink) {
        constexpr uid_t kOther = 65534;
        ASSERT_EQ(lchown(File().c_str(), kOther, kOther), 0);
    }

    EXPECT_EQ(Replace(File(), "secret\n", InPlace::Never, Access::OwnerOnly), c.error);

    EXPECT_TRUE(stdfs::is_symlink(File()));
    EXPECT_EQ(Names(Folder()), std::vector<std::string>{"file.cfg"});
    if (c.error == 0) {
        EXPECT_EQ(ReadFile(target), "secret\n");
        EXPECT_EQ(PermissionBits(target), 0600u);
        EXPECT_EQ(Names(store), std::vector<std::string>{"secret.key"});
    } else {
        EXPECT_EQ(ReadFile(target), "old\n");
        EXPECT_EQ(PermissionBits(target), 0644u);
        EXPECT_EQ(Names(store), std::vector<std::string>{"secret.key"});
    }
}

INSTANTIATE_TEST_SUITE_P(Links, SecretLinkTest,
                         ::testing::Values(SecretLinkCase{"RelativeLink", false, true, false, 0},
                                           SecretLinkCase{"AbsoluteLink", true, true, false, 0},
                                           SecretLinkCase{"DanglingLink", false, false, false, 0},
                                           SecretLinkCase{"LinkOfAnotherUser", false, true, true, EACCES}),
                         fstest::CaseName());

}  // namespace
