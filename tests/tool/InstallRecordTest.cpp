// `dpk install --record` run as real processes: several at the same moment
// into different directories, each of whose records must survive; a FIFO
// at the launcher file's name; a home directory known only to the password
// database.
#include "LauncherTestSupport.h"
#include "Shell.h"
#include "TestUser.h"
#include "launcher/TemplateLocations.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using launchertest::Units;
using launchertest::Utf16;
using zqtest::ReadFile;
using zqtest::WriteFile;

// No run may outlive its deadline: `timeout` kills it (status 137), and the
// test fails instead of hanging.
const std::vector<std::string> kDeadline = {"/usr/bin/timeout", "-s", "KILL", "120"};
constexpr int kRounds = 40;

// dpk runs started behind one barrier: each child waits on a pipe until the
// test closes it, which lets them all go at the same moment.
class DpkRuns {
public:
    DpkRuns() {
        if (pipe2(barrier_, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipe");
        }
    }
    // Children that a failing test leaves behind are ended.
    ~DpkRuns() {
        Release();
        for (const pid_t pid : children_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    DpkRuns(const DpkRuns&) = delete;
    DpkRuns& operator=(const DpkRuns&) = delete;

    // Starts `dpk ARGUMENTS` with both outputs to `output`, in the
    // environment `environment` (each NAME=VALUE), as `user` when given.
    void Start(const std::vector<std::string>& arguments, const fs::path& output,
               const std::vector<std::string>& environment, const zqtest::TestUser* user = nullptr) {
        std::vector<std::string> words = kDeadline;
        words.push_back(ZQ_DPK_PROGRAM);
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv = Pointers(words);
        std::vector<std::string> settings = environment;
        std::vector<char*> envp = Pointers(settings);
        const pid_t pid = fork();
        if (pid < 0) {
            throw std::runtime_error("cannot fork");
        }
        if (pid == 0) {
            // Only the test holds the barrier's writing end: once it closes
            // it, every child's read ends.
            close(barrier_[1]);
            char byte = 0;
            while (read(barrier_[0], &byte, 1) < 0 && errno == EINTR) {
            }
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0 ||
                (user != nullptr && !user->BecomeInChild())) {
                _exit(126);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        children_.push_back(pid);
    }

    // Lets every run go and waits for them all: their exit statuses, -1 for
    // one that a signal ended.
    std::vector<int> Run() {
        Release();
        std::vector<int> statuses;
        for (const pid_t pid : children_) {
            int status = 0;
            waitpid(pid, &status, 0);
            statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
        children_.clear();
        return statuses;
    }

private:
    static std::vector<char*> Pointers(std::vector<std::string>& words) {
        std::vector<char*> pointers;
        for (std::string& word : words) {
            pointers.push_back(word.data());
        }
        pointers.push_back(nullptr);
        return pointers;
    }

    void Release() {
        if (barrier_[1] >= 0) {
            close(barrier_[1]);
            barrier_[1] = -1;
        }
        if (barrier_[0] >= 0) {
            close(barrier_[0]);
            barrier_[0] = -1;
        }
    }

    int barrier_[2] = {-1, -1};
    std::vector<pid_t> children_;
};

// The test's own environment, with HOME as given (unset for none).
std::vector<std::string> EnvironmentWith(const std::optional<std::string>& home, const fs::path& tmpdir) {
    std::vector<std::string> settings;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string setting = *variable;
        if (setting.rfind("HOME=", 0) != 0 && setting.rfind("TMPDIR=", 0) != 0) {
            settings.push_back(setting);
        }
    }
    if (home) {
        settings.push_back("HOME=" + *home);
    }
    settings.push_back("TMPDIR=" + tmpdir.string());
    return settings;
}

class DpkRecordTest : public launchertest::LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        WriteFile(Root() / "source" / "forms" / "a.tmpl", "a\n");
        const zqtest::Outcome packed = zqtest::RunShell("",
                                                        {ZQ_DPK_PROGRAM, "pack", (Root() / "source").string(), "-o",
                                                         Kit().string(), "--single", "N:V:forms/a.tmpl"},
                                                        Root());
        ASSERT_EQ(packed.status, 0) << packed.err;
    }

    fs::path Kit() const { return Root() / "kit.dpk"; }
    fs::path MainConfig() const { return Home() / ".Zq" / "zqlaunch" / "zqlaunch.cfg"; }

    std::vector<std::string> Install(const fs::path& target) const {
        return {"install", "--record", Kit().string(), target.string(), "-L", "en"};
    }
};

// As the installer reads it: the directories the main file lists.
std::vector<std::u16string> Recorded() {
    std::vector<stdx::ustring> list;
    launcher::LoadTemplateLocations(list, false);
    return Units(list);
}

class ConcurrentRecordTest : public DpkRecordTest, public ::testing::WithParamInterface<int> {};

TEST_P(ConcurrentRecordTest, EveryRecordSurvives) {
    const int writers = GetParam();
    const std::vector<std::string> environment = EnvironmentWith(Home().string(), Tmp());
    std::vector<std::u16string> all;
    for (int round = 0; round < kRounds; ++round) {
        DpkRuns runs;
        std::vector<fs::path> targets;
        for (int writer = 0; writer < writers; ++writer) {
            targets.push_back(Root() / ("r" + std::to_string(round) + "w" + std::to_string(writer)));
            runs.Start(Install(targets.back()), Root() / ("out" + std::to_string(writer)), environment);
        }
        const std::vector<int> statuses = runs.Run();
        for (int writer = 0; writer < writers; ++writer) {
            ASSERT_EQ(statuses[static_cast<std::size_t>(writer)], 0)
                << "round " << round << ": " << ReadFile(Root() / ("out" + std::to_string(writer)));
            all.push_back(Units(Utf16(targets[static_cast<std::size_t>(writer)])));
        }
        std::vector<std::u16string> recorded = Recorded();
        ASSERT_EQ(recorded.size(), all.size()) << "round " << round << ":\n" << ReadFile(MainConfig());
        std::sort(recorded.begin(), recorded.end());
        std::vector<std::u16string> expected = all;
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(recorded, expected) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, ConcurrentRecordTest, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& writers) {
                             return std::to_string(writers.param) + "AtOnce";
                         });

// A FIFO where the launcher file should be: the record fails at once with
// a message that names the file, the installation stands, and the FIFO is
// left as it is.
TEST_F(DpkRecordTest, FifoAtTheLauncherFileIsAnErrorNotAHang) {
    fs::create_directories(MainConfig().parent_path());
    ASSERT_EQ(mkfifo(MainConfig().c_str(), 0600), 0);
    const fs::path target = Root() / "templates";
    std::vector<std::string> command = kDeadline;
    command.push_back(ZQ_DPK_PROGRAM);
    const std::vector<std::string> install = Install(target);
    command.insert(command.end(), install.begin(), install.end());

    const zqtest::Outcome outcome = zqtest::RunShell("", command, Root());

    EXPECT_EQ(outcome.status, 1) << "137: it hung until its deadline\n" << outcome.err;
    EXPECT_EQ(outcome.err, "dpk: installed, but the launcher configuration " + MainConfig().string() +
                               " could not be written: it is not a regular file (code 1)\n");
    EXPECT_EQ(ReadFile(target / "forms" / "a.tmpl"), "a\n");
    EXPECT_TRUE(fs::is_fifo(MainConfig()));
}

// HOME set but empty, or not set: the launcher file is the one in the home
// directory that the password database gives the user, never one below the
// root directory. The user is made for the test.
struct NoHomeCase {
    const char* name;
    std::optional<std::string> home;
};

class NoHomeTest : public DpkRecordTest, public ::testing::WithParamInterface<NoHomeCase> {};

TEST_P(NoHomeTest, RecordGoesToThePasswordDatabasesHome) {
    fs::permissions(Root(), static_cast<fs::perms>(0755));
    const fs::path home = Root() / "user-home";
    const zqtest::TestUser user(home);
    ZQ_REQUIRE_USER(user);
    const fs::path tmp = home / "tmp";
    fs::create_directories(tmp);
    ASSERT_EQ(chown(tmp.c_str(), user.Uid(), user.Gid()), 0);
    const fs::path target = home / "templates";
    const bool rootsFileExisted = fs::exists("/.Zq/zqlaunch/zqlaunch.cfg");

    DpkRuns runs;
    runs.Start(Install(target), Root() / "out", EnvironmentWith(GetParam().home, tmp), &user);
    const std::vector<int> statuses = runs.Run();

    EXPECT_EQ(statuses.at(0), 0) << ReadFile(Root() / "out");
    EXPECT_EQ(ReadFile(home / ".Zq" / "zqlaunch" / "zqlaunch.cfg"),
              "ConfigurationTemplatesLocation=" + target.string() + "\n");
    EXPECT_EQ(fs::exists("/.Zq/zqlaunch/zqlaunch.cfg"), rootsFileExisted);
}

INSTANTIATE_TEST_SUITE_P(Homes, NoHomeTest,
                         ::testing::Values(NoHomeCase{"HomeEmpty", std::string()},
                                           NoHomeCase{"HomeUnset", std::nullopt}),
                         launchertest::CaseName());

}  // namespace
