// `dpk install` run as a real child process: exit status, the installed
// files, the reasons it gives, recording in the launcher configuration, stop
// signals while it loads and installs, and a run killed while it loads.
#include "InstallTestSupport.h"

#include "OpenGate.h"
#include "SmallTmpfs.h"
#include "install/FileInstaller.h"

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
#include <cstdio>
#include <functional>
#include <locale.h>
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

// The fields of one JSON document as Python's json module reads it: each
// top-level key with its value in canonical JSON (ASCII, keys sorted). A
// text that is not exactly one valid document fails the test.
std::map<std::string, std::string> JsonFields(const std::string& text, const fs::path& scratch) {
    const fs::path input = scratch / "document.json";
    zqtest::WriteFile(input, text);
    Child reader({"/bin/sh", "-c", "exec \"$0\" \"$1\" < \"$2\"", ZQ_PYTHON, ZQ_JSON_FIELDS, input.string()});
    const int status = reader.Finish();
    EXPECT_EQ(status, 0) << reader.Err() << "\n" << text;
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    for (std::size_t end = reader.Out().find('\n'); end != std::string::npos;
         start = end + 1, end = reader.Out().find('\n', start)) {
        const std::string line = reader.Out().substr(start, end - start);
        const std::size_t equals = line.find('=');
        fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

TEST_F(DpkInstallTest, InstallsTheKitAndRecordsNothingUnlessAsked) {
    const fs::path kitPath = Kit({{"a.cf", "a", TimeOf(kKitSeconds)}, {"d\\b.cf", "b", TimeOf(kKitSeconds)}});
    Child child(Command(kitPath, Target()));

    const int status = child.Finish();

    EXPECT_EQ(status, 0) << child.Err();
    EXPECT_EQ(child.Err(), "");
    EXPECT_EQ(Contents(Target()),
              (std::map<std::string, std::string>{{"a.cf", "a"}, {"d", "<dir>"}, {"d/b.cf", "b"}}));
    EXPECT_EQ(zqtest::GetMtime(Target() / "d" / "b.cf"), kKitSeconds);
    // Not a terminal: a line per file written, then the counts.
    EXPECT_EQ(child.Out(),
              "created a.cf\ncreated d/b.cf\n2 files installed, 0 replaced, 0 left as they were; 2 directories made\n");
    EXPECT_FALSE(fs::exists(MainConfig()));
    EXPECT_TRUE(StagingDirectories(Target()).empty());
}

// Files left alone get no line of their own, only their count.
TEST_F(DpkInstallTest, LaterRunsNameOnlyWhatTheyWrite) {
    const std::vector<KitFile> files = {{"a.cf", "a", TimeOf(kKitSeconds)}, {"d\\b.cf", "b", TimeOf(kKitSeconds)}};
    ASSERT_EQ(Child(Command(Kit(files), Target())).Finish(), 0);
    struct Case {
        std::vector<KitFile> files;
        std::string out;
    };
    const Case cases[] = {
        {files, "0 files installed, 0 replaced, 2 left as they were\n"},
        {{files[0], {"d\\b.cf", "newer b", TimeOf(kKitSeconds + 10)}},
         "replaced d/b.cf\n0 files installed, 1 replaced, 1 left as they were\n"},
        {{files[0], {"e\\c.cf", "c", TimeOf(kKitSeconds)}},
         "created e/c.cf\n1 file installed, 0 replaced, 1 left as they were; 1 directory made\n"},
    };
    for (const Case& c : cases) {
        Child child(Command(Kit(c.files), Target()));
        EXPECT_EQ(child.Finish(), 0) << child.Err();
        EXPECT_EQ(child.Out(), c.out);
    }
}

TEST_F(DpkInstallTest, RecordPutsTheDirectoryIntoTheLauncherConfiguration) {
    const fs::path kitPath = Kit({{"a.cf", "a", TimeOf(kKitSeconds)}});
    std::vector<std::string> command = Command(kitPath, Target());
    command.push_back("--record");
    Child child(command);

    ASSERT_EQ(child.Finish(), 0) << child.Err();

    EXPECT_EQ(zqtest::ReadFile(MainConfig()), "ConfigurationTemplatesLocation=" + Target().string() + "\n");
    EXPECT_NE(child.Out().find("; the launcher configuration was updated\n"), std::string::npos) << child.Out();
    // Once the directory is first, the file is not written again.
    const Snapshot recorded = TakeSnapshot(Home());
    command.insert(command.begin() + 2, "--json");
    Child again(command);
    ASSERT_EQ(again.Finish(), 0) << again.Err();
    EXPECT_EQ(TakeSnapshot(Home()), recorded);
    std::map<std::string, std::string> fields = JsonFields(again.Out(), Root());
    EXPECT_EQ(fields["recorded"], "false");
    EXPECT_EQ(fields["changed"], "false");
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
    EXPECT_EQ(child.Err(), "dpk: installation failed with code 267: Installation error\ndpk: " +
                               (Target() / "blocker/x.cf").string() + ": A file stands where a folder must be.\n");
    EXPECT_EQ(TakeSnapshot(Target()), before);
}

TEST_F(DpkInstallTest, WrongCommandLineIsAUsageError) {
    Child child({ZQ_DPK_PROGRAM, "install", "only-a-kit"});

    EXPECT_EQ(child.Finish(), 2);
    EXPECT_NE(child.Err().find("dpk: "), std::string::npos);
}

std::string SignalName(int signal) { return std::string("SIG") + sigabbrev_np(signal); }

// The inflated kits ("edf" files) in the private directory in `tmp`.
std::vector<std::string> InflatedKits(const fs::path& tmp) {
    std::vector<std::string> names;
    for (const std::string& name : zqtest::LeftInTemp(tmp)) {
        if (name.rfind("edf", 0) == 0) {
            names.push_back(name);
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

// The pass is held as it creates second.cf, in its second batch of files,
// after it has made a directory and replaced first.cf in its first: the
// test holds that open (a fanotify permission event) until dpk has passed
// the cancel on. The signal arrives while the pass is held.
TEST_P(StopSignalTest, SignalDuringThePassRollsBack) {
    const int signal = GetParam();
    const fs::path first = Target() / "first.cf";
    const fs::path second = Target() / "second.cf";
    zqtest::WriteFile(first, "old first");
    zqtest::SetMtime(first, kKitSeconds - 100);
    fs::create_symlink("first.cf", Target() / "link.cf");
    fs::permissions(first, fs::perms::owner_read | fs::perms::group_read);
    const Snapshot before = TakeSnapshot(Target());
    std::vector<KitFile> files{{"new\\deep.cf", "new", TimeOf(kKitSeconds)}, {"first.cf", "first", TimeOf(kKitSeconds)}};
    while (files.size() < install::kJournalBatch) {
        files.push_back({"filler" + std::to_string(files.size()), "f", TimeOf(kKitSeconds)});
    }
    files.push_back({"second.cf", "2", TimeOf(kKitSeconds)});
    const fs::path kitPath = Kit(files);
    zqtest::OpenGate gate(Target(), files.size());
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

// The kit's checksum written by sha256sum itself, beside the kit.
void WriteChecksum(const fs::path& kitPath) {
    const std::string command = "cd '" + kitPath.parent_path().string() + "' && sha256sum '" +
                                kitPath.filename().string() + "' >'" + kitPath.filename().string() + ".sha256'";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("sha256sum failed");
    }
}

// A bit flipped anywhere in a kit with a checksum: refused before anything
// is written, the inflated copy removed, whether or not the flip spoils the
// deflate stream.
TEST_F(DpkInstallTest, BitFlipsInAKitWithAChecksumAreRefusedAndNothingIsWritten) {
    const fs::path kitPath = Kit({{"forms\\invoice.tmpl", std::string(3000, 'i') + "invoice\n", TimeOf(kKitSeconds)},
                                  {"noise.bin", Noise(20000), TimeOf(kKitSeconds)},
                                  {"readme.txt", "read me\n", TimeOf(kKitSeconds)}});
    WriteChecksum(kitPath);
    zqtest::WriteFile(Target() / "mine.cf", "the user's own\n");
    const Snapshot before = TakeSnapshot(Target());
    const std::string sound = zqtest::ReadFile(kitPath);
    constexpr std::size_t kPositions = 64;
    for (std::size_t i = 0; i < kPositions; ++i) {
        const std::size_t offset = i * (sound.size() - 1) / (kPositions - 1);
        std::string flipped = sound;
        flipped[offset] = static_cast<char>(flipped[offset] ^ (1 << (i % 8)));
        zqtest::WriteFile(kitPath, flipped);
        Child child(Command(kitPath, Target()));

        EXPECT_EQ(child.Finish(), 1) << "byte " << offset;
        EXPECT_EQ(child.Err(), "dpk: " + kitPath.string() + ": damaged kit: its SHA-256 checksum is not the one in " +
                                   kitPath.string() + ".sha256\n")
            << "byte " << offset;
        EXPECT_EQ(TakeSnapshot(Target()), before) << "byte " << offset;
        EXPECT_TRUE(InflatedKits(Tmp()).empty()) << "byte " << offset;
    }
}

// What the checksum is for: deflate stores bytes it cannot shrink as they
// are, so a flip among them inflates without complaint into a changed file.
TEST_F(DpkInstallTest, FlippedStoredBytesInstallChangedWithoutAChecksum) {
    const std::string noise = Noise(20000);
    const fs::path kitPath = Kit({{"noise.bin", noise, TimeOf(kKitSeconds)}});
    std::string bytes = zqtest::ReadFile(kitPath);
    const std::size_t stored = bytes.find(noise.substr(10000, 64));
    ASSERT_NE(stored, std::string::npos);
    bytes[stored] = static_cast<char>(bytes[stored] ^ 0x10);
    zqtest::WriteFile(kitPath, bytes);

    Child unchecked(Command(kitPath, Target()));
    ASSERT_EQ(unchecked.Finish(), 0) << unchecked.Err();
    EXPECT_NE(zqtest::ReadFile(Target() / "noise.bin"), noise);

    // The same flip in the same kit, now with the checksum of the sound kit.
    fs::remove_all(Target());
    WriteChecksum(Kit({{"noise.bin", noise, TimeOf(kKitSeconds)}}));
    zqtest::WriteFile(kitPath, bytes);
    Child checked(Command(kitPath, Target()));
    EXPECT_EQ(checked.Finish(), 1);
    EXPECT_FALSE(fs::exists(Target()));
}

// A run killed in the middle of inflating a large kit leaves its inflated
// kit behind; the next run removes it.
TEST_F(DpkInstallTest, InflatedKitOfAKilledRunIsRemovedByTheNextRun) {
    FedKit large(Scratch() / "large.dpk", zqtest::ReadFile(Kit({{"noise.bin", Noise(8 << 20), TimeOf(kKitSeconds)}})));
    Child killed(Command(Scratch() / "large.dpk", Target()));
    ASSERT_TRUE(large.AwaitReader());
    ASSERT_TRUE(large.Feed(4 << 20));
    const std::vector<std::string> left = InflatedKits(Tmp());
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return fs::file_size(zqtest::PrivateTemp(Tmp()) / left[0]) >= (1u << 20); }));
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

// --- dry run, JSON documents and verify ---

std::string Hex(const std::string& bytes) {
    std::string hex;
    for (const char byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(static_cast<unsigned char>(byte)));
        hex += digits;
    }
    return hex;
}

class DpkReportTest : public DpkInstallTest {
protected:
    std::vector<std::string> Json(const fs::path& kitPath, const fs::path& target, bool dryRun = false) const {
        std::vector<std::string> command = Command(kitPath, target);
        command.insert(command.begin() + 2, "--json");
        if (dryRun) {
            command.insert(command.begin() + 2, "--dry-run");
        }
        return command;
    }
    std::map<std::string, std::string> Fields(const std::string& text) const { return JsonFields(text, Root()); }
};

// What stands in the template directory before each case: an older file to
// replace, one as new as the kit's, a link to an older file where a kit file
// goes, nothing where a nested file goes; or no template directory at all.
TEST_F(DpkReportTest, DryRunListsExactlyWhatTheInstallationThenDoesAndChangesNothing) {
    const fs::path kitPath = Kit({{"old.cf", "new old", TimeOf(kKitSeconds)},
                                  {"same.cf", "same", TimeOf(kKitSeconds)},
                                  {"link.cf", "no longer a link", TimeOf(kKitSeconds)},
                                  {"new\\deep\\n.cf", "n", TimeOf(kKitSeconds)}});
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "existing directory" : "no directory");
        fs::remove_all(Target());
        fs::create_directories(Target());
        const fs::path target = existing ? Target() : Target() / "not" / "yet";
        if (existing) {
            zqtest::WriteFile(target / "old.cf", "old");
            zqtest::SetMtime(target / "old.cf", kKitSeconds - 100);
            zqtest::WriteFile(target / "same.cf", "same");
            zqtest::SetMtime(target / "same.cf", kKitSeconds);
            fs::create_symlink("old.cf", target / "link.cf");
        }
        const Snapshot before = TakeSnapshot(Target());

        std::vector<std::string> textCommand = Command(kitPath, target);
        textCommand.push_back("--dry-run");
        Child text(textCommand);
        ASSERT_EQ(text.Finish(), 0) << text.Err();
        EXPECT_EQ(TakeSnapshot(Target()), before);
        if (existing) {
            EXPECT_EQ(text.Out(),
                      "would replace old.cf\nwould leave same.cf (up to date)\nwould replace link.cf\n"
                      "would make the directory new\nwould make the directory new/deep\nwould create new/deep/n.cf\n"
                      "dry run: 1 file would be installed, 2 replaced, 1 left as they are; 2 directories would be "
                      "made; nothing was changed\n");
        }
        Child dry(Json(kitPath, target, true));
        ASSERT_EQ(dry.Finish(), 0) << dry.Err();
        EXPECT_EQ(TakeSnapshot(Target()), before);
        EXPECT_TRUE(StagingDirectories(target).empty());
        std::map<std::string, std::string> planned = Fields(dry.Out());

        Child real(Json(kitPath, target));
        ASSERT_EQ(real.Finish(), 0) << real.Err();
        std::map<std::string, std::string> done = Fields(real.Out());
        EXPECT_NE(TakeSnapshot(Target()), before);
        EXPECT_EQ(planned["dry_run"], "true");
        EXPECT_EQ(done["dry_run"], "false");
        for (const char* key : {"result", "changed", "created", "replaced", "skipped", "directories", "counts"}) {
            EXPECT_EQ(planned[key], done[key]) << key;
        }
        const std::string made = "\"" + (Target() / "not").string() + "\", \"" + target.string() + "\", ";
        EXPECT_EQ(done["created"], existing ? R"(["new/deep/n.cf"])" : R"(["old.cf", "same.cf", "link.cf", "new/deep/n.cf"])");
        EXPECT_EQ(done["replaced"], existing ? R"(["old.cf", "link.cf"])" : "[]");
        EXPECT_EQ(done["skipped"], existing ? R"(["same.cf"])" : "[]");
        EXPECT_EQ(done["directories"], "[" + (existing ? std::string() : made) + "\"new\", \"new/deep\"]");
    }
}

