// One installer per template directory: while one holds it, a second pass
// is refused at once and changes nothing, and the first one's result is
// exact.
#include "InstallTestSupport.h"

#include "install/Transaction.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

namespace installtest {
namespace {

using DirectoryLockTest = OlderFileTest;

TEST_F(DirectoryLockTest, ASecondPassIsRefusedAndTheFirstEndsExactly) {
    auto first = KitOf({{"old.cf", "first", TimeOf(kKitSeconds)}, {"new.cf", "first new", TimeOf(kKitSeconds)}});
    auto second = KitOf({{"old.cf", "second", TimeOf(kKitSeconds + 10)}, {"other.cf", "2", TimeOf(kKitSeconds)}});
    const std::string held = (Target() / "new.cf").string();
    Gate gate;
    // The first pass waits as it puts new.cf in place, half-way through.
    ScriptedFileSystem::SetScript([&](const CallInfo& call) {
        if (call.call == Call::Move && call.destination == held) {
            gate.Arrive();
        }
        return 0u;
    });
    Channel firstChannel;
    firstChannel.PostRequest(&*first, Wide(Target().string()));
    Worker firstWorker;
    firstWorker.Start(&firstChannel);
    gate.AwaitArrival();

    const Report refused = Install(*second, Target());
    gate.Release();
    firstWorker.Wait();
    ScriptedFileSystem::SetScript({});

    EXPECT_EQ(refused.state, files::kLocked);
    EXPECT_EQ(ReadReport(firstChannel).state, 0u);
    EXPECT_EQ(Contents(Target()),
              (std::map<std::string, std::string>{{"old.cf", "first"}, {"new.cf", "first new"}}));
}

}  // namespace
}  // namespace installtest
