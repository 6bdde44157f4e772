// Status and version queries and the public forms of the adapter functions:
// guarded operations on the write handle; outputs are set only on success.
#include "operations/OperationGuard.h"
#include "operations/Operations.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

namespace {
constexpr std::uint32_t kInterfaceVersion = 2;
}  // namespace

Status Operations::get_Status() {
    return guarded(TestedHandle::Write, [] { return Successful; });
}

Status Operations::get_Version(std::uint32_t& version) {
    return guarded(TestedHandle::Write, [&] {
        version = kInterfaceVersion;
        return Successful;
    });
}

Status Operations::get_Parallel(std::uint32_t& value) {
    return guarded(TestedHandle::Write, [&] { return link_.readParallel(value); });
}

Status Operations::put_Parallel(std::uint32_t value) {
    return guarded(TestedHandle::Write, [&] { return link_.writeParallel(value); });
}

Status Operations::get_DongleVer(std::uint32_t& version) {
    return guarded(TestedHandle::Write, [&] { return link_.readFirmwareVersion(version); });
}

}  // namespace Korvane::Ravlon::internal