// A dry run fails as the installation would, with the same code and
// message, and in a directory that an earlier run left with an unfinished
// installation, whose outcome it cannot foretell.
TEST_F(DpkReportTest, DryRunFailsWhereTheInstallationWouldAndChangesNothing) {
    const fs::path kitPath = Kit({{"a.cf", "a", TimeOf(kKitSeconds)}, {"in\\the\\way.cf", "x", TimeOf(kKitSeconds)}});
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string code;
        bool installationFailsToo;
    };
    const Case cases[] = {
        {"a directory where a file goes", [&] { fs::create_directories(Target() / "in" / "the" / "way.cf" / "x"); },
         "87", true},
        {"a file where a directory goes", [&] { zqtest::WriteFile(Target() / "in", "file"); }, "2", true},
        {"an unfinished installation", [&] { zqtest::WriteFile(Target() / ".p8stp0" / "journal", "J"); }, "1604",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Target());
        fs::create_directories(Target());
        c.prepare();
        const Snapshot before = TakeSnapshot(Target());

        Child dry(Json(kitPath, Target(), true));
        EXPECT_EQ(dry.Finish(), 1);
        EXPECT_EQ(TakeSnapshot(Target()), before);
        std::map<std::string, std::string> planned = Fields(dry.Out());
        EXPECT_EQ(planned["result"], "\"failed\"");
        EXPECT_EQ(planned["changed"], "false");
        EXPECT_EQ(planned["created"], "[]");
        const std::string error = planned["error"];
        EXPECT_NE(error.find("\"code\": " + c.code), std::string::npos) << error;
        EXPECT_NE(dry.Err().find("dpk: "), std::string::npos);
        if (!c.installationFailsToo) {
            continue;
        }
        Child real(Json(kitPath, Target()));
        EXPECT_EQ(real.Finish(), 1);
        EXPECT_EQ(TakeSnapshot(Target()), before);
        EXPECT_EQ(Fields(real.Out())["error"], error);
        EXPECT_EQ(real.Err(), dry.Err());
    }
}

