/*
 * Gathers what a device reports of itself and renders the coded bytes as text. identify reads the
 * texts and code bytes through DeviceAccess under a FaultCleanup, then takes the pages from the
 * caller's samples or from a Telemetry discovery of that one address. identifyBus repeats this for
 * the addresses that answer, while the text functions only decode bits and use no bus.
 */
#include "DeviceIdentity.h"

#include "BusProbe.h"
#include "DeviceAccess.h"
#include "Telemetry.h"
#include "ravlon/FaultCleanup.h"

namespace Korvane::Ravlon::cli {

namespace {

// Codes 0 to 4 become 1.0 to 1.4; a higher one is shown raw, so 5 gives "code 5".
std::string revisionOf(unsigned code) {
    return code <= 4 ? "1." + std::to_string(code) : "code " + std::to_string(code);
}

std::optional<std::uint8_t> byteOf(DeviceAccess& device, std::uint8_t code) {
    const auto v = device.raw(code);
    return v ? std::optional(static_cast<std::uint8_t>(*v)) : std::nullopt;
}

}  // namespace

DeviceIdentity identify(Ravlon& server, std::uint8_t address, const std::vector<Sample>* found) {
    DeviceAccess device(server, address);
    DeviceIdentity id;
    id.address = address;
    // The texts a device lacks set STATUS_CML: cleared after, where the status was clear.
    pmbus::FaultCleanup cleanup(server, address);
    id.mfrId = device.text(pmbus::kMfrId);
    id.model = device.text(pmbus::kMfrModel);
    id.revision = device.text(pmbus::kMfrRevision);
    id.serial = device.text(pmbus::kMfrSerial);
    id.date = device.text(pmbus::kMfrDate);
    id.pmbusRevision = byteOf(device, pmbus::kPmbusRevision);
    id.capability = byteOf(device, pmbus::kCapability);
    // Finished before both page paths, so the cleanup of the text reads is over when discovery
    // starts.
    cleanup.finish();
    // Samples passed in are taken as they are, even an empty list, which leaves the device without
    // pages; no discovery runs then.
    if (found) {
        for (const Sample& s : *found) id.pages.push_back({s.page, s.voutMode});
        return id;
    }
    Telemetry telemetry(server, {address}, std::nullopt);
    std::vector<std::string> errors;
    for (const Sample& s : telemetry.discover(errors)) id.pages.push_back({s.page, s.voutMode});
    // Must follow discover, which may leave PAGE changed. The collected errors are dropped: a
    // device that fails here just has fewer pages.
    telemetry.restorePages(errors);
    return id;
}

std::vector<DeviceIdentity> identifyBus(Ravlon& server) {
    std::vector<DeviceIdentity> devices;
    for (const std::uint8_t address : answeringAddresses(server))
        devices.push_back(identify(server, address));
    return devices;
}

std::string pmbusRevisionText(std::uint8_t revision) {
    return "Part I " + revisionOf(revision >> 4) + ", Part II " + revisionOf(revision & 0x0F);
}

std::string capabilityText(std::uint8_t capability) {
    std::string text = (capability & 0x80) ? "PEC" : "no PEC";
    static constexpr const char* kSpeeds[] = {"100 kHz", "400 kHz", "1 MHz", "speed code 3"};
    // Bits 6 and 5 index the table, and the mask keeps the index within its four entries. For 0xB0
    // the index is 1, giving "PEC, 400 kHz, SMBALERT#, LINEAR11/LINEAR16/DIRECT".
    text += std::string(", ") + kSpeeds[(capability >> 5) & 3];
    if (capability & 0x10) text += ", SMBALERT#";
    text += (capability & 0x08) ? ", IEEE half" : ", LINEAR11/LINEAR16/DIRECT";
    if (capability & 0x04) text += ", AVSBus";
    return text;
}

std::string voutModeText(std::uint8_t byte) {
    const pmbus::VoutMode mode = pmbus::voutMode(byte);
    std::string text(pmbus::voutModeKindName(mode.kind));
    if (mode.kind == pmbus::VoutModeKind::Linear)
        text += ", exponent " + std::to_string(mode.exponent);
    if (mode.kind == pmbus::VoutModeKind::Vid)
        text += ", code type " + std::to_string(mode.parameter);
    if (mode.relative) text += ", relative";
    return text;
}

}  // namespace Korvane::Ravlon::cli
