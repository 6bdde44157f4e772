// SIGINT and SIGTERM as a readable descriptor.
//
// The device loops wait on their device and on a stop descriptor with one
// poll(); a signalfd gives them the stop request without async-signal
// handlers. Construct it before any thread starts, so that every thread
// inherits the blocked mask and the signals reach only the descriptor.
#pragma once

#include <csignal>

namespace Korvane::Ravlon::virtual_adapter {

class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    bool ok() const { return fd_ >= 0; }
    // Becomes readable once SIGINT or SIGTERM has arrived.
    int fd() const { return fd_; }

private:
    sigset_t previous_{};
    int fd_ = -1;
};

// True when fd is readable now (the stop descriptor: a stop was requested).
bool readableNow(int fd);

}  // namespace Korvane::Ravlon::virtual_adapter
