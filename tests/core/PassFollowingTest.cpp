// A pass followed from the thread that started it: every change and the
// progress reach the observer, a stop signal cancels the pass once and the
// directory is back as it was, a failure ends the following with its code.
#include "InstallTestSupport.h"

#include "core/PassFollowing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace installtest {
namespace {
namespace fs = std::filesystem;


// Notes everything it is told; what it does while waiting is the test's.
class NotingObserver : public core::PassObserver {
public:
    void Progress(std::int32_t percent, const stdx::ustring&) override { progress.push_back(percent); }
    void Changed(const install::PassChange& change) override { changes.push_back(change); }
    void Stopping(int signal) override {
        stops.push_back(signal);
        if (onStopping) {
            onStopping();
        }
    }
    void Wait() override {
        if (onWait) {
            onWait();
        }
    }

    std::vector<std::int32_t> progress;
    std::vector<install::PassChange> changes;
    std::vector<int> stops;
    std::function<void()> onWait;
    std::function<void()> onStopping;
};

class PassFollowingTest : public InstallTest {
protected:
    void SetUp() override {
        InstallTest::SetUp();
        fs::create_directories(Target());
    }

    core::PassOutcome Follow(Kit& kit, NotingObserver& observer) {
        Channel channel;
        channel.PostRequest(&kit, Wide(Target().string()));
        Worker worker;
        worker.Start(&channel);
        core::PassOutcome outcome = core::FollowPass(worker, channel, *stop_, observer);
        channel.ReadChanges(0, &reported_);
        return outcome;
    }

    // Taken for each test, as a program takes them around its pass.
    std::unique_ptr<install::StopSignals> stop_ = std::make_unique<install::StopSignals>(
        std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP});
    std::vector<install::PassChange> reported_;  // what the channel holds after the pass
};

using Kind = install::PassChange::Kind;

TEST_F(PassFollowingTest, EveryChangeReachesTheObserverInTheOrderOfThePass) {
    zqtest::WriteFile(Target() / "old.cf", "old");
    zqtest::SetMtime(Target() / "old.cf", kKitSeconds - 100);
    zqtest::WriteFile(Target() / "same.cf", "mine");
    zqtest::SetMtime(Target() / "same.cf", kKitSeconds);
    auto kit = KitOf({{"new.cf", "n", TimeOf(kKitSeconds)},
                      {"old.cf", "o", TimeOf(kKitSeconds)},
                      {"same.cf", "s", TimeOf(kKitSeconds)},
                      {"sub/deep.cf", "d", TimeOf(kKitSeconds)}});
    NotingObserver observer;

    const core::PassOutcome outcome = Follow(*kit, observer);

    EXPECT_EQ(outcome.state, 0u);
    EXPECT_EQ(outcome.changes, reported_);
    EXPECT_EQ(observer.changes, reported_);
    std::vector<Kind> kinds;
    for (const install::PassChange& change : reported_) {
        kinds.push_back(change.kind);
    }
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Created, Kind::Replaced, Kind::Skipped, Kind::MadeDirectory,
                                        Kind::Created}));
    ASSERT_FALSE(observer.progress.empty());
    EXPECT_EQ(observer.progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(observer.progress.begin(), observer.progress.end()));
    EXPECT_TRUE(observer.stops.empty());
    EXPECT_EQ(zqtest::ReadFile(Target() / "old.cf"), "o");
}

// The worker is held as it writes the first file; the signal arrives while
// the observer waits, and the worker goes on only once the observer has been
// told of the stop, so the pass is certain to see the cancel.
TEST_F(PassFollowingTest, AStopSignalCancelsThePassOnceAndTheDirectoryIsAsItWas) {
    zqtest::WriteFile(Target() / "b.cf", "old b");
    zqtest::SetMtime(Target() / "b.cf", kKitSeconds - 100);
    auto kit = KitOf({{"a.cf", "a", TimeOf(kKitSeconds)},
                      {"b.cf", "b", TimeOf(kKitSeconds)},
                      {"c.cf", "c", TimeOf(kKitSeconds)}});
    const Snapshot before = TakeSnapshot(Target());
    Gate gate;
    std::atomic<bool> holding{true};
    ScriptedFileSystem::SetScript([&](const CallInfo& call) {
        if (WritesKitFile(call) && holding.load()) {
            gate.Arrive();
        }
        return 0u;
    });
    NotingObserver observer;
    bool raised = false;
    observer.onWait = [&] {
        if (!raised) {
            raised = true;
            gate.AwaitArrival();
            std::raise(SIGTERM);
            std::raise(SIGTERM);
        }
    };
    observer.onStopping = [&] {
        holding.store(false);
        gate.Release();
    };

    const core::PassOutcome outcome = Follow(*kit, observer);
    ScriptedFileSystem::SetScript({});

    EXPECT_EQ(outcome.state, files::kCancelled);
    EXPECT_EQ(observer.stops, std::vector<int>{SIGTERM});
    EXPECT_EQ(TakeSnapshot(Target()), before);
}

TEST_F(PassFollowingTest, AFailureEndsTheFollowingWithItsCodeAndNoProgressAfterIt) {
    auto kit = KitOf({{"a.cf", "a", TimeOf(kKitSeconds)}, {"b.cf", "b", TimeOf(kKitSeconds)}});
    std::atomic<int> written{0};
    ScriptedFileSystem::SetScript([&](const CallInfo& call) {
        return WritesKitFile(call) && ++written == 2 ? std::uint32_t{files::kDiskFull} : 0u;
    });
    NotingObserver observer;

    const core::PassOutcome outcome = Follow(*kit, observer);
    ScriptedFileSystem::SetScript({});

    EXPECT_EQ(outcome.state, files::kDiskFull);
    EXPECT_NE(Narrow(outcome.message).find("b.cf"), std::string::npos) << Narrow(outcome.message);
    EXPECT_EQ(observer.changes, reported_);
    EXPECT_TRUE(observer.progress.empty() || observer.progress.back() < 100);
    EXPECT_FALSE(fs::exists(Target() / "a.cf"));
}

}  // namespace
}  // namespace installtest
