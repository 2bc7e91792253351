// `dpk install` run as a real child process: exit status, the installed
// files, the reasons it gives, recording in the launcher configuration, and
// Ctrl-C in the middle of an installation.
#include "InstallTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace installtest {
namespace {
namespace fs = std::filesystem;

constexpr std::int64_t kKitSeconds = 1600000000;

// A child process with its standard output and error read through pipes.
class Child {
public:
    explicit Child(const std::vector<std::string>& arguments) {
        int out[2];
        int err[2];
        if (pipe(out) != 0 || pipe(err) != 0) {
            throw std::runtime_error("no pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        streams_[0] = out[0];
        streams_[1] = err[0];
        if (spawned != 0) {
            throw std::runtime_error("cannot start " + arguments[0]);
        }
    }
    ~Child() {
        for (const int fd : streams_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads both streams until the standard output (0) or error (1) holds
    // `text`; false when the child closed its streams first.
    bool WaitFor(int stream, const std::string& text) {
        while (texts_[stream].find(text) == std::string::npos) {
            if (!ReadSome()) {
                return false;
            }
        }
        return true;
    }

    // Reads everything, waits for the child and returns its exit status (-1
    // when a signal ended it).
    int Finish() {
        while (ReadSome()) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Signal(int number) const { kill(pid_, number); }
    const std::string& Out() const { return texts_[0]; }
    const std::string& Err() const { return texts_[1]; }

private:
    bool ReadSome() {
        pollfd watched[2] = {{streams_[0], POLLIN, 0}, {streams_[1], POLLIN, 0}};
        if (streams_[0] < 0 && streams_[1] < 0) {
            return false;
        }
        poll(watched, 2, -1);
        for (int i = 0; i < 2; ++i) {
            if (streams_[i] < 0 || (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t got = read(streams_[i], chunk, sizeof chunk);
            if (got <= 0) {
                close(streams_[i]);
                streams_[i] = -1;
            } else {
                texts_[i].append(chunk, static_cast<std::size_t>(got));
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int streams_[2] = {-1, -1};
    std::string texts_[2];
};

class DpkInstallTest : public InstallTest {
protected:
    fs::path Kit(const std::vector<KitFile>& files) { return MakeKit(Scratch(), files); }

    std::vector<std::string> Command(const fs::path& kitPath, const fs::path& target) const {
        return {ZQ_DPK_PROGRAM, "install", kitPath.string(), target.string(), "-L", "en"};
    }
    fs::path MainConfig() const { return Home() / ".Zq" / "zqlaunch" / "zqlaunch.cfg"; }
};

TEST_F(DpkInstallTest, InstallsTheKitAndRecordsNothingUnlessAsked) {
    const fs::path kitPath = Kit({{"a.cf", "a", TimeOf(kKitSeconds)}, {"d\\b.cf", "b", TimeOf(kKitSeconds)}});
    Child child(Command(kitPath, Target()));

    const int status = child.Finish();

    EXPECT_EQ(status, 0) << child.Err();
    EXPECT_EQ(child.Err(), "");
    EXPECT_EQ(Contents(Target()),
              (std::map<std::string, std::string>{{"a.cf", "a"}, {"d", "<dir>"}, {"d/b.cf", "b"}}));
    EXPECT_EQ(zqtest::GetMtime(Target() / "d" / "b.cf"), kKitSeconds);
    // Not a terminal: plain lines, ending with the final report.
    EXPECT_NE(child.Out().find("100% " + Message("IDS_INSTALL_FINISH") + "\n"), std::string::npos) << child.Out();
    EXPECT_FALSE(fs::exists(MainConfig()));
    EXPECT_TRUE(StagingDirectories(Tmp()).empty());
}

TEST_F(DpkInstallTest, RecordPutsTheDirectoryIntoTheLauncherConfiguration) {
    const fs::path kitPath = Kit({{"a.cf", "a", TimeOf(kKitSeconds)}});
    std::vector<std::string> command = Command(kitPath, Target());
    command.push_back("--record");
    Child child(command);

    ASSERT_EQ(child.Finish(), 0) << child.Err();

    EXPECT_EQ(zqtest::ReadFile(MainConfig()), "ConfigurationTemplatesLocation=" + Target().string() + "\n");
}

TEST_F(DpkInstallTest, DamagedKitIsRefusedWithOneLine) {
    zqtest::WriteFile(Scratch() / "damaged.dpk", "this is not a raw deflate stream at all");
    Child child(Command(Scratch() / "damaged.dpk", Target()));

    EXPECT_EQ(child.Finish(), 1);
    EXPECT_EQ(child.Err(), "dpk: " + (Scratch() / "damaged.dpk").string() + ": damaged kit\n");
    EXPECT_FALSE(fs::exists(Target()));
}

TEST_F(DpkInstallTest, FailedInstallationGivesItsReasonAndLeavesTheDirectory) {
    zqtest::WriteFile(Target() / "blocker", "a file where a directory must go");
    const Snapshot before = TakeSnapshot(Target());
    const fs::path kitPath = Kit({{"a.cf", "a", TimeOf(kKitSeconds)}, {"blocker\\x.cf", "x", TimeOf(kKitSeconds)}});
    Child child(Command(kitPath, Target()));

    EXPECT_EQ(child.Finish(), 1);
    EXPECT_EQ(child.Err(), "dpk: installation failed with code 87: " + Message("IDS_INSTALL_ERROR") + "\n");
    EXPECT_EQ(TakeSnapshot(Target()), before);
}

TEST_F(DpkInstallTest, WrongCommandLineIsAUsageError) {
    Child child({ZQ_DPK_PROGRAM, "install", "only-a-kit"});

    EXPECT_EQ(child.Finish(), 2);
    EXPECT_NE(child.Err().find("dpk: "), std::string::npos);
}

// The first destination is a named pipe, so the worker waits in its first
// look at it until the test opens the pipe: Ctrl-C arrives while the pass is
// held, and the pass goes on only once dpk has passed the cancel on.
TEST_F(DpkInstallTest, InterruptRollsBackAndFails) {
    fs::create_directories(Target());
    const fs::path pipePath = Target() / "first.cf";
    ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
    zqtest::SetMtime(pipePath, kKitSeconds - 100);
    const fs::path kitPath = Kit({{"first.cf", "first", TimeOf(kKitSeconds)}, {"second.cf", "2", TimeOf(kKitSeconds)}});
    Child child(Command(kitPath, Target()));

    ASSERT_TRUE(child.WaitFor(0, "0% " + pipePath.string())) << child.Err();
    child.Signal(SIGINT);
    ASSERT_TRUE(child.WaitFor(0, "interrupted")) << child.Out();
    const int writer = open(pipePath.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    close(writer);

    EXPECT_EQ(child.Finish(), 130);
    EXPECT_NE(child.Err().find("dpk: installation cancelled: " + Message("IDS_CANCEL_FINISH") + "\n"),
              std::string::npos)
        << child.Err();
    EXPECT_TRUE(fs::is_fifo(pipePath));
    EXPECT_EQ(zqtest::GetMtime(pipePath), kKitSeconds - 100);
    EXPECT_FALSE(fs::exists(Target() / "second.cf"));
    EXPECT_TRUE(StagingDirectories(Tmp()).empty());
}

}  // namespace
}  // namespace installtest
