#include "BusProbe.h"

#include "PageSelection.h"

namespace Korvane::Ravlon::cli {

namespace {

bool answers(Ravlon& server, std::uint8_t address) {
    std::uint32_t value = 0;
    return server.get_Data(ReadWriteByte, kPageCommand, address, value) == Successful ||
           server.get_Data(ReceiveByte, 0, address, value) == Successful;
}

}  // namespace

std::vector<std::uint8_t> answeringAddresses(Ravlon& server) {
    std::vector<std::uint8_t> found;
    for (unsigned a = kFirstProbed7Bit; a <= kLastProbed7Bit; ++a) {
        const auto address = static_cast<std::uint8_t>(a << 1);
        if (answers(server, address)) found.push_back(address);
    }
    return found;
}

}  // namespace Korvane::Ravlon::cli
