#include "Telemetry.h"

#include "ravlon/FaultCleanup.h"

#include <algorithm>

#include "Errors.h"
#include "Numbers.h"
#include "RegisterTarget.h"
#include "Values.h"
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::cli {

namespace {

// PMBus pages run from 0 to 0x1F (0xFF addresses them all at once).
constexpr unsigned kPageLimit = 0x20;

// With PEC on, every read is checked (batched reads carry none, so a refresh
// then goes one transaction at a time).
bool read(Ravlon& server, BusProtocol kind, std::uint8_t command, std::uint8_t address,
          std::uint32_t& value) {
    const BusProtocol checked = checkedKind(server, kind);
    if (server.get_Data(checked, command, address, value) != Successful) return false;
    // When checkedKind picks another kind, more than the register may come back; the mask keeps
    // its own bits, so a word read as 0x5A1234 becomes 0x1234.
    if (checked != kind) value &= kind == ReadWriteWord ? 0xFFFFu : 0xFFu;
    return true;
}

// Takes an index into kReadings. Plans store these indexes, and the same index picks the place in
// Sample::raw.
BusProtocol kindOf(std::size_t reading) { return kReadings[reading].word() ? ReadWriteWord : ReadWriteByte; }

std::string where(std::uint8_t address, std::optional<std::uint8_t> page) {
    return addressText(address) + (page ? " page " + std::to_string(*page) : std::string());
}

}  // namespace

// Makes no bus access. A repeated address is dropped and the first one keeps its place; two
// entries would each keep their own record of the same device's PAGE.
Telemetry::Telemetry(Ravlon& server, std::vector<std::uint8_t> addresses,
                     std::optional<std::uint8_t> page, std::optional<unsigned> pageCount)
    : server_(server), onlyPage_(page), pageCount_(pageCount) {
    for (const std::uint8_t a : addresses) {
        const bool seen = std::any_of(devices_.begin(), devices_.end(),
                                      [a](const Device& d) { return d.address == a; });
        if (!seen) devices_.push_back(Device{a, nullptr, {}});
    }
}

Telemetry::~Telemetry() = default;

std::vector<Sample> Telemetry::discover(std::vector<std::string>& errors) {
    // PAGE writes and the reads after them travel as one unit: no other
    // thread of this process moves a device's page in between.
    ExclusiveBus hold(server_);
    std::vector<Sample> samples;
    std::vector<Device> kept;
    for (Device& device : devices_) {
        // Marks where this device's rows begin, so that an error can cut them off again without
        // touching those of earlier devices.
        const std::size_t before = samples.size();
        if (auto error = discoverDevice(device, samples)) {
            errors.push_back(*error);
            samples.resize(before);
            continue;
        }
        // Moved, as a device owns its page selection. refresh and restorePages then see only the
        // devices that passed.
        kept.push_back(std::move(device));
    }
    devices_ = std::move(kept);
    return samples;
}

std::optional<std::string> Telemetry::discoverDevice(Device& device, std::vector<Sample>& samples) {
    device.selection = std::make_unique<PageSelection>(server_, device.address);
    PageSelection& selection = *device.selection;
    const std::string at = addressText(device.address);
    // Probing for pages sets STATUS_CML where PAGE is refused.
    pmbus::FaultCleanup cleanup(server_, device.address);
    if (onlyPage_) {
        if (!selection.known()) return failed("telemetry: read of PAGE at " + at, Failed);
        if (!selection.select(*onlyPage_)) {
            return failed("telemetry: selecting page " + std::to_string(*onlyPage_) + " at " + at,
                          Failed);
        }
        discoverPage(device, onlyPage_, samples);
    } else if (!selection.known()) {
        discoverPage(device, std::nullopt, samples);
    } else {
        // Up to the page count when it is known, else up to the first PAGE
        // the device refuses.
        const unsigned limit = pageCount_ ? *pageCount_ : kPageLimit;
        unsigned p = 0;
        for (; p < limit && selection.select(static_cast<std::uint8_t>(p)); ++p) {
            discoverPage(device, static_cast<std::uint8_t>(p), samples);
        }
        if (p < limit) cleanup.finish();
    }
    if (device.pages.empty()) return "telemetry: no READ_ command answers at " + at;
    return std::nullopt;
}

void Telemetry::discoverPage(Device& device, std::optional<std::uint8_t> page,
                             std::vector<Sample>& samples) {
    PagePlan plan{page, false, std::nullopt, {}};
    Sample sample{device.address, page, std::nullopt, std::nullopt, {}};
    std::uint32_t value = 0;
    if (read(server_, ReadWriteByte, pmbus::kVoutMode, device.address, value)) {
        plan.voutMode = true;
        sample.voutMode = static_cast<std::uint8_t>(value);
        if (pmbus::voutMode(*sample.voutMode).kind == pmbus::VoutModeKind::Direct) {
            plan.coefficients = readCoefficients(server_, device.address, pmbus::kReadVout);
            sample.coefficients = plan.coefficients;
        }
    }
    pmbus::FaultCleanup cleanup(server_, device.address);
    bool refused = false;
    for (std::size_t r = 0; r < kReadings.size(); ++r) {
        if (!read(server_, kindOf(r), kReadings[r].command, device.address, value)) {
            refused = true;
            continue;
        }
        plan.readings.push_back(r);
        sample.raw[r] = static_cast<std::uint16_t>(value);
    }
    // The probe's refusals set STATUS_CML; cleared, the status is read again.
    if (refused && cleanup.finish()) {
        for (const std::size_t r : plan.readings) {
            if (kReadings[r].status() && read(server_, kindOf(r), kReadings[r].command, device.address, value)) {
                sample.raw[r] = static_cast<std::uint16_t>(value);
            }
        }
    }
    const bool reads = std::any_of(plan.readings.begin(), plan.readings.end(),
                                   [](std::size_t r) { return !kReadings[r].status(); });
    if (!reads) return;
    device.pages.push_back(plan);
    samples.push_back(sample);
}

std::vector<const Telemetry::PagePlan*> Telemetry::refreshOrder(const Device& device) const {
    // Start on the page the device is on: one PAGE write fewer.
    std::vector<const PagePlan*> order;
    for (const PagePlan& plan : device.pages) order.push_back(&plan);
    const auto current = device.selection->current();
    const auto first = std::find_if(order.begin(), order.end(),
                                    [&](const PagePlan* p) { return p->page && p->page == current; });
    // Pages 0, 1, 2 with the device on 1 are read as 1, 2, 0. The pointers lead into device.pages,
    // which must not change while they are in use.
    if (first != order.end()) std::rotate(order.begin(), first, order.end());
    return order;
}

std::vector<Sample> Telemetry::refresh() {
    ExclusiveBus hold(server_);
    if (!bundled_ || server_.getPecOption() > 0) return refreshOneByOne();
    server_.setBundle(true);
    // Bundling is asked for and then checked: if it did not take effect, the same plans are read
    // one transaction at a time.
    if (!server_.getBundle()) return refreshOneByOne();
    return refreshBundled();
}

std::vector<Sample> Telemetry::refreshOneByOne() {
    std::vector<Sample> samples;
    for (Device& device : devices_) {
        for (const PagePlan& plan : device.pages) {
            if (plan.page && !device.selection->select(*plan.page)) {
                throw BusError(failed("telemetry: selecting " + where(device.address, plan.page),
                                      Failed));
            }
            Sample sample{device.address, plan.page, std::nullopt, plan.coefficients, {}};
            std::uint32_t value = 0;
            if (plan.voutMode && read(server_, ReadWriteByte, pmbus::kVoutMode, device.address, value)) {
                sample.voutMode = static_cast<std::uint8_t>(value);
            }
            for (const std::size_t r : plan.readings) {
                if (!read(server_, kindOf(r), kReadings[r].command, device.address, value)) {
                    throw BusError(failed("telemetry: read of " + std::string(kReadings[r].name()) +
                                              " at " + where(device.address, plan.page),
                                          Failed));
                }
                sample.raw[r] = static_cast<std::uint16_t>(value);
            }
            samples.push_back(sample);
        }
    }
    return samples;
}

std::vector<Sample> Telemetry::refreshBundled() {
    struct Queued {
        std::size_t device;
        const PagePlan* plan;
    };
    std::vector<Queued> queued;
    std::size_t slotCount = 0;
    for (std::size_t d = 0; d < devices_.size(); ++d) {
        for (const PagePlan* plan : refreshOrder(devices_[d])) {
            queued.push_back({d, plan});
            slotCount += (plan->voutMode ? 1 : 0) + plan->readings.size();
        }
    }
    // One slot per queued read, in queue order; every batched read may flush.
    std::vector<std::uint32_t> slots(slotCount, 0);
    std::int32_t next = 0;
    bool ok = true;
    const auto queueRead = [&](BusProtocol kind, std::uint8_t command, std::uint8_t address) {
        ok &= server_.get_DataBundle(kind, command, address, slots, next) != Failed;
    };
    for (const Queued& q : queued) {
        Device& device = devices_[q.device];
        if (q.plan->page) ok &= device.selection->select(*q.plan->page);
        if (q.plan->voutMode) queueRead(ReadWriteByte, pmbus::kVoutMode, device.address);
        for (const std::size_t r : q.plan->readings) {
            queueRead(kindOf(r), kReadings[r].command, device.address);
        }
    }
    Status last = Successful;
    server_.setBundle(false, slots, next, last);
    if (!ok || last != Successful || next != static_cast<std::int32_t>(slotCount)) {
        std::string addresses;
        for (Device& device : devices_) {
            if (device.selection) device.selection->forget();
            addresses += (addresses.empty() ? "" : ", ") + addressText(device.address);
        }
        throw BusError(failed("telemetry: bundled refresh of " + addresses,
                              last != Successful ? last : Failed));
    }

    // Rows in device order with pages rising, whatever order they were read in.
    std::vector<std::pair<std::size_t, Sample>> rows;
    std::size_t slot = 0;
    for (const Queued& q : queued) {
        Sample sample{devices_[q.device].address, q.plan->page, std::nullopt, q.plan->coefficients, {}};
        if (q.plan->voutMode) sample.voutMode = static_cast<std::uint8_t>(slots[slot++]);
        for (const std::size_t r : q.plan->readings) {
            sample.raw[r] = static_cast<std::uint16_t>(slots[slot++]);
        }
        rows.emplace_back(q.device, sample);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.page < b.second.page;
    });
    std::vector<Sample> samples;
    for (auto& row : rows) samples.push_back(row.second);
    return samples;
}

bool Telemetry::restorePages(std::vector<std::string>& errors) {
    ExclusiveBus hold(server_);
    bool ok = true;
    for (Device& device : devices_) {
        // A device without a selection has no page to put back. After a failure the loop goes on,
        // so one device that does not respond does not keep the others from being restored.
        if (!device.selection || device.selection->restore()) continue;
        errors.push_back(failed("telemetry: putting PAGE at " + addressText(device.address) + " back to " +
                                    std::to_string(*device.selection->original()),
                                Failed));
        ok = false;
    }
    return ok;
}

}  // namespace Korvane::Ravlon::cli
