// What a device says it is: the MFR_ texts, PMBUS_REVISION, CAPABILITY, its
// pages and each page's VOUT_MODE. Behind `ravlon scan` and the dashboard's
// device cards and device info metric.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Telemetry.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::cli {

struct PageIdentity {
    std::optional<std::uint8_t> page;  // none for a device without PAGE
    std::optional<std::uint8_t> voutMode;
};

struct DeviceIdentity {
    std::uint8_t address = 0;  // 8-bit address byte
    std::optional<std::string> mfrId, model, revision, serial, date;
    std::optional<std::uint8_t> pmbusRevision;
    std::optional<std::uint8_t> capability;
    std::vector<PageIdentity> pages;
};

// Reads one device; what it does not answer stays empty. The pages are found
// as telemetry finds them (PAGE put back, probe flags cleared), unless the
// caller has found them already and passes its samples in `found`.
DeviceIdentity identify(Ravlon& server, std::uint8_t address,
                        const std::vector<Sample>* found = nullptr);
// Every device that answers, in rising address order.
std::vector<DeviceIdentity> identifyBus(Ravlon& server);

// "Part I 1.3, Part II 1.3" (the revision codes 0..4 are 1.0..1.4).
std::string pmbusRevisionText(std::uint8_t revision);
// "PEC, 400 kHz, SMBALERT#, LINEAR11/LINEAR16/DIRECT".
std::string capabilityText(std::uint8_t capability);
// "linear, exponent -10", "direct", "IEEE half", "VID, code type 1".
std::string voutModeText(std::uint8_t mode);

}  // namespace Korvane::Ravlon::cli
