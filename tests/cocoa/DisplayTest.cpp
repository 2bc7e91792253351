#include "Desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zqtest {
namespace {

struct ProbeRun {
    int status;
    std::string output;  // standard error, where the reason goes
};

ProbeRun RunProbe(const std::string& environment) {
    Child probe({"sh", "-c", environment + " exec \"$1\" 2>&1", "sh", ZQ_DISPLAY_PROBE});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!probe.Finished() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {probe.ExitStatus(), probe.Output()};
}

class NoDisplayTest : public ::testing::TestWithParam<const char*> {};

// GNUstep would end the process with status 1; the window system reports
// instead, in one line, and keeps away from AppKit afterwards.
TEST_P(NoDisplayTest, InitialiseFailsWithOneLineAndTheProcessGoesOn) {
    const ProbeRun run = RunProbe(GetParam());
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_NE(run.output.find("display"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Environments, NoDisplayTest,
                         ::testing::Values("unset DISPLAY;", "DISPLAY=:64999 export DISPLAY;"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string(param.index == 0 ? "Unset" : "NoServer");
                         });

TEST(DisplayTest, InitialiseSucceedsOnTheTestDisplay) { EXPECT_EQ(RunProbe("").status, 0); }

}  // namespace
}  // namespace zqtest
