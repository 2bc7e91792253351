// `dpk install` run as a real child process: exit status, the installed
// files, the reasons it gives, recording in the launcher configuration, stop
// signals while it loads and installs, and a run killed while it loads.
#include "InstallTestSupport.h"

#include "OpenGate.h"
#include "SmallTmpfs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace installtest {
namespace {
namespace fs = std::filesystem;

constexpr std::int64_t kKitSeconds = 1600000000;

// A child process with its standard output and error read through pipes.
// With `outputFull` its standard output starts full, so that its first write
// waits until the test reads.
class Child {
public:
    explicit Child(const std::vector<std::string>& arguments, bool outputFull = false) {
        int out[2];
        int err[2];
        if (pipe(out) != 0 || pipe(err) != 0) {
            throw std::runtime_error("no pipe");
        }
        if (outputFull) {
            Fill(out[1]);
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
    // A child still running when a test gives up is ended: none may outlive
    // its test.
    ~Child() {
        for (const int fd : streams_) {
            if (fd >= 0) {
                close(fd);
            }
        }
        if (!reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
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
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Signal(int number) const { kill(pid_, number); }
    const std::string& Out() const { return texts_[0]; }
    const std::string& Err() const { return texts_[1]; }

private:
    static void Fill(int pipe) {
        fcntl(pipe, F_SETFL, O_NONBLOCK);
        const std::string block(4096, '.');
        for (std::size_t size = block.size(); size > 0; size /= 2) {
            while (write(pipe, block.data(), size) > 0) {
            }
        }
        fcntl(pipe, F_SETFL, 0);
    }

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
    bool reaped_ = false;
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
    EXPECT_TRUE(StagingDirectories(Target()).empty());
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
    // No directory can be made below a regular file; the second line says
    // which file and why.
    EXPECT_EQ(child.Err(), "dpk: installation failed with code 2: Installation error\ndpk: " +
                               (Target() / "blocker/x.cf").string() + ": A file or folder was not found.\n");
    EXPECT_EQ(TakeSnapshot(Target()), before);
}

TEST_F(DpkInstallTest, WrongCommandLineIsAUsageError) {
    Child child({ZQ_DPK_PROGRAM, "install", "only-a-kit"});

    EXPECT_EQ(child.Finish(), 2);
    EXPECT_NE(child.Err().find("dpk: "), std::string::npos);
}

std::string SignalName(int signal) { return std::string("SIG") + sigabbrev_np(signal); }

// The inflated kits ("edf" files) in `tmp`.
std::vector<std::string> InflatedKits(const fs::path& tmp) {
    std::vector<std::string> names;
    for (const fs::directory_entry& item : fs::directory_iterator(tmp)) {
        if (item.path().filename().string().rfind("edf", 0) == 0) {
            names.push_back(item.path().filename().string());
        }
    }
    return names;
}

// Waits for `done`, checking every millisecond, for at most half a minute.
template <class Condition>
bool WaitUntil(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Bytes that deflate cannot shrink, so that a kit of them inflates slowly and
// in many pieces.
std::string Noise(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

// A kit that dpk reads through a FIFO: the test feeds it, so dpk stays in
// the middle of loading it for as long as the test wants.
class FedKit {
public:
    FedKit(const fs::path& fifo, std::string bytes) : fifo_(fifo), bytes_(std::move(bytes)) {
        if (mkfifo(fifo.c_str(), 0600) != 0) {
            throw std::runtime_error("no FIFO");
        }
    }
    ~FedKit() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FedKit(const FedKit&) = delete;
    FedKit& operator=(const FedKit&) = delete;

    // True once the reader has opened the FIFO: dpk is then inside its load,
    // its inflated kit made.
    bool AwaitReader() {
        return WaitUntil([&] {
            fd_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fd_ >= 0;
        }) && fcntl(fd_, F_SETFL, 0) == 0;
    }
    // Writes the first `count` bytes of the kit not written yet.
    bool Feed(std::size_t count) {
        const std::size_t end = std::min(bytes_.size(), fed_ + count);
        for (; fed_ < end;) {
            const ssize_t n = write(fd_, bytes_.data() + fed_, end - fed_);
            if (n <= 0) {
                return false;
            }
            fed_ += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Writes the rest and ends the kit.
    bool Finish() {
        const bool fed = Feed(bytes_.size());
        close(fd_);
        fd_ = -1;
        return fed;
    }

private:
    fs::path fifo_;
    std::string bytes_;
    std::size_t fed_ = 0;
    int fd_ = -1;
};

class StopSignalTest : public DpkInstallTest, public ::testing::WithParamInterface<int> {};

// The pass is held as it creates second.cf, after it has made a directory
// and replaced first.cf: the test holds that open (a fanotify permission
// event) until dpk has passed the cancel on. The signal arrives while the
// pass is held.
TEST_P(StopSignalTest, SignalDuringThePassRollsBack) {
    const int signal = GetParam();
    const fs::path first = Target() / "first.cf";
    const fs::path second = Target() / "second.cf";
    zqtest::WriteFile(first, "old first");
    zqtest::SetMtime(first, kKitSeconds - 100);
    fs::create_symlink("first.cf", Target() / "link.cf");
    fs::permissions(first, fs::perms::owner_read | fs::perms::group_read);
    const Snapshot before = TakeSnapshot(Target());
    const fs::path kitPath = Kit({{"new\\deep.cf", "new", TimeOf(kKitSeconds)},
                                  {"first.cf", "first", TimeOf(kKitSeconds)},
                                  {"second.cf", "2", TimeOf(kKitSeconds)}});
    zqtest::OpenGate gate(Target(), second);
    ASSERT_TRUE(gate.Ready());
    Child child(Command(kitPath, Target()));

    const bool reported = gate.AwaitOpen();
    child.Signal(signal);
    const bool passedOn = child.WaitFor(0, "dpk: " + SignalName(signal) + " received; cancelling the installation\n");
    gate.Release();

    ASSERT_TRUE(reported) << child.Err();
    ASSERT_TRUE(passedOn) << child.Out();

    EXPECT_EQ(child.Finish(), 128 + signal);
    EXPECT_EQ(child.Err(), "dpk: interrupted by " + SignalName(signal) + "; the installation was rolled back\n");
    EXPECT_EQ(TakeSnapshot(Target()), before);
    EXPECT_TRUE(StagingDirectories(Target()).empty());
    EXPECT_EQ(InflatedKits(Tmp()), std::vector<std::string>());
}

// dpk is held inside its load: the kit comes through a FIFO that the test
// feeds only after the signal.
TEST_P(StopSignalTest, SignalWhileTheKitLoadsInstallsNothing) {
    const int signal = GetParam();
    FedKit kit(Scratch() / "fed.dpk", zqtest::ReadFile(Kit({{"a.cf", "a", TimeOf(kKitSeconds)}})));
    Child child(Command(Scratch() / "fed.dpk", Target()));
    ASSERT_TRUE(kit.AwaitReader());
    EXPECT_EQ(InflatedKits(Tmp()).size(), 1u);

    child.Signal(signal);
    ASSERT_TRUE(kit.Finish());

    EXPECT_EQ(child.Finish(), 128 + signal);
    EXPECT_EQ(child.Err(),
              "dpk: interrupted by " + SignalName(signal) + " while loading the kit; nothing was installed\n");
    EXPECT_EQ(child.Out(), "");
    EXPECT_FALSE(fs::exists(Target()));
    EXPECT_EQ(InflatedKits(Tmp()), std::vector<std::string>());
}

// dpk's first line of progress waits on a full pipe while the pass runs to
// its end; the signal comes once the pass has committed.
TEST_P(StopSignalTest, SignalAfterTheLastFileUndoesNothing) {
    const int signal = GetParam();
    const fs::path kitPath = Kit({{"a.cf", "a", TimeOf(kKitSeconds)}, {"d\\b.cf", "b", TimeOf(kKitSeconds)}});
    const std::map<std::string, std::string> installed = {{"a.cf", "a"}, {"d", "<dir>"}, {"d/b.cf", "b"}};
    Child child(Command(kitPath, Target()), true);

    const bool committed = WaitUntil([&] {
        return fs::exists(Target() / "d" / "b.cf") && zqtest::GetMtime(Target() / "d" / "b.cf") == kKitSeconds &&
               StagingDirectories(Target()).empty();
    });
    child.Signal(signal);

    EXPECT_EQ(child.Finish(), 0);
    ASSERT_TRUE(committed);
    EXPECT_EQ(child.Err(),
              "dpk: " + SignalName(signal) + " came too late to cancel: the installation was already complete\n");
    EXPECT_EQ(child.Out().find("rolled back"), std::string::npos);
    EXPECT_EQ(Contents(Target()), installed);
    EXPECT_EQ(InflatedKits(Tmp()), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal) { return SignalName(signal.param); });

// A run killed in the middle of inflating a large kit leaves its inflated
// kit behind; the next run removes it.
TEST_F(DpkInstallTest, InflatedKitOfAKilledRunIsRemovedByTheNextRun) {
    FedKit large(Scratch() / "large.dpk", zqtest::ReadFile(Kit({{"noise.bin", Noise(8 << 20), TimeOf(kKitSeconds)}})));
    Child killed(Command(Scratch() / "large.dpk", Target()));
    ASSERT_TRUE(large.AwaitReader());
    ASSERT_TRUE(large.Feed(4 << 20));
    const std::vector<std::string> left = InflatedKits(Tmp());
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return fs::file_size(Tmp() / left[0]) >= (1u << 20); }));
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.Finish(), -1);
    EXPECT_EQ(InflatedKits(Tmp()), left) << "a killed run cannot clean up";

    Child next(Command(Kit({{"a.cf", "a", TimeOf(kKitSeconds)}}), Target()));

    EXPECT_EQ(next.Finish(), 0) << next.Err();
    EXPECT_EQ(InflatedKits(Tmp()), std::vector<std::string>());
    EXPECT_EQ(zqtest::ReadFile(Target() / "a.cf"), "a");
}

// Sets an environment variable for the programs a test starts, and puts it
// back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        setenv(name, value, 1);
    }
    ~ScopedVariable() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// In the C locale, whose encoding is plain ASCII, file names are UTF-8: no
// name is cut short at its first non-ASCII character, and two names that
// differ only there stay two files.
TEST_F(DpkInstallTest, NamesBeyondAsciiArriveExactlyInEveryLocale) {
    const std::vector<std::string> names = {"caf\xc3\xa9.cfg", "caf\xc3\xa8.cfg",
                                            "\xf0\x9f\x98\x80 folder/\xf0\x9f\x98\x80.cfg"};
    std::vector<KitFile> files;
    for (const std::string& name : names) {
        files.push_back({name, "bytes of " + name, TimeOf(kKitSeconds)});
    }
    const fs::path kitPath = Kit(files);
    for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        ScopedVariable scope("LC_ALL", locale);
        fs::remove_all(Target());
        const fs::path target = Target() / "h\xc3\xa9";
        Child child(Command(kitPath, target));

        EXPECT_EQ(child.Finish(), 0) << child.Err();
        std::map<std::string, std::string> expected;
        for (const std::string& name : names) {
            expected[name] = "bytes of " + name;
        }
        expected["\xf0\x9f\x98\x80 folder"] = "<dir>";
        EXPECT_EQ(Contents(target), expected);
    }
}

TEST_F(DpkInstallTest, PathsThatCannotBeRepresentedAreAUsageError) {
    const fs::path kitPath = Kit({{"a.cf", "a", TimeOf(kKitSeconds)}});
    ScopedVariable scope("LC_ALL", "C");
    for (const auto& [kit, target] : {std::pair(kitPath, Target() / "tmpl" / "\xff\xfe"),
                                      std::pair(Scratch() / "kit\xff.dpk", Target())}) {
        Child child(Command(kit, target));

        EXPECT_EQ(child.Finish(), 2);
        EXPECT_NE(child.Err().find("cannot be represented"), std::string::npos) << child.Err();
        EXPECT_FALSE(fs::exists(Target()));
    }
}

// No file operation of an installation starts a process: the only program
// run is dpk itself.
TEST_F(DpkInstallTest, AnInstallationStartsNoProcess) {
    const char* strace = "/usr/bin/strace";
    if (access(strace, X_OK) != 0) {
        GTEST_SKIP() << "needs strace";
    }
    zqtest::WriteFile(Target() / "old.cf", "old");
    zqtest::SetMtime(Target() / "old.cf", kKitSeconds - 100);
    const fs::path kitPath = Kit({{"old.cf", "new", TimeOf(kKitSeconds)},
                                  {"deep\\er\\new.cf", "new", TimeOf(kKitSeconds)},
                                  {"blocker", "x", TimeOf(kKitSeconds)}});
    const fs::path log = Scratch() / "strace.log";
    // A sanitizer build's leak check cannot run under a tracer.
    ScopedVariable noLeakCheck("ASAN_OPTIONS", "detect_leaks=0");
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failing pass" : "successful pass");
        if (failing) {
            zqtest::SetMtime(Target() / "old.cf", kKitSeconds - 100);
            fs::remove(Target() / "blocker");
            fs::create_directory(Target() / "blocker");
        }
        std::vector<std::string> command = {strace, "-f", "-qq", "-e", "trace=execve,fork,vfork", "-o", log.string()};
        for (const std::string& argument : Command(kitPath, Target())) {
            command.push_back(argument);
        }
        Child child(command);
        EXPECT_EQ(child.Finish(), failing ? 1 : 0) << child.Err();
        const std::string calls = zqtest::ReadFile(log);
        std::size_t starts = 0;
        for (std::size_t at = calls.find("execve("); at != std::string::npos; at = calls.find("execve(", at + 1)) {
            ++starts;
        }
        EXPECT_EQ(starts, 1u) << calls;
        EXPECT_EQ(calls.find("fork("), std::string::npos) << calls;
    }
}

}  // namespace
}  // namespace installtest