// In a locale whose encoding is ISO-8859-1 the file name "café.cf" is the
// bytes "caf\xe9.cf", which are no UTF-8; so is the template directory's.
class DpkLatin1Test : public DpkReportTest {
protected:
    void SetUp() override {
        DpkReportTest::SetUp();
        const locale_t latin1 = newlocale(LC_CTYPE_MASK, kLocale, nullptr);
        if (latin1 == nullptr) {
            GTEST_SKIP() << "needs the locale " << kLocale << " (scripts/setup-machine makes it)";
        }
        freelocale(latin1);
        directory = (Target() / "h\xe9").string();
        // Made before the locale changes: the kit's names are UTF-8 here.
        kitPath = Kit(files);
    }
    static constexpr const char* kLocale = "de_DE.ISO-8859-1";
    const std::string name = "caf\xe9.cf";             // on disk
    const std::string nameText = "\"caf\\u00e9.cf\"";  // in the document
    std::string directory;                             // on disk
    fs::path kitPath;
    const std::vector<KitFile> files = {{"caf\xc3\xa9.cf", "coffee", TimeOf(kKitSeconds)},
                                        {"plain.cf", "plain", TimeOf(kKitSeconds)}};
};

TEST_F(DpkLatin1Test, JsonOfAnInstallationAndOfItsDryRunHoldsNamesThatAreNotUtf8) {
    ScopedVariable scope("LC_ALL", kLocale);
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "installation");
        Child child(Json(kitPath, directory, dryRun));
        EXPECT_EQ(child.Finish(), 0) << child.Err();
        std::map<std::string, std::string> fields = Fields(child.Out());
        EXPECT_EQ(fields["result"], "\"ok\"");
        EXPECT_EQ(fields["changed"], "true");
        EXPECT_EQ(fields["created"], "[" + nameText + ", \"plain.cf\"]");
        EXPECT_EQ(fields["directory"], "\"" + (Target() / "h").string() + "\\u00e9\"");
        EXPECT_EQ(fields["name_bytes"], "{\"" + (Target() / "h").string() + "\\u00e9\": \"" + Hex(directory) +
                                            "\", " + nameText + ": \"" + Hex(name) + "\"}");
        EXPECT_EQ(fs::exists(fs::path(directory) / name), !dryRun);
    }
    EXPECT_EQ(zqtest::ReadFile(fs::path(directory) / name), "coffee");
}

