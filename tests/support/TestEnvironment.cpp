/*
 * Gives each test a fresh directory holding home/ and tmp/, points HOME and TMPDIR there for the
 * test, and restores both in TearDown, unsetting a variable that was unset before. The other
 * functions read, write and list files for assertions, and most of them throw when a step fails;
 * PermissionBits records a test failure instead.
 */
#include "TestEnvironment.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zqtest {
namespace fs = std::filesystem;

namespace {

void Remember(const char* name, std::string& value, bool& had) {
    const char* current = std::getenv(name);
    // Records whether the variable was set, so an unset one is unset again rather than left as an
    // empty string.
    had = current != nullptr;
    value = had ? current : "";
}

void Restore(const char* name, const std::string& value, bool had) {
    if (had) {
        setenv(name, value.c_str(), 1);
    } else {
        unsetenv(name);
    }
}

}  // namespace

void TempDirTest::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "zqtest-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern then names the directory it made.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create the test directory");
    }
    root_ = pattern;
    fs::create_directory(Home());
    fs::create_directory(Tmp());
    Remember("HOME", oldHome_, hadHome_);
    Remember("TMPDIR", oldTmpdir_, hadTmpdir_);
    setenv("HOME", Home().c_str(), 1);
    setenv("TMPDIR", Tmp().c_str(), 1);
}

void TempDirTest::TearDown() {
    Restore("HOME", oldHome_, hadHome_);
    Restore("TMPDIR", oldTmpdir_, hadTmpdir_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

// Uses the effective user: with euid 0 this gives tmp/zqp8-0.
fs::path PrivateTemp(const fs::path& tmp) { return tmp / ("zqp8-" + std::to_string(geteuid())); }

std::vector<std::string> LeftInTemp(const fs::path& tmp) {
    std::vector<std::string> names;
    const fs::path own = PrivateTemp(tmp);
    for (const fs::directory_entry& entry : fs::directory_iterator(tmp)) {
        // Anything beside the private directory counts, and so does that name itself when it is a
        // symlink or not a directory.
        if (entry.path() != own || !entry.is_directory() || entry.is_symlink()) {
            names.push_back(entry.path().filename().string());
        }
    }
    // symlink_status keeps a link at that name from being followed and listed.
    if (fs::is_directory(fs::symlink_status(own))) {
        for (const fs::directory_entry& entry : fs::directory_iterator(own)) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void SetMtime(const fs::path& path, std::int64_t seconds) {
    // Access and modification time are both set to seconds, with zero microseconds.
    timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    if (utimes(path.c_str(), times) != 0) {
        throw std::runtime_error("cannot set the time of " + path.string());
    }
}

std::int64_t GetMtime(const fs::path& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + path.string());
    }
    return status.st_mtime;
}

std::vector<std::string> Names(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

mode_t PermissionBits(const fs::path& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        ADD_FAILURE() << "cannot stat " << path;
    }
    // The mask keeps the set-user-ID, set-group-ID and sticky bits along with rwx; after a failed
    // stat the zeroed struct gives 0.
    return status.st_mode & 07777;
}

}  // namespace zqtest
