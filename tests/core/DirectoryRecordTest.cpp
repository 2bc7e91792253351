// The record of an installed directory in the launcher files: a dry run
// writes nothing, a record that is already there is not written again, and
// a file that cannot be written is named with its code.
#include "core/DirectoryRecord.h"

#include "InstallTestSupport.h"
#include "TestEnvironment.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {
namespace fs = std::filesystem;
using installtest::Narrow;
using installtest::Wide;

class DirectoryRecordTest : public zqtest::TempDirTest {
protected:
    fs::path MainFile() const { return Narrow(launcher::MainConfigPath()); }
    stdx::ustring Directory() const { return Wide((Root() / "templates").string()); }
};

TEST_F(DirectoryRecordTest, ADryRunTellsAChangeAndWritesNothing) {
    const core::DirectoryRecord record = core::RecordDirectory(launcher::ReadLauncherFiles(), Directory(), true);

    EXPECT_TRUE(record.changed);
    EXPECT_EQ(record.code, 0u);
    EXPECT_FALSE(fs::exists(MainFile()));
}

TEST_F(DirectoryRecordTest, ARecordThatIsThereIsNotWrittenAgain) {
    const core::DirectoryRecord first = core::RecordDirectory(launcher::ReadLauncherFiles(), Directory(), false);
    ASSERT_TRUE(first.changed);
    const std::string written = zqtest::ReadFile(MainFile());
    EXPECT_NE(written.find(Narrow(Directory())), std::string::npos) << written;
    struct stat before {};
    ASSERT_EQ(::stat(MainFile().c_str(), &before), 0);

    const core::DirectoryRecord second = core::RecordDirectory(launcher::ReadLauncherFiles(), Directory(), false);

    struct stat after {};
    ASSERT_EQ(::stat(MainFile().c_str(), &after), 0);
    EXPECT_FALSE(second.changed);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(zqtest::ReadFile(MainFile()), written);
}

TEST_F(DirectoryRecordTest, AFileThatCannotBeWrittenIsNamedWithItsCode) {
    // A directory where the launcher file must go.
    fs::create_directories(MainFile());

    const core::DirectoryRecord record = core::RecordDirectory(launcher::ReadLauncherFiles(), Directory(), false);

    EXPECT_FALSE(record.changed);
    EXPECT_NE(record.code, 0u);
    EXPECT_EQ(Narrow(record.failedFile), MainFile().string());
    EXPECT_TRUE(fs::is_directory(MainFile()));
}

}  // namespace
