/*
 * Holds one open of a kit file through fanotify permission events, so a test can act while the
 * installer waits inside that open. The constructor makes the group, marks the target directory
 * and starts a thread running Serve, which polls the group and a wake pipe. Serve allows every
 * event at once unless IsHeld picks it; the chosen descriptor is kept in heldEvent_ under the
 * mutex until Release answers it. The destructor releases first, then stops the thread through the
 * pipe, and only then closes the descriptors.
 */
#include "OpenGate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace zqtest {
namespace {

// Writes the verdict for one permission event, then closes the descriptor the event carried; the
// write's result is not checked.
void Answer(int group, int fd, unsigned int response) {
    fanotify_response answer{fd, response};
    [[maybe_unused]] const ssize_t written = write(group, &answer, sizeof answer);
    close(fd);
}

// Reads the path behind the event's descriptor through /proc/self/fd, or returns an empty string
// when readlink fails; readlink adds no terminating zero, so the returned length bounds the
// string.
std::string PathOf(int fd) {
    char target[PATH_MAX];
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// rfind from position 0 only tests whether the name starts with the prefix.
bool IsStagingName(const std::string& name) { return name.rfind(".p8stp", 0) == 0; }

// Digits only, such as "3"; an empty name is not a slot name.
bool IsSlotName(const std::string& name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

OpenGate::OpenGate(const std::filesystem::path& target, std::size_t kitFile) : target_(target), kitFile_(kitFile) {
    // FAN_CLASS_CONTENT is what allows permission events; the descriptors handed out with events
    // are read-only.
    group_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    // Directories too: the opening of the staging directory says where to
    // look next.
    const unsigned int mask = FAN_OPEN_PERM | FAN_EVENT_ON_CHILD | FAN_ONDIR;
    // Any failure after fanotify_init closes the group and leaves group_ at -1, so Ready() is
    // false and no thread starts; pipe2 runs only after the mark succeeded.
    if (group_ >= 0 &&
        (fanotify_mark(group_, FAN_MARK_ADD, mask, AT_FDCWD, target.c_str()) != 0 || pipe2(wake_, O_CLOEXEC) != 0)) {
        close(group_);
        group_ = -1;
    }
    if (group_ >= 0) {
        // Started last, because Serve polls both group_ and wake_[0].
        server_ = std::thread([this] { Serve(); });
    }
}

bool OpenGate::IsHeld(const std::string& path, int fd) {
    const std::filesystem::path opened(path);
    struct stat status {};
    // fstat on the event's own descriptor gives the type of what was opened, independent of the
    // path text.
    if (fstat(fd, &status) != 0) {
        return false;
    }
    // The staging directory is opened once it is made, before anything is
    // written in it: watched from then on.
    if (opened.parent_path() == target_ && IsStagingName(opened.filename().string()) && S_ISDIR(status.st_mode)) {
        // Marks the staging directory so that opens of its children raise events too; the
        // directory's own open is allowed, and the mark's result is ignored.
        fanotify_mark(group_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, path.c_str());
        return false;
    }
    // A kit file is a regular file with a digits-only name directly inside a staging directory of
    // target_, such as a file named 2 there.
    const bool kitFile = opened.parent_path().parent_path() == target_ &&
                         IsStagingName(opened.parent_path().filename().string()) &&
                         IsSlotName(opened.filename().string()) && S_ISREG(status.st_mode);
    // The short-circuit raises the count only for kit files, and each open of one counts. With
    // kitFile_ 2, the first open passes and the second is held; the count then moves past
    // kitFile_, so no later open matches.
    return kitFile && ++kitFilesSeen_ == kitFile_;
}

OpenGate::~OpenGate() {
    // Allows a held open before stopping the thread, so the installer is never left waiting on a
    // gate that is going away.
    Release();
    if (server_.joinable()) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
        }
        // The byte wakes the blocked poll; Serve sees stopping_ and returns, so join cannot hang.
        [[maybe_unused]] const ssize_t written = write(wake_[1], "x", 1);
        server_.join();
    }
    for (const int fd : {group_, wake_[0], wake_[1]}) {
        if (fd >= 0) {
            close(fd);  // the kernel allows every open still waiting
        }
    }
}

void OpenGate::Serve() {
    for (;;) {
        // poll has no timeout; EINTR retries, and any other error ends the thread.
        pollfd watched[2] = {{group_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(watched, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        // A wake byte ends the loop only when stopping_ is set; otherwise it is drained, and
        // pending events are still handled.
        if ((watched[1].revents & POLLIN) != 0) {
            std::lock_guard<std::mutex> hold(mutex_);
            if (stopping_) {
                return;
            }
            char drained;
            [[maybe_unused]] const ssize_t got = read(wake_[0], &drained, 1);
        }
        if ((watched[0].revents & POLLIN) == 0) {
            continue;
        }
        // Aligned so the bytes can be read as event records; one read may hold several events,
        // walked with FAN_EVENT_OK and FAN_EVENT_NEXT.
        alignas(fanotify_event_metadata) char buffer[4096];
        ssize_t left = read(group_, buffer, sizeof buffer);
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        for (; left > 0 && FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            // Locked per event so Release and AwaitOpen see heldEvent_ consistently; at most one
            // event is kept, and after Release every event is allowed.
            std::lock_guard<std::mutex> hold(mutex_);
            if (!released_ && heldEvent_ < 0 && IsHeld(PathOf(event->fd), event->fd)) {
                heldEvent_ = event->fd;
                arrived_.notify_all();
            } else {
                Answer(group_, event->fd, FAN_ALLOW);
            }
        }
    }
}

bool OpenGate::Arrived() {
    std::lock_guard<std::mutex> hold(mutex_);
    // Release resets heldEvent_, so this turns false again after it.
    return heldEvent_ >= 0;
}

bool OpenGate::AwaitOpen() {
    // With no gate this returns false at once instead of waiting on a notify that never comes.
    if (!Ready()) {
        return false;
    }
    std::unique_lock<std::mutex> hold(mutex_);
    // The wait has no timeout: if the chosen kit file is never opened, the caller blocks.
    arrived_.wait(hold, [&] { return heldEvent_ >= 0; });
    return true;
}

void OpenGate::Release() {
    std::lock_guard<std::mutex> hold(mutex_);
    // Set first so Serve allows every later open; a second call finds heldEvent_ at -1 and only
    // sets the flag again.
    released_ = true;
    if (heldEvent_ >= 0) {
        Answer(group_, heldEvent_, FAN_ALLOW);
        heldEvent_ = -1;
    }
}

}  // namespace zqtest
