#pragma once
// A user of the system made for one test (useradd) and removed again
// (userdel) when the test ends, also when it fails: for what only another
// user makes real while the tests run as root, such as a folder that may
// not be written or a home directory known only to the password database.
// Making users needs root; without it a test skips with a message.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace zqtest {

class TestUser {
public:
    // Makes a user whose home directory in the password database is `home`
    // (which is made, and given to the user, when missing).
    explicit TestUser(const std::filesystem::path& home);
    ~TestUser();
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    bool Made() const { return made_; }
    // Why the user was not made, for the skip message.
    const std::string& Reason() const { return reason_; }
    const std::string& Name() const { return name_; }
    uid_t Uid() const { return uid_; }
    gid_t Gid() const { return gid_; }

    // In a child process just before it runs a program: becomes the user
    // for good (groups, group, user). false when that fails.
    bool BecomeInChild() const;

private:
    std::string name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool made_ = false;
    std::string reason_;
};

}  // namespace zqtest

// Skips the test unless the user was made.
#define ZQ_REQUIRE_USER(user)                                                \
    do {                                                                     \
        if (!(user).Made()) {                                                \
            GTEST_SKIP() << "needs a user of its own: " << (user).Reason(); \
        }                                                                    \
    } while (false)
