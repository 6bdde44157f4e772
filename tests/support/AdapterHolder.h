// Another process holding a simulated adapter: the test program started
// again (support/SecondProcess.h) takes a hold of the adapter with serial
// number `serial` on a shared rack of its own, says so, and keeps it until
// released (or killed).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ravlon/Ravlon.h"
#include "support/SecondProcess.h"

namespace Korvane::Ravlon::testing {

enum class HoldKind {
    Exclusive,  // an ExclusiveBus
    Batch,      // a queued batch read, not yet flushed
};

class AdapterHolder {
public:
    // Returns once the other process holds the adapter, or has failed to.
    AdapterHolder(const std::string& serial, HoldKind kind, const std::string& lockName);
    ~AdapterHolder();
    AdapterHolder(const AdapterHolder&) = delete;
    AdapterHolder& operator=(const AdapterHolder&) = delete;

    bool held() const { return held_; }
    std::int64_t pid() const { return child_->id(); }
    // Lets go and waits for the process to end.
    void release();
    // Ends the process while it holds the adapter.
    void kill();

private:
    std::string folder_;
    std::unique_ptr<Child> child_;
    bool held_ = false;
};

// A server object on a simulated adapter of this process's own with serial
// number `serial`, listed as one that other processes reach too, so that its
// operations take the adapter's lock file; null when it does not open.
std::unique_ptr<Ravlon> openSharedAdapter(const std::string& serial);

// A register of the simulated board, and one guarded read of it: the
// read's detailed status (Busy when another process held the adapter past
// the server's lock timeout).
inline constexpr std::uint32_t kRegulator = 0xB0;
inline constexpr std::uint32_t kPmbusRevision = 0x98;
Status readRevision(Ravlon& server);

// The role's name, and the role itself, which a test program using
// AdapterHolder plays from its playRole().
inline constexpr const char* kHoldAdapterRole = "hold-adapter";
int holdAdapter(const std::vector<std::string>& words);

}  // namespace Korvane::Ravlon::testing
