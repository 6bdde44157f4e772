#include "FfsAdapter.h"

#include <fcntl.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>

#include "FfsDescriptors.h"

namespace Korvane::Ravlon::virtual_adapter {

namespace {

// Answers the host has not collected are dropped beyond this many; the
// host's exchange reads past stale answers anyway.
constexpr std::size_t kMaxQueuedAnswers = 16;

// Interrupts a worker's blocking endpoint call: the handler does nothing, and
// without SA_RESTART the call returns EINTR.
constexpr int kWakeSignal = SIGUSR1;
void onWake(int) {}

void installWakeHandler() {
    struct sigaction action {};
    action.sa_handler = onWake;
    sigemptyset(&action.sa_mask);
    sigaction(kWakeSignal, &action, nullptr);
}

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void pauseBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

}  // namespace

FfsAdapter::FfsAdapter(std::string ffsDir, AdapterBridge& bridge)
    : dir_(std::move(ffsDir)), bridge_(bridge) {}

FfsAdapter::~FfsAdapter() { stop(); }

bool FfsAdapter::start() {
    ep0_ = open((dir_ + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (ep0_ < 0) {
        error_ = dir_ + "/ep0: " + std::strerror(errno);
        return false;
    }
    if (!writeAll(ep0_, ffsDescriptors()) || !writeAll(ep0_, ffsStrings("Ravlon legacy adapter"))) {
        error_ = std::string("writing the function's descriptors: ") + std::strerror(errno);
        return false;
    }
    out_ = open((dir_ + "/" + kFfsOutEndpointFile).c_str(), O_RDWR | O_CLOEXEC);
    in_ = open((dir_ + "/" + kFfsInEndpointFile).c_str(), O_RDWR | O_CLOEXEC);
    if (out_ < 0 || in_ < 0) {
        error_ = std::string("opening the bulk endpoints: ") + std::strerror(errno);
        return false;
    }
    installWakeHandler();
    running_ = 2;
    reader_ = std::thread([this] { readRequests(); });
    writer_ = std::thread([this] { writeAnswers(); });
    return true;
}

bool FfsAdapter::run(int stopFd) {
    for (;;) {
        std::array<pollfd, 2> fds{{{ep0_, POLLIN, 0}, {stopFd, POLLIN, 0}}};
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            error_ = std::string("poll: ") + std::strerror(errno);
            return false;
        }
        if (fds[1].revents & POLLIN) return true;
        if ((fds[0].revents & POLLIN) && !handleEp0Events()) return false;
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
            error_ = "ep0 failed";
            return false;
        }
    }
}

bool FfsAdapter::handleEp0Events() {
    std::array<usb_functionfs_event, 4> events{};
    const ssize_t n = read(ep0_, events.data(), sizeof events);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) return true;
        error_ = std::string("reading ep0: ") + std::strerror(errno);
        return false;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof events[0]; ++i) {
        if (events[i].type != FUNCTIONFS_SETUP) continue;  // bind, enable... need nothing
        // The adapter has no requests of its own: stall them. A transfer in
        // the wrong direction is functionfs's way to stall.
        // The call reports the stall as its error, which is expected.
        if (events[i].u.setup.bRequestType & USB_DIR_IN) {
            [[maybe_unused]] const ssize_t stalled = read(ep0_, nullptr, 0);
        } else {
            [[maybe_unused]] const ssize_t stalled = write(ep0_, nullptr, 0);
        }
    }
    return true;
}

void FfsAdapter::readRequests() {
    std::array<std::uint8_t, kHighSpeedPacket> packet{};
    while (!stopping_) {
        const ssize_t n = read(out_, packet.data(), packet.size());
        if (n <= 0) {
            // Not enabled yet, disabled, or woken for the stop.
            if (!stopping_ && !(n < 0 && errno == EINTR)) pauseBriefly();
            continue;
        }
        Answer answer{};
        answer.second = bridge_.execute({packet.data(), static_cast<std::size_t>(n)}, answer.first);
        if (answer.second > 0) push(answer);
    }
    --running_;
}

void FfsAdapter::push(const Answer& answer) {
    std::lock_guard lock(mutex_);
    if (answers_.size() == kMaxQueuedAnswers) answers_.pop_front();
    answers_.push_back(answer);
    changed_.notify_one();
}

void FfsAdapter::writeAnswers() {
    std::optional<Answer> pending;
    while (!stopping_) {
        if (!pending) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !answers_.empty(); });
            if (stopping_) break;
            pending = answers_.front();
            answers_.pop_front();
        }
        const ssize_t n = write(in_, pending->first.data(), pending->second);
        if (n == static_cast<ssize_t>(pending->second)) {
            pending.reset();
        } else if (!stopping_ && !(n < 0 && errno == EINTR)) {
            pauseBriefly();  // not enabled yet, or disabled: keep the answer for later
        }
    }
    --running_;
}

void FfsAdapter::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    // A signal that lands just before a worker blocks is missed, so wake
    // until both have left their loops.
    while (running_ > 0) {
        if (reader_.joinable()) pthread_kill(reader_.native_handle(), kWakeSignal);
        if (writer_.joinable()) pthread_kill(writer_.native_handle(), kWakeSignal);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (reader_.joinable()) reader_.join();
    if (writer_.joinable()) writer_.join();
    for (int* fd : {&in_, &out_, &ep0_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

}  // namespace Korvane::Ravlon::virtual_adapter
