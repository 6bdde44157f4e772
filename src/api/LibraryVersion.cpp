// The two operations that touch no adapter: the library's version and the
// firmware version it needs.
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {

namespace {
constexpr std::uint32_t kMinimumFirmwareVersion = 1;
}  // namespace

// The four parts of the project's version, given by the build.
LibraryVersion Ravlon::get() {
    return LibraryVersion{RAVLON_VERSION_MAJOR, RAVLON_VERSION_MINOR, RAVLON_VERSION_BUILD,
                          RAVLON_VERSION_REVISION};
}

Status Ravlon::checkFirmwareVersion(std::uint32_t& minVersion) {
    minVersion = kMinimumFirmwareVersion;
    return Successful;
}

}  // namespace Korvane::Ravlon
