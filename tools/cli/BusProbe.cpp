#include "BusProbe.h"

#include "Errors.h"
#include "Numbers.h"
#include "Values.h"

#include "PageSelection.h"

namespace Korvane::Ravlon::cli {

namespace {

constexpr std::uint8_t kStatusCml = 0x7E;

std::string refusal(Ravlon& server, std::uint8_t address) {
    std::uint32_t cml = 0;
    std::string text = "the device at " + addressText(address) + " refused the command";
    // Without a readable STATUS_CML the plain sentence has to do; this second failure is not
    // reported.
    if (server.get_Data(ReadWriteByte, kStatusCml, address, cml) != Successful) return text;
    const std::string flags = statusFlagNames(kStatusCml, cml);
    return text + " (STATUS_CML " + hex(cml) + (flags.empty() ? "" : ": " + flags) + ")";
}

}  // namespace

bool answers(Ravlon& server, std::uint8_t address) {
    std::uint32_t value = 0;
    // The Receive Byte is sent only when the PAGE read fails, so an address that stays silent
    // costs two transactions.
    return server.get_Data(ReadWriteByte, kPageCommand, address, value) == Successful ||
           server.get_Data(ReceiveByte, 0, address, value) == Successful;
}

std::string failedAt(Ravlon& server, std::uint8_t address, const std::string& what, Status status) {
    // A guarded operation collapses what went wrong into Failed; the status
    // behind it (a bad PEC, a timeout) is asked for before any probe below
    // replaces it.
    if (status == Failed) {
        const Status behind = server.getLastStatus();
        if (behind != Successful && behind != Bundle) status = behind;
    }
    std::string why;
    switch (status) {
        case Timeout: why = "timeout: the adapter did not answer in time"; break;
        case NoUSB: why = "no adapter: it could not be opened or went away"; break;
        case BadPEC: why = "the PEC received does not match"; break;
        case Failed:
            why = answers(server, address) ? refusal(server, address)
                                           : "no device acknowledges the address " + addressText(address);
            break;
        default: why = std::string(statusName(status)); break;
    }
    return what + " failed: " + why;
}
std::vector<std::uint8_t> answeringAddresses(Ravlon& server) {
    std::vector<std::uint8_t> found;
    for (unsigned a = kFirstProbed7Bit; a <= kLastProbed7Bit; ++a) {
        const auto address = static_cast<std::uint8_t>(a << 1);
        if (answers(server, address)) found.push_back(address);
    }
    return found;
}

}  // namespace Korvane::Ravlon::cli
