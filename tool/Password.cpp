/*
 * Gets the password of an encrypted key, from the environment variable when it is set and
 * otherwise by asking on the terminal with echo off. KeyPassword makes a Terminal only when it
 * must ask, and the Terminal's lifetime spans both prompts, so echo comes back when it goes out of
 * scope, even when a mismatch throws.
 */
#include "tool/Password.h"

#include "fs/WriteAll.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace dpk {
namespace {

// The terminal, its echo off while it is open here.
class Terminal {
public:
    // /dev/tty reaches the user even when standard input and output are redirected. O_NOCTTY keeps
    // the open from making it the controlling terminal, and O_CLOEXEC keeps it from child
    // processes.
    Terminal() : fd_(open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)) {
        if (fd_ < 0) {
            throw std::runtime_error(std::string("the secret key is encrypted: set ") + kPasswordVariable +
                                     " or run dpk on a terminal to type its password");
        }
        // When the terminal's settings cannot be read, echo is left as it is and the destructor
        // restores nothing, but the password is still read.
        echoing_ = tcgetattr(fd_, &saved_) == 0;
        if (echoing_) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // Now, not after the output drains: what was typed ahead counts.
            tcsetattr(fd_, TCSANOW, &quiet);
        }
    }
    ~Terminal() {
        if (echoing_) {
            tcsetattr(fd_, TCSANOW, &saved_);
        }
        close(fd_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Reads one byte at a time, so nothing past the line break is consumed. End of input or a read
    // error ends the line early, and the break is not kept.
    std::string Ask(const std::string& prompt) {
        files::WriteAll(fd_, prompt.data(), prompt.size());
        std::string line;
        char c = 0;
        while (read(fd_, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        // With echo off, the typed Enter does not move the cursor, so this line break does.
        files::WriteAll(fd_, "\n", 1);
        return line;
    }

private:
    int fd_;
    termios saved_{};
    bool echoing_ = false;
};

}  // namespace

std::string KeyPassword(const std::string& prompt, bool confirm) {
    // A set variable wins, and the terminal is never opened then.
    if (const char* password = std::getenv(kPasswordVariable)) {
        return password;
    }
    Terminal terminal;
    std::string password = terminal.Ask(prompt + ": ");
    if (confirm && terminal.Ask(prompt + " again: ") != password) {
        throw std::runtime_error("the two passwords differ");
    }
    return password;
}

}  // namespace dpk
