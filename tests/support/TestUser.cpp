/*
 * Makes a throwaway system user with useradd through std::system and reads its uid and gid from
 * the password database. The destructor runs userdel whenever that entry exists. Each failing step
 * leaves made_ false, with a reason for the skip.
 */
#include "TestUser.h"

#include "Shell.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace zqtest {
namespace {

// Unique among the users that tests running at the same time make.
std::string FreshName() {
    static std::atomic<unsigned> made{0};
    // The pid tells concurrent test processes apart and the atomic counter tells users within one
    // apart, such as zqtest4242u0 and then zqtest4242u1.
    return "zqtest" + std::to_string(::getpid()) + "u" + std::to_string(made++);
}

}  // namespace

TestUser::TestUser(const std::filesystem::path& home) : name_(FreshName()) {
    if (::geteuid() != 0) {
        reason_ = "not running as root";
        return;
    }
    // --user-group gives the user its own group, whose gid is read back below.
    const std::string command = "useradd --no-create-home --user-group --shell /usr/sbin/nologin --home-dir " +
                                ShellQuote(home.string()) + " " + ShellQuote(name_) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        reason_ = "useradd failed";
        return;
    }
    const passwd* entry = ::getpwnam(name_.c_str());
    if (entry == nullptr) {
        reason_ = "useradd made no entry";
        return;
    }
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
    std::filesystem::create_directories(home);
    // The home directory goes to the user even when it existed already.
    if (::chown(home.c_str(), uid_, gid_) != 0) {
        reason_ = "cannot give the home directory to the user";
        return;
    }
    made_ = true;
}

TestUser::~TestUser() {
    // userdel also when the entry was made but something after it failed.
    if (::getpwnam(name_.c_str()) != nullptr) {
        const std::string command = "userdel " + ShellQuote(name_) + " >/dev/null 2>&1";
        static_cast<void>(std::system(command.c_str()));
    }
}

bool TestUser::BecomeInChild() const {
    // Supplementary groups and gid must be dropped while still root: after setuid the process can
    // no longer change them. The && chain stops at the first failure.
    return ::setgroups(0, nullptr) == 0 && ::setgid(gid_) == 0 && ::setuid(uid_) == 0;
}

}  // namespace zqtest