TEST_F(DpkLatin1Test, JsonOfAFailureNamesItsCodeAndMessage) {
    ScopedVariable scope("LC_ALL", kLocale);
    fs::create_directories(fs::path(directory) / name / "a directory in the way");
    const Snapshot before = TakeSnapshot(Target());
    Child child(Json(kitPath, directory));

    EXPECT_EQ(child.Finish(), 1);
    std::map<std::string, std::string> fields = Fields(child.Out());
    EXPECT_EQ(fields["result"], "\"failed\"");
    EXPECT_EQ(fields["changed"], "false");
    EXPECT_EQ(fields["created"], "[]");
    const std::string file = (fs::path(directory) / name).string();
    const std::string reason = ": The system reported error 87.";
    EXPECT_EQ(fields["error"], "{\"code\": 87, \"message\": \"installation failed with code 87: " +
                                   Message("IDS_INSTALL_ERROR") + "\\n" + (Target() / "h").string() +
                                   "\\u00e9/caf\\u00e9.cf" + reason + "\"}");
    EXPECT_EQ(child.Err(), "dpk: installation failed with code 87: " + Message("IDS_INSTALL_ERROR") + "\ndpk: " +
                               file + reason + "\n");
    EXPECT_EQ(TakeSnapshot(Target()), before);
}

