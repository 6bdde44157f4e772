#include "UhidAdapter.h"

#include <linux/input.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace Korvane::Ravlon::virtual_adapter {

namespace {

// Sized by its items: a padding byte would read as an unknown main item.
constexpr auto kReportDescriptor = std::to_array<std::uint8_t>({
    0x06, 0x00, 0xFF,  // Usage Page (vendor defined 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8 bits)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x91, 0x02,        //   Output (Data, Variable, Absolute)
    0xC0,              // End Collection
});

// One write carries one event, so a short write is a failure and the rest is not sent on: the
// kernel would take it for a new event. Only an interrupted write is repeated.
bool writeEvent(int fd, const uhid_event& event) {
    for (;;) {
        const ssize_t n = write(fd, &event, sizeof event);
        if (n == static_cast<ssize_t>(sizeof event)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Reads errno, so call it before anything else can change it.
std::string describe(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::span<const std::uint8_t> uhidReportDescriptor() { return kReportDescriptor; }

// The descriptor stays the caller's: it is used here but not closed, and it must stay open until
// destroy() has run.
UhidAdapter::UhidAdapter(int fd, AdapterBridge& bridge, DeviceIdentity identity)
    : fd_(fd), bridge_(bridge), identity_(std::move(identity)) {}

UhidAdapter::~UhidAdapter() { destroy(); }

bool UhidAdapter::create() {
    uhid_event event{};
    event.type = UHID_CREATE2;
    auto& req = event.u.create2;
    std::strncpy(reinterpret_cast<char*>(req.name), identity_.name.c_str(), sizeof req.name - 1);
    std::strncpy(reinterpret_cast<char*>(req.phys), "ravlon-virtual-adapter", sizeof req.phys - 1);
    std::strncpy(reinterpret_cast<char*>(req.uniq), identity_.serial.c_str(), sizeof req.uniq - 1);
    req.rd_size = static_cast<std::uint16_t>(kReportDescriptor.size());
    req.bus = BUS_USB;
    req.vendor = identity_.vendor;
    req.product = identity_.product;
    std::copy(kReportDescriptor.begin(), kReportDescriptor.end(), req.rd_data);
    if (!writeEvent(fd_, event)) {
        error_ = describe("UHID_CREATE2");
        return false;
    }
    created_ = true;
    return true;
}

void UhidAdapter::destroy() {
    if (!created_) return;
    created_ = false;
    uhid_event event{};
    event.type = UHID_DESTROY;
    writeEvent(fd_, event);
}

bool UhidAdapter::run(int stopFd) {
    for (;;) {
        std::array<pollfd, 2> fds{{{fd_, POLLIN, 0}, {stopFd, POLLIN, 0}}};
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            error_ = describe("poll");
            return false;
        }
        // The stop is checked before the device, so a steady flow of reports can't delay it.
        if (fds[1].revents & POLLIN) return true;
        // Readable data goes before a hang-up: when both are flagged, the events still queued are
        // served first.
        if (fds[0].revents & POLLIN) {
            if (!serveOneEvent()) return false;
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            error_ = "the uhid device was closed";
            return false;
        }
    }
}

bool UhidAdapter::serveOneEvent() {
    uhid_event event{};
    const ssize_t n = read(fd_, &event, sizeof event);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) return true;
        error_ = describe("reading uhid");
        return false;
    }
    if (n == 0) {
        error_ = "the uhid device was closed";
        return false;
    }
    switch (event.type) {
        case UHID_OUTPUT: {
            const std::size_t size = std::min<std::size_t>(event.u.output.size, UHID_DATA_MAX);
            return answerOutput({event.u.output.data, size});
        }
        // The adapter has no feature reports: refuse them at once, so the
        // kernel does not wait for its timeout.
        case UHID_GET_REPORT: return reply(UHID_GET_REPORT_REPLY, event.u.get_report.id);
        case UHID_SET_REPORT: return reply(UHID_SET_REPORT_REPLY, event.u.set_report.id);
        default:  // START, STOP, OPEN, CLOSE need nothing from the adapter
            return true;
    }
}

bool UhidAdapter::answerOutput(std::span<const std::uint8_t> report) {
    std::array<std::uint8_t, AdapterBridge::kMaxAnswer> answer{};
    const std::size_t length = bridge_.execute(report, answer);
    // Counts each executed report, including those that get no answer.
    ++served_;
    if (length == 0) return true;  // the engine gave no answer; the host times out
    uhid_event event{};
    event.type = UHID_INPUT2;
    event.u.input2.size = static_cast<std::uint16_t>(length);
    // Only the answer's own length is sent; it is not padded to the 64 bytes of the report
    // descriptor.
    std::copy_n(answer.begin(), length, event.u.input2.data);
    if (!writeEvent(fd_, event)) {
        error_ = describe("UHID_INPUT2");
        return false;
    }
    return true;
}

// The type selects which union member is filled. The id must be that of the request, because the
// kernel matches the waiting caller by it, and EIO is the error that caller gets.
bool UhidAdapter::reply(std::uint32_t type, std::uint32_t id) {
    uhid_event event{};
    event.type = type;
    if (type == UHID_GET_REPORT_REPLY) {
        event.u.get_report_reply.id = id;
        event.u.get_report_reply.err = EIO;
    } else {
        event.u.set_report_reply.id = id;
        event.u.set_report_reply.err = EIO;
    }
    if (!writeEvent(fd_, event)) {
        error_ = describe("uhid report reply");
        return false;
    }
    return true;
}

}  // namespace Korvane::Ravlon::virtual_adapter
