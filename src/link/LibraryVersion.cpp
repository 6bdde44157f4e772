// The two operations that touch no adapter: the library's version and the
// firmware version it needs.
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {

namespace {
constexpr std::uint32_t kMinimumFirmwareVersion = 1;
}  // namespace

LibraryVersion Ravlon::get() { return LibraryVersion{5, 0, 4, 8215}; }

Status Ravlon::checkFirmwareVersion(std::uint32_t& minVersion) {
    minVersion = kMinimumFirmwareVersion;
    return Successful;
}

}  // namespace Korvane::Ravlon
