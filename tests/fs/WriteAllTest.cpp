#include "fs/WriteAll.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <string>
#include <thread>

namespace {

struct Pipe {
    Pipe() { EXPECT_EQ(pipe(ends), 0); }
    ~Pipe() {
        close(ends[0]);
        close(ends[1]);
    }
    int ends[2] = {-1, -1};
};

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    return bytes;
}

void Interrupted(int) {}

// A signal that arrives while a write to a pipe waits for its reader ends
// the write early: with part of the bytes taken, or with EINTR before any.
// A timer sends one every millisecond while a reader takes small pieces.
TEST(WriteAllTest, GoesOnAfterInterruptedWrites) {
    struct sigaction handler {};
    handler.sa_handler = Interrupted;  // no SA_RESTART: the write returns early
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGALRM, &handler, &old), 0);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    Pipe pipe;
    const std::string bytes = Pattern(3 << 20);
    std::string received;
    // The reader is started with the signal blocked, so that it goes to the writer.
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    std::thread reader([&] {
        char piece[1000];
        for (ssize_t n; (n = read(pipe.ends[0], piece, sizeof piece)) > 0;) {
            received.append(piece, static_cast<std::size_t>(n));
        }
    });
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    const itimerval every{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every, nullptr);
    const bool written = files::WriteAll(pipe.ends[1], bytes.data(), bytes.size());
    const itimerval stop{};
    setitimer(ITIMER_REAL, &stop, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    close(pipe.ends[1]);
    pipe.ends[1] = -1;
    reader.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(received, bytes);
}

TEST(WriteAllTest, FailsWhenTheDeviceIsFull) {
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    errno = 0;
    EXPECT_FALSE(files::WriteAll(full, "x", 1));
    EXPECT_EQ(errno, ENOSPC);
    close(full);
}

// A write that can take only part of the buffer and then none: the rest is
// not silently dropped.
TEST(WriteAllTest, FailsWhenOnlyPartCanBeWritten) {
    Pipe pipe;
    ASSERT_EQ(fcntl(pipe.ends[1], F_SETFL, O_NONBLOCK), 0);
    const std::string bytes = Pattern(1 << 20);  // more than a pipe holds
    EXPECT_FALSE(files::WriteAll(pipe.ends[1], bytes.data(), bytes.size()));
    EXPECT_EQ(errno, EAGAIN);
}

TEST(WriteAllTest, NothingToWriteSucceeds) {
    EXPECT_TRUE(files::WriteAll(-1, "", 0));
}

}  // namespace
