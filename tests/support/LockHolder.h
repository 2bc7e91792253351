#pragma once
// Another live run that holds a file: a child process that opens the file
// and keeps an exclusive flock on it until the holder lets go.
#include <sys/types.h>

#include <filesystem>

namespace zqtest {

class LockHolder {
public:
    // Returns once the child holds the lock, or has failed to take it (it
    // does not wait for a lock someone else holds).
    explicit LockHolder(const std::filesystem::path& file);
    // Lets go: the child ends, and is waited for.
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool Holding() const { return holding_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool holding_ = false;
};

}  // namespace zqtest
