// Names of the Status values, for messages and test output.
#include <array>
#include <ostream>

#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {

namespace {
// Indexed by the enumerator's value.
constexpr std::array<const char*, 8> kStatusNames{"Successful", "Timeout", "Failed", "NoUSB",
                                                  "NoChip",     "Bundle",  "BadPEC", "Busy"};

bool known(Status status) {
    return status >= 0 && static_cast<std::size_t>(status) < kStatusNames.size();
}
}  // namespace

const char* statusName(Status status) noexcept {
    return known(status) ? kStatusNames[static_cast<std::size_t>(status)] : "Unknown";
}

std::ostream& operator<<(std::ostream& out, Status status) {
    if (known(status)) return out << kStatusNames[static_cast<std::size_t>(status)];
    return out << "Status(" << static_cast<std::int32_t>(status) << ')';
}

}  // namespace Korvane::Ravlon
