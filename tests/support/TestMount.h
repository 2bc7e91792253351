#pragma once
// A file system mounted by a test, unmounted when the test ends, also when
// it fails: a mount must never outlive its test. Where the mount cannot be
// made, the test skips with the reason (ZQ_REQUIRE_MOUNT).
#include <filesystem>
#include <string>

namespace zqtest {

class TestMount {
public:
    ~TestMount();
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;

    bool Mounted() const { return mounted_; }
    // Why the mount was not made, for the skip message.
    const std::string& Reason() const { return reason_; }

protected:
    // Creates `where`, the mount point.
    explicit TestMount(const std::filesystem::path& where);
    const std::filesystem::path& Where() const { return where_; }
    // What the mounting came to: mounted, or not for `reason`.
    void SetOutcome(bool mounted, const std::string& reason = {});

private:
    std::filesystem::path where_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace zqtest

// Skips the test unless the file system is mounted.
#define ZQ_REQUIRE_MOUNT(mount)                                               \
    do {                                                                      \
        if (!(mount).Mounted()) {                                             \
            GTEST_SKIP() << "needs a file system of its own: " << (mount).Reason(); \
        }                                                                     \
    } while (false)
