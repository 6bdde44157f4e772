// The diagnostic page scan: reads the PAGE register (0x00) of every address
// and prints one line for each device that answers.
#include <cstdio>
#include <ostream>

#include "operations/OperationGuard.h"
#include "operations/Operations.h"
#include "ravlon/Pmbus.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

namespace {
constexpr std::uint16_t kFirstAddress = 0x02;
constexpr std::uint16_t kLastAddress = 0xFE;
}  // namespace

void Operations::CheckStartingPages() {
    try {
        consoleStream() << "Checking starting pages" << std::endl;
        std::uint32_t value = 0;
        // Odd addresses are scanned as they are: the scan looks for anything
        // that answers, also at a read address.
        for (std::uint16_t address = kFirstAddress; address <= kLastAddress; ++address) {
            Status result = Failed;
            {
                // One hold of the lock per address, so other operations can run
                // between addresses; the line is written outside it.
                OperationGuard guard(link_, TestedHandle::Read);
                if (!guard.ready()) continue;
                result = transactions_.readRegister(ReadWriteByte, pmbus::kPage, address, value,
                                                    transactions_.pecOn());
            }
            if (OperationGuard::collapse(result) != Successful) continue;
            char line[32];
            std::snprintf(line, sizeof line, "SA=%02X Page=%02X", address, value & 0xFFu);
            consoleStream() << line << std::endl;
        }
    } catch (...) {
        // The scan reports nothing; a failure ends it.
    }
}

}  // namespace Korvane::Ravlon::internal
