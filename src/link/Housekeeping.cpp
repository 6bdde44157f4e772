// Status and version queries and the public forms of the adapter functions.
// All but get and checkFirmwareVersion are guarded operations on the write
// handle; outputs are set only on success.
#include "link/OperationGuard.h"
#include "link/Server.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

namespace {
constexpr std::uint32_t kInterfaceVersion = 2;
}  // namespace

Status Server::get_Status() {
    return guarded(TestedHandle::Write, [] { return Successful; });
}

Status Server::getLastStatus() const { return m_lastStatus.load(std::memory_order_relaxed); }

Status Server::get_Version(std::uint32_t& version) {
    return guarded(TestedHandle::Write, [&] {
        version = kInterfaceVersion;
        return Successful;
    });
}

Status Server::get_Parallel(std::uint32_t& val) {
    return guarded(TestedHandle::Write, [&] {
        std::uint32_t value = 0;
        const Status s = readParallel(value);
        if (s == Successful) val = value;
        return s;
    });
}

Status Server::put_Parallel(std::uint32_t v) {
    return guarded(TestedHandle::Write, [&] { return writeParallel(v); });
}

Status Server::get_DongleVer(std::uint32_t& val) {
    return guarded(TestedHandle::Write, [&] {
        std::uint32_t value = 0;
        const Status s = readDongleVer(value);
        if (s == Successful) val = value;
        return s;
    });
}

}  // namespace Korvane::Ravlon::internal
