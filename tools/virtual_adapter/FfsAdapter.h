// The legacy form's endpoints: ep0 events, the bulk OUT endpoint on which the
// host's 8-byte frames arrive and the bulk IN endpoint that carries answers.
//
// Reading and writing run on two threads joined by a small queue: a write on
// the IN endpoint waits until the host reads, and the OUT endpoint must stay
// served meanwhile, or host and device can wait on each other. Reads ask for
// a whole high-speed packet, since a shorter read at high speed waits for a
// short packet.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "AdapterBridge.h"

namespace Korvane::Ravlon::virtual_adapter {

class FfsAdapter {
public:
    FfsAdapter(std::string ffsDir, AdapterBridge& bridge);
    ~FfsAdapter();
    FfsAdapter(const FfsAdapter&) = delete;
    FfsAdapter& operator=(const FfsAdapter&) = delete;

    // Opens ep0 and writes the descriptors and strings; the endpoint files
    // exist afterwards and the gadget may be bound.
    bool start();
    // Serves ep0 and the endpoints until stopFd becomes readable (true) or
    // ep0 fails (false).
    bool run(int stopFd);
    // Ends the endpoint threads and closes every file.
    void stop();

    const std::string& error() const { return error_; }

private:
    using Answer = std::pair<std::array<std::uint8_t, AdapterBridge::kMaxAnswer>, std::size_t>;

    bool handleEp0Events();
    void readRequests();
    void writeAnswers();
    void push(const Answer& answer);

    std::string dir_;
    AdapterBridge& bridge_;
    int ep0_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> running_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Answer> answers_;
    std::thread reader_;
    std::thread writer_;
    std::string error_;
};

}  // namespace Korvane::Ravlon::virtual_adapter
