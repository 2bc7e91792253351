#include "install/StopSignals.h"

#include <pthread.h>

#include <atomic>

namespace install {
namespace {

// A handler may touch nothing but a lock-free atomic.
std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void NoteStopSignal(int signal) {
    int none = 0;
    received.compare_exchange_strong(none, signal);
}

}  // namespace

StopSignals::StopSignals(std::initializer_list<int> signals) {
    received.store(0);
    struct sigaction action {};
    action.sa_handler = NoteStopSignal;
    sigemptyset(&action.sa_mask);
    // A read of the kit or a write to a full pipe that the signal interrupts
    // goes on instead of failing: the signal is answered by cancelling, not by
    // a failed read.
    action.sa_flags = SA_RESTART;
    for (const int signal : signals) {
        Previous previous{signal, {}};
        sigaction(signal, &action, &previous.action);
        previous_.push_back(previous);
    }
}

StopSignals::~StopSignals() { Restore(); }

void StopSignals::Restore() {
    for (const Previous& previous : previous_) {
        sigaction(previous.signal, &previous.action, nullptr);
    }
    previous_.clear();
}

int StopSignals::Received() const { return received.load(); }

StopSignalsBlocked::StopSignalsBlocked() {
    sigset_t stop;
    sigemptyset(&stop);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&stop, signal);
    }
    pthread_sigmask(SIG_BLOCK, &stop, &previous_);
}

StopSignalsBlocked::~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace install
