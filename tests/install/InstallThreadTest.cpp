// The worker thread as the user interface drives it: progress seen while the
// pass runs, cancelling in the middle, one pass per start, and a thread that
// cannot be started.
#include "InstallTestSupport.h"

#include "install/FileInstaller.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace installtest {
namespace {
namespace fs = std::filesystem;


class InstallThreadTest : public InstallTest {
protected:
    void SetUp() override {
        InstallTest::SetUp();
        fs::create_directories(Target());
    }
    std::string At(const std::string& name) const { return (Target() / name).string(); }
};

TEST_F(InstallThreadTest, PollingReaderSeesEveryFileThenTheFinalReport) {
    auto kit = KitOf({{"a.cf", "a", TimeOf(kKitSeconds)},
                      {"b.cf", "b", TimeOf(kKitSeconds)},
                      {"c.cf", "c", TimeOf(kKitSeconds)}});
    Gate gate;
    // The worker waits as it creates each file, after posting the file's
    // report.
    ScriptedFileSystem::SetScript([&](const CallInfo& call) {
        if (WritesKitFile(call)) {
            gate.Arrive();
        }
        return 0u;
    });
    Channel channel;
    channel.PostRequest(&*kit, Wide(Target().string()));
    Worker worker;
    worker.Start(&channel);

    std::vector<std::int32_t> seen;
    for (const char* name : {"a.cf", "b.cf", "c.cf"}) {
        gate.AwaitArrival();
        const Report report = ReadReport(channel);
        EXPECT_EQ(report.state, 0u);
        EXPECT_EQ(report.message, At(name));
        seen.push_back(report.progress);
        gate.Release();
    }
    worker.Wait();
    const Report last = ReadReport(channel);

    EXPECT_EQ(seen, (std::vector<std::int32_t>{0, 33, 66}));
    EXPECT_EQ(last.state, 0u);
    EXPECT_EQ(last.progress, 100);
    EXPECT_EQ(last.message, Message("IDS_INSTALL_FINISH"));
}

TEST_F(InstallThreadTest, CancelInTheMiddleRollsBackThenReportsCancelled) {
    zqtest::WriteFile(Target() / "b.cf", "old b");
    zqtest::SetMtime(Target() / "b.cf", kKitSeconds - 100);
    auto kit = KitOf({{"a.cf", "a", TimeOf(kKitSeconds)},
                      {"b.cf", "b", TimeOf(kKitSeconds)},
                      {"c.cf", "c", TimeOf(kKitSeconds)}});
    const Snapshot before = TakeSnapshot(Target());
    Gate gate;
    CallLog log;
    // The worker waits while it writes the second file.
    int written = 0;
    ScriptedFileSystem::SetScript(log.Recorder([&](const CallInfo& call) {
        if (WritesKitFile(call) && ++written == 2) {
            gate.Arrive();
        }
        return 0u;
    }));
    Channel channel;
    channel.PostRequest(&*kit, Wide(Target().string()));
    Worker worker;
    worker.Start(&channel);

    gate.AwaitArrival();
    worker.Cancel();
    gate.Release();
    worker.Wait();
    const Report report = ReadReport(channel);

    EXPECT_EQ(report.state, files::kCancelled);
    EXPECT_EQ(report.progress, 33);
    EXPECT_EQ(report.message, Message("IDS_CANCEL_FINISH"));
    EXPECT_EQ(TakeSnapshot(Target()), before);
    EXPECT_TRUE(StagingDirectories(Target()).empty());
    EXPECT_EQ(log.KitFilesWritten(), 2u);
}

// A cancel whose rollback cannot put a replaced file back has changed the
// template directory: it is reported as the failure it is, never as a
// cancel, so that no page claims the directory unchanged.
TEST_F(InstallThreadTest, CancelWhoseRollbackKeepsABackupIsReportedAsAFailure) {
    zqtest::WriteFile(Target() / "a.cf", "old a");
    zqtest::SetMtime(Target() / "a.cf", kKitSeconds - 100);
    // a.cf is replaced with the first batch of files; the cancel comes
    // while the last file, of the next batch, is written.
    std::vector<KitFile> files{{"a.cf", "a", TimeOf(kKitSeconds)}};
    for (std::size_t i = 0; i < install::kJournalBatch; ++i) {
        files.push_back({"f" + std::to_string(i), "f", TimeOf(kKitSeconds)});
    }
    files.push_back({"b.cf", "b", TimeOf(kKitSeconds)});
    auto kit = KitOf(files);
    const std::string staging = At(".p8stp0/");
    Gate gate;
    std::size_t written = 0;
    int placements = 0;
    ScriptedFileSystem::SetScript([&](const CallInfo& call) {
        if (WritesKitFile(call) && ++written == files.size()) {
            gate.Arrive();
        }
        const bool putBack = call.call == Call::Move && call.path.rfind(staging, 0) == 0 &&
                             call.destination == At("a.cf") && ++placements > 1;
        return putBack ? std::uint32_t{files::kNotFound} : 0u;
    });
    Channel channel;
    channel.PostRequest(&*kit, Wide(Target().string()));
    Worker worker;
    testing::internal::CaptureStderr();
    worker.Start(&channel);

    gate.AwaitArrival();
    worker.Cancel();
    gate.Release();
    worker.Wait();
    testing::internal::GetCapturedStderr();
    const Report report = ReadReport(channel);

    EXPECT_EQ(report.state, files::kNotFound);
    EXPECT_EQ(report.progress, static_cast<std::int32_t>((files.size() - 1) * 100 / files.size()));
    EXPECT_EQ(report.message, Message("IDS_INSTALL_ERROR") + "\n" + staging + ": " + Message("IDS_REASON_KEPT"));
    const Snapshot kept = TakeSnapshot(Target() / ".p8stp0");
    EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [](const auto& entry) { return entry.second.bytes == "old a"; }));
}

