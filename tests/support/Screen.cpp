/*
 * Describes the screen for GUI test logs through the tool named in ZQ_SCREEN_TOOL, and gives a
 * watchdog to tests that may hang. A Deadline's thread waits on a condition variable for up to the
 * given seconds. The destructor sets done_ and wakes it, so only a test still running when the
 * time is up reaches the report and the exit.
 */
#include "Screen.h"

#include "Child.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace zqtest {

std::string DescribeScreen(const std::string& name) {
    const char* tool = std::getenv("ZQ_SCREEN_TOOL");
    if (tool == nullptr) {
        return "no picture of the screen: the test was not started through tests/support/xdisplay.py\n";
    }
    Child describe({tool, "describe", name}, true);
    describe.Wait();
    return describe.Output();
}

std::string CurrentTestName() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "no-test";
}

Deadline::Deadline(unsigned seconds, std::string what)
    : watcher_([this, seconds, what = std::move(what), name = CurrentTestName()] {
          std::unique_lock<std::mutex> lock(mutex_);
          // The predicate returns true once done_ is set, also when the wakeup comes early.
          if (cancelled_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
              return;
          }
          std::fprintf(stderr, "%s\n%s", what.c_str(), DescribeScreen(name + "-deadline").c_str());
          std::fflush(stderr);
          StopAllChildren();
          // _exit skips destructors and atexit handlers, which could wait on the blocked test
          // thread.
          _exit(2);
      }) {}

Deadline::~Deadline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    cancelled_.notify_one();
    watcher_.join();
}

}  // namespace zqtest
