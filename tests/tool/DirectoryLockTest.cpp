// One installer per template directory: while another installation holds
// it, "dpk install" and "dpk recover" are refused at once and change nothing.
#include "Child.h"
#include "InstallTestSupport.h"

#include "install/Transaction.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace installtest {
namespace {
namespace fs = std::filesystem;


struct ProgramRun {
    int status = -1;
    std::string output;  // standard output and error
};

// Runs dpk through sh so that its standard error joins standard output; $0 is the program, $@ are
// the arguments, and exec makes the exit status dpk's own.
ProgramRun RunDpk(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", ZQ_DPK_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    zqtest::Child child(argv);
    child.Wait();
    return ProgramRun{child.ExitStatus(), child.Output()};
}

using DirectoryLockTest = OlderFileTest;

TEST_F(DirectoryLockTest, TheProgramsAreRefusedWhileAnotherInstallationHoldsTheDirectory) {
    const fs::path kitPath = MakeKit(Scratch(), {{"old.cf", "kit", TimeOf(kKitSeconds)}});
    const Snapshot before = TakeSnapshot(Target());
    HeldDirectory held;
    ASSERT_EQ(held.Acquire(Target()), 0u);

    const ProgramRun install = RunDpk({"install", kitPath.string(), Target().string()});
    const ProgramRun recover = RunDpk({"recover", Target().string()});

    const std::string reason = "dpk: another installation is writing to " + Target().string() + "\n";
    EXPECT_EQ(install.status, 1);
    EXPECT_NE(install.output.find(reason), std::string::npos) << install.output;
    EXPECT_EQ(recover.status, 1);
    EXPECT_NE(recover.output.find(reason), std::string::npos) << recover.output;
    // Matching the snapshot taken before the hold shows that neither refused run changed the
    // target.
    EXPECT_EQ(TakeSnapshot(Target()), before);

    // After the hold ends, the same install succeeds and writes the kit's content, so the refusals
    // above came from the hold alone.
    held.Release();
    EXPECT_EQ(RunDpk({"install", kitPath.string(), Target().string()}).status, 0);
    EXPECT_EQ(zqtest::ReadFile(Target() / "old.cf"), "kit");
}

}  // namespace
}  // namespace installtest