TEST_F(InstallThreadTest, StopRequestedBeforeStartHasNoEffect) {
    auto kit = KitOf({{"a.cf", "a", TimeOf(kKitSeconds)}});
    Channel channel;
    channel.PostRequest(&*kit, Wide(Target().string()));
    Worker worker;

    worker.RequestStop();
    worker.Start(&channel);
    worker.Wait();

    EXPECT_EQ(worker.StartStatus(), 0);
    EXPECT_EQ(ReadReport(channel).progress, 100);
    EXPECT_EQ(zqtest::ReadFile(Target() / "a.cf"), "a");
}

TEST_F(InstallThreadTest, WorkerRunsOnePassAndEnds) {
    auto kit = KitOf({{"a.cf", "a", TimeOf(kKitSeconds) + 1}});
    CallLog log;
    ScriptedFileSystem::SetScript(log.Recorder());
    Channel channel;
    channel.PostRequest(&*kit, Wide(Target().string()));
    Worker worker;

    worker.Start(&channel);
    worker.Wait();

    // The file's time has a fraction of a second, so any further pass would
    // have written it again.
    EXPECT_EQ(log.Count(Call::MakeDirectory), 1u);
    EXPECT_EQ(log.KitFilesWritten(), 1u);
    EXPECT_TRUE(log.MovedTo(At("a.cf")));
}

// The probe runs in a process of its own, where no thread may be created.
TEST(InstallThreadStartTest, ThreadThatCannotStartPostsAFailure) {
    std::FILE* probe = popen(ZQ_START_FAILURE_PROBE, "r");
    ASSERT_NE(probe, nullptr);
    std::string output;
    std::array<char, 256> chunk{};
    while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), probe) != nullptr) {
        output += chunk.data();
    }
    const int status = pclose(probe);

    ASSERT_TRUE(WIFEXITED(status)) << output;
    ASSERT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_EQ(output, "state=87 progress=0 message=" + FailureText("/nowhere/", files::kInvalidParameter) +
                          " started=no\n");
}

}  // namespace
}  // namespace installtest