// The pass is held as it creates the second file, and SIGTERM cancels it.
TEST_F(DpkLatin1Test, JsonOfACancelledInstallationSaysSoAndNothingStays) {
    ScopedVariable scope("LC_ALL", kLocale);
    fs::create_directories(directory);
    const Snapshot before = TakeSnapshot(Target());
    zqtest::OpenGate gate(fs::path(directory), 2);  // plain.cf
    ASSERT_TRUE(gate.Ready());
    Child child(Json(kitPath, directory));

    const bool reported = gate.AwaitOpen();
    child.Signal(SIGTERM);
    const bool passedOn = child.WaitFor(1, "dpk: SIGTERM received; cancelling the installation\n");
    gate.Release();
    ASSERT_TRUE(reported) << child.Err();
    ASSERT_TRUE(passedOn) << child.Err();

    EXPECT_EQ(child.Finish(), 128 + SIGTERM);
    std::map<std::string, std::string> fields = Fields(child.Out());
    EXPECT_EQ(fields["result"], "\"cancelled\"");
    EXPECT_EQ(fields["signal"], "\"SIGTERM\"");
    EXPECT_EQ(fields["changed"], "false");
    EXPECT_EQ(fields["created"], "[]");
    EXPECT_EQ(fields["error"],
              "{\"code\": 1223, \"message\": \"interrupted by SIGTERM; the installation was rolled back\"}");
    EXPECT_EQ(TakeSnapshot(Target()), before);
}

