#pragma once
// The signals that ask a program to stop while it installs: SIGINT (Ctrl-C),
// SIGTERM (a shutdown, a service manager) and SIGHUP (the terminal went
// away). Their default action would end the process in the middle of a pass,
// with the template directory half-written and the replaced files left in the
// staging directory. While an installation runs they are only noted instead,
// and the user-interface thread cancels the pass, which rolls back before it
// reports.
#include <csignal>
#include <initializer_list>
#include <vector>

namespace install {

// While it lives, each of `signals` only notes that it arrived, and a system
// call it interrupts carries on. Restore (or the destructor) puts the
// previous handling back. One at a time per process.
class StopSignals {
public:
    explicit StopSignals(std::initializer_list<int> signals);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The signals are handled as before from now on; Received still tells a
    // signal that arrived until then.
    void Restore();
    // The first of the signals that arrived, or 0.
    int Received() const;

private:
    struct Previous {
        int signal;
        struct sigaction action;
    };
    std::vector<Previous> previous_;
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread while it lives. A
// thread created meanwhile inherits them blocked.
class StopSignalsBlocked {
public:
    StopSignalsBlocked();
    ~StopSignalsBlocked();
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

}  // namespace install
