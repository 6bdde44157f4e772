// The HID form: a uhid device whose output reports the bridge executes and
// whose input reports carry the answers.
//
// The device has a vendor-defined report descriptor with one 64-byte input
// report and one 64-byte output report and no report id, so hidraw hands the
// host's writes over as UHID_OUTPUT with the report-id byte 0 in front.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "AdapterBridge.h"

namespace Korvane::Ravlon::virtual_adapter {

struct DeviceIdentity {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::string name;
    std::string serial = {};  // the device's unique id: hidapi's serial number
};

// The report descriptor the device presents.
std::span<const std::uint8_t> uhidReportDescriptor();

class UhidAdapter {
public:
    // fd is an open /dev/uhid (or, in tests, a packet socket standing in for it).
    UhidAdapter(int fd, AdapterBridge& bridge, DeviceIdentity identity);
    ~UhidAdapter();
    UhidAdapter(const UhidAdapter&) = delete;
    UhidAdapter& operator=(const UhidAdapter&) = delete;

    // Sends UHID_CREATE2. Returns false with errno set when the write fails.
    bool create();
    // Serves events until stopFd becomes readable (returns true) or the
    // device fails (returns false, error() says why).
    bool run(int stopFd);
    // Sends UHID_DESTROY once; the destructor calls it too.
    void destroy();

    const std::string& error() const { return error_; }
    std::uint64_t outputsServed() const { return served_; }

private:
    bool serveOneEvent();
    bool answerOutput(std::span<const std::uint8_t> report);
    bool reply(std::uint32_t type, std::uint32_t id);

    int fd_;
    AdapterBridge& bridge_;
    DeviceIdentity identity_;
    bool created_ = false;
    std::uint64_t served_ = 0;
    std::string error_;
};

}  // namespace Korvane::Ravlon::virtual_adapter