// verify against the directory an installation made, then changed: a
// file removed, one rewritten, one made older, a link put in a file's
// place (which holds the kit when it leads to the kit's file, as the
// installation would leave it).
TEST_F(DpkReportTest, VerifyTellsWhetherTheDirectoryHoldsTheKit) {
    const fs::path kitPath = Kit({{"a.cf", "a", TimeOf(kKitSeconds)},
                                  {"d\\b.cf", "b", TimeOf(kKitSeconds)},
                                  {"d\\c.cf", "c", TimeOf(kKitSeconds)}});
    struct Case {
        const char* what;
        std::function<void()> change;
        int status;
        std::string line;  // the text's first line
        std::map<std::string, std::string> lists;
    };
    const Case cases[] = {
        {"exact", [] {}, 0, Target().string() + " holds the kit: 3 files as installed",
         {{"identical", R"(["a.cf", "d/b.cf", "d/c.cf"])"}}},
        {"newer", [&] { zqtest::SetMtime(Target() / "a.cf", kKitSeconds + 50); }, 0,
         Target().string() + " holds the kit: 3 files as installed", {{"older", "[]"}}},
        {"incomplete", [&] { fs::remove(Target() / "d" / "b.cf"); }, 1, "missing d/b.cf",
         {{"missing", R"(["d/b.cf"])"}, {"identical", R"(["a.cf", "d/c.cf"])"}}},
        {"modified",
         [&] {
             zqtest::WriteFile(Target() / "a.cf", "A");
             zqtest::SetMtime(Target() / "a.cf", kKitSeconds);
         },
         1, "different a.cf", {{"different", R"(["a.cf"])"}, {"missing", "[]"}}},
        {"longer",
         [&] {
             zqtest::WriteFile(Target() / "a.cf", "ab");
             zqtest::SetMtime(Target() / "a.cf", kKitSeconds);
         },
         1, "different a.cf", {{"different", R"(["a.cf"])"}}},
        {"older", [&] { zqtest::SetMtime(Target() / "d" / "c.cf", kKitSeconds - 1); }, 1, "older d/c.cf",
         {{"older", R"(["d/c.cf"])"}, {"different", "[]"}}},
        {"a link in a file's place",
         [&] {
             fs::rename(Target() / "a.cf", Root() / "a.cf");
             fs::create_symlink(Root() / "a.cf", Target() / "a.cf");
         },
         0, Target().string() + " holds the kit: 3 files as installed",
         {{"identical", R"(["a.cf", "d/b.cf", "d/c.cf"])"}}},
        {"a link to other bytes in a file's place",
         [&] {
             zqtest::WriteFile(Root() / "other.cf", "A");
             zqtest::SetMtime(Root() / "other.cf", kKitSeconds);
             fs::remove(Target() / "a.cf");
             fs::create_symlink(Root() / "other.cf", Target() / "a.cf");
         },
         1, "different a.cf", {{"different", R"(["a.cf"])"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Target());
        ASSERT_EQ(Child(Command(kitPath, Target())).Finish(), 0);
        c.change();
        const Snapshot before = TakeSnapshot(Target());

        Child text({ZQ_DPK_PROGRAM, "verify", kitPath.string(), Target().string()});
        EXPECT_EQ(text.Finish(), c.status) << text.Err();
        // First what the files beside the kit showed: here there are none.
        const std::string checks = "checksum: absent\nsignature: absent\n";
        EXPECT_EQ(text.Out().substr(0, checks.size()), checks);
        const std::string report = text.Out().substr(std::min(checks.size(), text.Out().size()));
        EXPECT_EQ(report.substr(0, report.find('\n')), c.line);
        Child json({ZQ_DPK_PROGRAM, "verify", "--json", kitPath.string(), Target().string()});
        EXPECT_EQ(json.Finish(), c.status) << json.Err();
        std::map<std::string, std::string> fields = Fields(json.Out());
        EXPECT_EQ(fields["result"], "\"ok\"");
        EXPECT_EQ(fields["holds_kit"], c.status == 0 ? "true" : "false");
        for (const auto& [key, list] : c.lists) {
            EXPECT_EQ(fields[key], list) << key;
        }
        EXPECT_EQ(TakeSnapshot(Target()), before) << "verify only reads";
    }
}

TEST_F(DpkReportTest, VerifyOfAKitItCannotReadIsTrouble) {
    zqtest::WriteFile(Scratch() / "damaged.dpk", "not a kit");
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{ZQ_DPK_PROGRAM, "verify", (Scratch() / "damaged.dpk").string(), Target().string()},
          std::vector<std::string>{ZQ_DPK_PROGRAM, "verify", Target().string()},
          std::vector<std::string>{ZQ_DPK_PROGRAM, "verify", "--frobnicate", "k", "d"}}) {
        Child child(command);
        EXPECT_EQ(child.Finish(), 2);
        EXPECT_EQ(child.Err().rfind("dpk: ", 0), 0u) << child.Err();
    }
}
}  // namespace
}  // namespace installtest
