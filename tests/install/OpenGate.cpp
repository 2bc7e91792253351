/*
 * Holds opens of files in one directory through a fanotify group with open-permission events, so
 * each such open waits until the group writes a verdict. AwaitOpen keeps the first event whose
 * file is the awaited path and allows every other event in its batch at once. Release allows the
 * kept event and closes the group. A failed init or mark leaves fd_ at -1.
 */
#include "OpenGate.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace installtest {
namespace {

// Writes the verdict for one event, which lets the waiting open go on, then closes the event's
// descriptor.
void Answer(int group, int fd, unsigned int response) {
    fanotify_response answer{fd, response};
    [[maybe_unused]] const ssize_t written = write(group, &answer, sizeof answer);
    close(fd);
}

std::string PathOf(int fd) {
    char target[PATH_MAX];
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

OpenGate::OpenGate(const std::filesystem::path& directory) {
    fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (fd_ >= 0 && fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                                  directory.c_str()) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

OpenGate::~OpenGate() { Release(); }

bool OpenGate::AwaitOpen(const std::filesystem::path& path) {
    while (fd_ >= 0) {
        alignas(fanotify_event_metadata) char buffer[4096];
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        ssize_t left = got;
        bool found = false;
        for (; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            // Only the first match is held; a second open of the same path in one batch is
            // allowed, since held_ keeps a single descriptor.
            if (!found && PathOf(event->fd) == path.string()) {
                held_ = event->fd;
                found = true;
            } else {
                Answer(fd_, event->fd, FAN_ALLOW);
            }
        }
        if (found) {
            return true;
        }
    }
    return false;
}

void OpenGate::Release() {
    if (held_ >= 0) {
        Answer(fd_, held_, FAN_ALLOW);
        held_ = -1;
    }
    if (fd_ >= 0) {
        close(fd_);  // the kernel allows every open still waiting
        fd_ = -1;
    }
}

}  // namespace installtest
