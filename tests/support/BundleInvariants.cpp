#include "support/BundleInvariants.h"

#include <sstream>

// Between operations the batch has not reached the adapter yet, so no seam
// shows its frame or its queues (sending it to look would change what the
// caller tests): they are read through the test access class.
#include "support/RavlonTestAccess.h"

namespace Korvane::Ravlon::testing {

namespace {

using Access = RavlonTestAccess;

// Data bytes a queued kind delivers; 0 for a placeholder, -1 for a kind that
// no entry may carry.
int resultBytes(BusProtocol kind) {
    switch (kind) {
        case UnknownProtocol: return 0;
        case ReadWriteByte:
        case ReadWriteBlock1: return 1;
        case ReadWriteWord:
        case ReadWriteExtended:
        case ReadWriteBlock2: return 2;
        case ReadWriteBlock4: return 4;
        default: return -1;
    }
}

std::string checkBuffer(const std::array<std::uint8_t, 64>& buffer, std::int32_t pos) {
    std::ostringstream why;
    if (buffer[0] > 31)
        why << "outBuffer[0] = " << int(buffer[0]) << " is more than 31 pairs";
    else if (pos != 1 + 2 * buffer[0])
        why << "outBufPos " << pos << " != 1 + 2 * " << int(buffer[0]);
    else {
        for (std::size_t i = static_cast<std::size_t>(pos); i < buffer.size(); ++i) {
            if (buffer[i] != 0) {
                why << "byte " << i << " past outBufPos " << pos << " holds " << int(buffer[i]);
                break;
            }
        }
    }
    return why.str();
}

// An entry of the current frame: its result bytes are data slots of read
// pairs inside the batch.
std::string checkUnresolvedRead(const std::array<std::uint8_t, 64>& buffer, std::int32_t pos,
                                std::int32_t p, int bytes) {
    std::ostringstream why;
    for (int i = 0; i < bytes; ++i) {
        const std::int32_t slot = p + 2 * i;
        if (slot >= pos || (buffer[static_cast<std::size_t>(slot - 1)] & 7) != 1) {
            why << "result byte at " << slot << " is no read pair of the batch";
            break;
        }
    }
    return why.str();
}

std::string checkQueues(Ravlon& server) {
    const auto& pending = Access::pending(server);
    const auto& resolved = Access::resolvedValues(server);
    const auto& buffer = Access::outBuffer(server);
    const std::int32_t pos = Access::outBufPos(server);
    std::ostringstream why;
    if (resolved.size() > pending.size()) {
        why << resolved.size() << " resolved values for " << pending.size() << " entries";
        return why.str();
    }
    for (std::size_t k = 0; k < pending.size(); ++k) {
        const std::int32_t p = pending[k].position;
        const int bytes = resultBytes(pending[k].kind);
        if (bytes < 0 || bytes != pending[k].bytes || (bytes == 0) != (p == -1) ||
            (bytes > 0 && (p < 0 || p % 2 != 0)) || (bytes > 0 && p + 2 * (bytes - 1) > 62)) {
            why << "entry " << k << " (" << p << ", kind " << pending[k].kind << ", "
                << int{pending[k].bytes} << " bytes) is malformed";
            return why.str();
        }
        if (bytes > 0 && k >= resolved.size()) {
            const std::string bad = checkUnresolvedRead(buffer, pos, p, bytes);
            if (!bad.empty()) return "entry " + std::to_string(k) + ": " + bad;
        }
    }
    return {};
}

}  // namespace

std::string bundleInvariantViolation(Ravlon& server) {
    const std::string buffer = checkBuffer(Access::outBuffer(server), Access::outBufPos(server));
    return buffer.empty() ? checkQueues(server) : buffer;
}

::testing::AssertionResult bundleInvariantsHold(Ravlon& server) {
    const std::string why = bundleInvariantViolation(server);
    if (why.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why;
}

}  // namespace Korvane::Ravlon::testing
