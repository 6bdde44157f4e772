/*
 * Collects alerting devices by reading one fixed address until a read fails or a device answers a
 * second time. A set of 7-bit addresses detects the repeat, which keeps the loop finite.
 */
#include "AlertResponse.h"

#include <bitset>

#include "DeviceAccess.h"
#include "RegisterTarget.h"

namespace Korvane::Ravlon::cli {

std::vector<Alert> readAlerts(Ravlon& server, const AlertStatusWanted& wanted) {
    std::vector<Alert> alerts;
    std::bitset<128> answered;
    for (;;) {
        std::uint32_t answer = 0;
        if (server.get_Data(checkedKind(server, ReceiveByte), 0, kAlertResponseAddress, answer) !=
            Successful)
            break;
        // Each device answers once and lets go: one answering again never does.
        const std::size_t seven = (answer >> 1) & 0x7F;
        if (answered.test(seven)) break;
        answered.set(seven);
        Alert a;
        // Bit 0 is not part of the address: an answer of 0xB1 gives address byte 0xB0, 7-bit 0x58.
        a.address = static_cast<std::uint8_t>(answer & 0xFE);
        if (!wanted || wanted(a.address)) {
            DeviceAccess device(server, a.address);
            a.status = readStatus([&](std::uint8_t code) { return device.raw(code); });
        }
        alerts.push_back(std::move(a));
    }
    return alerts;
}

}  // namespace Korvane::Ravlon::cli
