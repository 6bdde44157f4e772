#include "StopSignal.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace Korvane::Ravlon::virtual_adapter {

StopSignal::StopSignal() {
    sigset_t stopSet;
    sigemptyset(&stopSet);
    sigaddset(&stopSet, SIGINT);
    sigaddset(&stopSet, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &stopSet, &previous_) != 0) return;
    fd_ = signalfd(-1, &stopSet, SFD_CLOEXEC | SFD_NONBLOCK);
}

// The stop signals that arrived are still pending: they are read off first,
// or restoring the mask would deliver them and end the process by default.
StopSignal::~StopSignal() {
    if (fd_ >= 0) {
        signalfd_siginfo info{};
        while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        close(fd_);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool readableNow(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace Korvane::Ravlon::virtual_adapter
