/*
 * Finds the addresses that answer on the bus and words the reason when a transaction fails. A scan
 * chooses a probe for each address, and knownAddresses() puts a stored result in front of it.
 * failedRead() builds on failedAt(), and both may put further transactions on the bus to learn
 * more.
 */
#include "BusProbe.h"

#include <chrono>
#include "ravlon/PacketErrorCode.h"

#include "Errors.h"
#include "Numbers.h"
#include "RegisterTarget.h"
#include "Values.h"
#include "ravlon/BusFaults.h"
#include "ravlon/sim/Encodings.h"

#include "PageSelection.h"
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::cli {

namespace {

// Asks the device itself for the reason. If STATUS_CML cannot be read either, the text goes out
// without flags.
std::string refusal(Ravlon& server, std::uint8_t address) {
    std::uint32_t cml = 0;
    std::string text = "the device at " + addressText(address) + " refused the command";
    if (server.get_Data(ReadWriteByte, pmbus::kStatusCml, address, cml) != Successful) return text;
    const std::string flags = statusFlagNames(pmbus::kStatusCml, cml);
    return text + " (STATUS_CML " + hex(cml) + (flags.empty() ? "" : ": " + flags) + ")";
}

}  // namespace

// The ranges are 7-bit addresses, as i2cdetect has them: EEPROMs are common there, and a quick
// write can upset some. Byte 0xA0 is 0x50 and is read; 0x40 is 0x20 and is not.
bool probedByRead(std::uint8_t address) {
    const unsigned a = address >> 1;
    return (a >= 0x30 && a <= 0x37) || (a >= 0x50 && a <= 0x5F);
}

bool answers(Ravlon& server, std::uint8_t address) {
    if (probedByRead(address)) {
        std::uint32_t value = 0;
        return server.get_Data(ReceiveByte, 0, address, value) == Successful;
    }
    // No data bytes: the acknowledged address alone counts as an answer.
    const I2cMessage quickWrite[] = {{address, false, {}}};
    return server.transferMessages(quickWrite) == Successful;
}

std::string failedAt(Ravlon& server, std::uint8_t address, const std::string& what, Status status) {
    // The library's diagnosis: the status behind a Failed first, then a
    // probe that tells a missing adapter or device from a refused byte.
    const pmbus::BusFault fault = pmbus::diagnoseFailure(server, status, address);
    std::string why(pmbus::busFaultInfo(fault).text);
    if (fault == pmbus::BusFault::AddressNack) why += " " + addressInBothForms(address);
    if (fault == pmbus::BusFault::Failed) why = refusal(server, address);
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

// A rescan skips the lookup but still stores its result, so later runs profit from it. Without a
// cache each call scans.
std::vector<std::uint8_t> knownAddresses(Ravlon& server, DiscoveryCache* cache,
                                         const std::string& adapter, bool rescan, bool& fromCache) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    fromCache = false;
    if (cache != nullptr && !rescan) {
        if (auto recent = cache->scan(adapter, now)) {
            fromCache = true;
            return *recent;
        }
    }
    std::vector<std::uint8_t> found = answeringAddresses(server);
    if (cache != nullptr) cache->storeScan(adapter, {now, found});
    return found;
}

std::string failedRead(Ravlon& server, const RegisterTarget& t, const std::string& what,
                       Status status) {
    const std::string message = failedAt(server, t.address, what, status);
    // A bad PEC is recognised by the wording of failedAt(), so changing that text would lose the
    // detail added below.
    if (message.find("failed: bad PEC") == std::string::npos || t.info().pagePlus ||
        !t.info().sendsCommand) {
        return message;
    }
    RegisterTarget plain = t;
    plain.kind = t.info().word ? ReadWriteWord : ReadWriteByte;
    std::uint32_t value = 0;
    if (server.get_Data(plain.kind, t.command, t.address, value) != Successful) return message;
    // The PEC of a read covers both address bytes, the command and the data, low byte first: word
    // 0x1234 of command 0x8B at 0xB0 gives B0 8B B1 34 12.
    std::vector<std::uint8_t> covered{t.address, static_cast<std::uint8_t>(t.command),
                                      static_cast<std::uint8_t>(t.address | 1)};
    for (int i = 0; i < (t.info().word ? 2 : 1); ++i)
        covered.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    std::uint8_t expected = smbusPec(covered);
    // Option 2 works with the inverted PEC: 0x3C becomes 0xC3.
    if (server.getPecOption() == 2) expected = static_cast<std::uint8_t>(~expected);
    return message + ": expected " + hex(expected) + ", received " + hex(server.getRxPec());
}

}  // namespace Korvane::Ravlon::cli
