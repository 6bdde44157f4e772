/*
 * Starts a second process that holds a simulated adapter, and also contains the part which that
 * process plays. The two sides talk through marks in a scratch folder: the holder raises one when
 * it has the adapter, which the constructor waits for, and then waits for the one that release()
 * raises. They also share the lock name, so that both contend for the same lock.
 */
#include "support/AdapterHolder.h"

#include <cstdint>
#include <filesystem>

#include "ravlon/Adapters.h"
#include "ravlon/Ravlon.h"
#include "support/SimulatedRack.h"

namespace Korvane::Ravlon::testing {

namespace {

using namespace std::chrono_literals;

std::string heldMark(const std::string& folder) { return folder + "/held"; }
std::string releaseMark(const std::string& folder) { return folder + "/release"; }

}  // namespace

AdapterHolder::AdapterHolder(const std::string& serial, HoldKind kind, const std::string& lockName)
    : folder_(makeScratchFolder("ravlon-holder-")) {
    // The order of these words must match what holdAdapter() reads by index.
    child_ = startRole(kHoldAdapterRole, {serial, kind == HoldKind::Batch ? "batch" : "exclusive",
                                          lockName, folder_});
    held_ = child_->started() && awaitMark(heldMark(folder_), 60s, child_.get());
}

AdapterHolder::~AdapterHolder() {
    // The release must come before the folder goes, since the holder looks for its mark there.
    release();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void AdapterHolder::release() {
    // Does nothing once the process has ended, so the destructor may follow an earlier release()
    // or kill().
    if (!child_->running()) return;
    raiseMark(releaseMark(folder_));
    child_->wait();
}

void AdapterHolder::kill() { child_->kill(); }

std::unique_ptr<Ravlon> openSharedAdapter(const std::string& serial) {
    auto rack = std::make_shared<SimulatedRack>(true);
    rack->add("a", serial);
    auto server = std::make_unique<Ravlon>(rack);
    server->selectAdapter(AdapterSelector::bySerial(serial));
    if (server->OpenPort() != Successful) return nullptr;
    return server;
}

Status readRevision(Ravlon& server) {
    std::uint32_t value = 0;
    (void)server.get_Data(ReadWriteByte, kPmbusRevision, kRegulator, value);
    return server.getLastStatus();
}

// Words: serial number, "exclusive" or "batch", lock name, folder of the marks.
int holdAdapter(const std::vector<std::string>& words) {
    if (words.size() != 4) return 2;
    const std::string& folder = words[3];
    // Set before the adapter is opened, so that the hold is taken under the caller's lock name.
    setAdapterLockName(words[2]);
    const auto opened = openSharedAdapter(words[0]);
    if (!opened) return 2;
    Ravlon& server = *opened;
    const auto holdUntilReleased = [&] {
        raiseMark(heldMark(folder));
        // The exit code is 0 after a release and 3 when none comes within 120 seconds; 2 means
        // that no hold was taken.
        return awaitMark(releaseMark(folder), 120s) ? 0 : 3;
    };
    if (words[1] == "exclusive") {
        ExclusiveBus hold(server);
        if (hold.status() != Successful) return 2;
        return holdUntilReleased();
    }
    std::uint32_t values[1] = {};
    std::int32_t next = 0;
    server.setBundle(true);
    if (server.get_DataBundle(ReadWriteByte, kPmbusRevision, kRegulator, values, next) != Bundle) {
        return 2;
    }
    // The queued read stays unflushed during the wait, which keeps the hold; ending bundle mode
    // afterwards delivers it.
    const int status = holdUntilReleased();
    server.setBundle(false, values, next);
    return status;
}

}  // namespace Korvane::Ravlon::testing
