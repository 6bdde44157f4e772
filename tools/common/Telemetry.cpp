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
    if (checked != kind) value &= kind == ReadWriteWord ? 0xFFFFu : 0xFFu;
    return true;
}

BusProtocol kindOf(std::size_t reading) {
    return kReadings[reading].word() ? ReadWriteWord : ReadWriteByte;
}

std::string where(std::uint8_t address, std::optional<std::uint8_t> page) {
    return addressText(address) + (page ? " page " + std::to_string(*page) : std::string());
}

// A block's bytes as text; none when the device refuses it or sends none.
std::optional<std::string> readText(Ravlon& server, std::uint8_t command, std::uint8_t address) {
    std::array<std::uint8_t, 255> bytes{};
    std::int32_t length = 0;
    if (server.get_LongBlock(command, address, length, bytes) != Successful || length <= 0)
        return std::nullopt;
    return std::string(bytes.begin(), bytes.begin() + length);
}

std::optional<std::size_t> readingOf(std::uint8_t command) {
    for (std::size_t r = 0; r < kReadings.size(); ++r) {
        if (kReadings[r].command == command) return r;
    }
    return std::nullopt;
}

bool has(const std::vector<std::size_t>& readings, std::size_t r) {
    return std::find(readings.begin(), readings.end(), r) != readings.end();
}

}  // namespace

Telemetry::Telemetry(Ravlon& server, std::vector<std::uint8_t> addresses,
                     std::optional<std::uint8_t> page, std::optional<unsigned> pageCount)
    : server_(server), onlyPage_(page), pageCount_(pageCount) {
    for (const std::uint8_t a : addresses) {
        const bool seen = std::any_of(devices_.begin(), devices_.end(),
                                      [a](const Device& d) { return d.address == a; });
        if (seen) continue;
        Device device;
        device.address = a;
        devices_.push_back(std::move(device));
    }
}

Telemetry::~Telemetry() = default;

std::vector<Sample> Telemetry::discover(std::vector<std::string>& errors) {
    // PAGE writes and the reads after them travel as one unit: no other
    // thread of this process moves a device's page in between.
    ExclusiveBus hold(server_);
    std::vector<std::vector<Sample>> found(devices_.size());
    std::vector<bool> failed(devices_.size(), false);
    std::vector<std::size_t> cached;
    for (std::size_t d = 0; d < devices_.size(); ++d) {
        if (caching() && lookUp_ && fromCache(devices_[d])) cached.push_back(d);
    }
    if (!cached.empty()) {
        // What was learnt is read in one refresh; when that fails, the
        // devices are found afresh.
        selectOriginalPages(cached);
        try {
            for (Sample& s : refreshDevices(cached)) {
                for (const std::size_t d : cached) {
                    if (devices_[d].address == s.address) found[d].push_back(s);
                }
            }
        } catch (const BusError&) {
            for (const std::size_t d : cached) {
                found[d].clear();
                devices_[d].pages.clear();
                cache_->forget({adapter_, devices_[d].address});
            }
            cached.clear();
        }
    }
    for (std::size_t d = 0; d < devices_.size(); ++d) {
        if (std::find(cached.begin(), cached.end(), d) != cached.end()) continue;
        if (auto error = discoverDevice(devices_[d], found[d])) {
            errors.push_back(*error);
            failed[d] = true;
            continue;
        }
        learn(devices_[d]);
    }
    if (caching())
        (void)cache_->save();  // a cache that cannot be written only costs the next run time
    std::vector<Sample> samples;
    std::vector<Device> kept;
    for (std::size_t d = 0; d < devices_.size(); ++d) {
        if (failed[d]) continue;
        samples.insert(samples.end(), found[d].begin(), found[d].end());
        kept.push_back(std::move(devices_[d]));
    }
    devices_ = std::move(kept);
    return samples;
}

// A device the cache knows at this address, naming itself as it did then:
// its pages as learnt. MFR_REVISION is read only where it answered then.
bool Telemetry::fromCache(Device& device) {
    const LearntDevice* learnt = cache_->find({adapter_, device.address});
    if (learnt == nullptr) return false;
    const auto model = readText(server_, pmbus::kMfrModel, device.address);
    if (!model || *model != learnt->model) return false;
    if (!learnt->revision.empty() &&
        readText(server_, pmbus::kMfrRevision, device.address) != learnt->revision) {
        return false;
    }
    for (const LearntPage& l : learnt->pages) {
        PagePlan plan{l.page, l.voutMode, l.coefficients, {}};
        for (const std::uint8_t command : l.commands) {
            const auto r = readingOf(command);
            if (!r) return false;
            plan.readings.push_back(*r);
        }
        device.pages.push_back(plan);
    }
    return true;
}

void Telemetry::readIdentity(Device& device) {
    const auto model = readText(server_, pmbus::kMfrModel, device.address);
    device.identityRefused = !model;
    if (!model) return;
    device.model = *model;
    const auto revision = readText(server_, pmbus::kMfrRevision, device.address);
    device.identityRefused = !revision;
    device.revision = revision.value_or("");
}

void Telemetry::learn(const Device& device) {
    if (!caching() || device.model.empty()) return;
    LearntDevice learnt{device.model, device.revision, {}};
    for (const PagePlan& plan : device.pages) {
        LearntPage page{plan.page, plan.voutMode, plan.coefficients, {}};
        for (const std::size_t r : plan.readings) page.commands.push_back(kReadings[r].command);
        learnt.pages.push_back(page);
    }
    cache_->store({adapter_, device.address}, std::move(learnt));
}

// The PAGE of every device that has pages, read in one bundle where the
// adapter bundles.
void Telemetry::selectOriginalPages(const std::vector<std::size_t>& which) {
    std::vector<std::size_t> paged;
    for (const std::size_t d : which) {
        if (!devices_[d].pages.empty() && devices_[d].pages.front().page) paged.push_back(d);
    }
    std::vector<std::uint32_t> slots(paged.size(), 0);
    bool read = false;
    if (bundles() && !paged.empty()) {
        server_.setBundle(true);
        std::int32_t next = 0;
        bool ok = true;
        for (const std::size_t d : paged) {
            ok &= server_.get_DataBundle(ReadWriteByte, pmbus::kPage, devices_[d].address, slots,
                                         next) != Failed;
        }
        Status last = Successful;
        server_.setBundle(false, slots, next, last);
        read = ok && last == Successful && next == static_cast<std::int32_t>(paged.size());
    }
    for (std::size_t i = 0; i < paged.size(); ++i) {
        Device& device = devices_[paged[i]];
        device.selection = read ? std::make_unique<PageSelection>(
                                      server_, device.address, static_cast<std::uint8_t>(slots[i]))
                                : std::make_unique<PageSelection>(server_, device.address);
    }
    for (const std::size_t d : which) {
        if (!devices_[d].selection) {
            devices_[d].selection =
                std::make_unique<PageSelection>(server_, devices_[d].address, std::nullopt);
        }
    }
}

bool Telemetry::bundles() const { return server_.getPecOption() == 0 && server_.getHID(); }

// The values of `reads` read in one bundle; none when the bundle failed (a
// read was refused, or the exchange went wrong).
std::optional<std::vector<std::uint32_t>> Telemetry::readBundle(std::uint8_t address,
                                                                std::span<const Read> reads) {
    std::vector<std::uint32_t> slots(reads.size(), 0);
    server_.setBundle(true);
    std::int32_t next = 0;
    bool ok = server_.getBundle();
    for (const Read& r : reads) {
        if (ok) ok = server_.get_DataBundle(r.kind, r.command, address, slots, next) != Failed;
    }
    Status last = Successful;
    server_.setBundle(false, slots, next, last);
    if (!ok || last != Successful || next != static_cast<std::int32_t>(reads.size()))
        return std::nullopt;
    return slots;
}

// Bundles, each halved when it fails, until every read that answers has.
void Telemetry::readHalving(std::uint8_t address, std::span<const Read> reads, Answers& answers) {
    if (reads.empty()) return;
    if (!bundles()) {
        readAlone(address, reads, answers);
        return;
    }
    if (const auto values = readBundle(address, reads)) {
        for (std::size_t i = 0; i < reads.size(); ++i) answers[reads[i].command] = (*values)[i];
        return;
    }
    if (reads.size() == 1) return;
    const std::size_t half = reads.size() / 2;
    readHalving(address, reads.first(half), answers);
    readHalving(address, reads.subspan(half), answers);
}

void Telemetry::readAlone(std::uint8_t address, std::span<const Read> reads, Answers& answers) {
    for (const Read& r : reads) {
        std::uint32_t value = 0;
        if (read(server_, r.kind, r.command, address, value)) answers[r.command] = value;
    }
}

std::optional<std::string> Telemetry::discoverDevice(Device& device, std::vector<Sample>& samples) {
    device.selection = std::make_unique<PageSelection>(server_, device.address);
    PageSelection& selection = *device.selection;
    const std::string at = addressText(device.address);
    // Probing for pages (and for MFR_MODEL and MFR_REVISION) sets STATUS_CML
    // where one is refused.
    pmbus::FaultCleanup cleanup(server_, device.address);
    if (caching()) readIdentity(device);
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
    if (device.identityRefused) cleanup.finish();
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
    // What the previous page answered is likely to answer here too.
    const PagePlan* previous = device.pages.empty() ? nullptr : &device.pages.back();
    std::vector<Read> likely, unknown;
    for (std::size_t r = 0; r < kReadings.size(); ++r) {
        (previous && has(previous->readings, r) ? likely : unknown)
            .push_back({kindOf(r), kReadings[r].command});
    }
    Answers answers;
    readHalving(device.address, likely, answers);
    readAlone(device.address, unknown, answers);
    for (std::size_t r = 0; r < kReadings.size(); ++r) {
        const auto found = answers.find(kReadings[r].command);
        if (found == answers.end()) continue;
        plan.readings.push_back(r);
        sample.raw[r] = static_cast<std::uint16_t>(found->second);
    }
    const bool refused = plan.readings.size() < kReadings.size();
    // The probe's refusals set STATUS_CML; cleared, the status is read again.
    if (refused && cleanup.finish()) {
        std::vector<Read> statuses;
        for (const std::size_t r : plan.readings) {
            if (kReadings[r].status()) statuses.push_back({kindOf(r), kReadings[r].command});
        }
        Answers again;
        readHalving(device.address, statuses, again);
        for (const std::size_t r : plan.readings) {
            const auto found = again.find(kReadings[r].command);
            if (found != again.end()) sample.raw[r] = static_cast<std::uint16_t>(found->second);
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
    const auto first = std::find_if(order.begin(), order.end(), [&](const PagePlan* p) {
        return p->page && p->page == current;
    });
    if (first != order.end()) std::rotate(order.begin(), first, order.end());
    return order;
}

std::vector<Sample> Telemetry::refresh() {
    std::vector<std::size_t> all(devices_.size());
    for (std::size_t d = 0; d < all.size(); ++d) all[d] = d;
    return refreshDevices(all);
}

std::vector<Sample> Telemetry::refreshDevices(const std::vector<std::size_t>& which) {
    ExclusiveBus hold(server_);
    if (!bundled_ || server_.getPecOption() > 0) return refreshOneByOne(which);
    server_.setBundle(true);
    if (!server_.getBundle()) return refreshOneByOne(which);
    return refreshBundled(which);
}

std::vector<Sample> Telemetry::refreshOneByOne(const std::vector<std::size_t>& which) {
    std::vector<Sample> samples;
    for (const std::size_t d : which) {
        Device& device = devices_[d];
        for (const PagePlan& plan : device.pages) {
            if (plan.page && !device.selection->select(*plan.page)) {
                throw BusError(
                    failed("telemetry: selecting " + where(device.address, plan.page), Failed));
            }
            Sample sample{device.address, plan.page, std::nullopt, plan.coefficients, {}};
            std::uint32_t value = 0;
            if (plan.voutMode &&
                read(server_, ReadWriteByte, pmbus::kVoutMode, device.address, value)) {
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

std::vector<Sample> Telemetry::refreshBundled(const std::vector<std::size_t>& which) {
    std::vector<Member> members;
    for (const std::size_t d : which) members.push_back({this, d});
    std::vector<Sample> samples;
    for (std::vector<Sample>& one : refreshMembers(server_, members)) {
        samples.insert(samples.end(), one.begin(), one.end());
    }
    return samples;
}

std::vector<std::vector<Sample>> Telemetry::refreshTogether(Ravlon& server,
                                                            std::span<Telemetry* const> group) {
    ExclusiveBus hold(server);
    std::vector<std::vector<Sample>> results;
    const bool each =
        std::any_of(group.begin(), group.end(), [](const Telemetry* t) { return !t->bundled_; });
    if (!each && server.getPecOption() == 0) server.setBundle(true);
    if (each || !server.getBundle()) {
        for (Telemetry* t : group) results.push_back(t->refresh());
        return results;
    }
    std::vector<Member> members;
    for (Telemetry* t : group) {
        for (std::size_t d = 0; d < t->devices_.size(); ++d) members.push_back({t, d});
    }
    std::vector<std::vector<Sample>> perMember = refreshMembers(server, members);
    std::size_t m = 0;
    for (Telemetry* t : group) {
        std::vector<Sample>& samples = results.emplace_back();
        for (std::size_t d = 0; d < t->devices_.size(); ++d, ++m) {
            samples.insert(samples.end(), perMember[m].begin(), perMember[m].end());
        }
    }
    return results;
}

// One bundle (bundle mode on) of every member's PAGE writes and reads; the
// samples of each member, pages rising, whatever order they were read in.
std::vector<std::vector<Sample>> Telemetry::refreshMembers(Ravlon& server,
                                                           const std::vector<Member>& members) {
    struct Queued {
        std::size_t member;
        const PagePlan* plan;
    };
    std::vector<Queued> queued;
    std::size_t slotCount = 0;
    for (std::size_t m = 0; m < members.size(); ++m) {
        for (const PagePlan* plan : members[m].owner->refreshOrder(members[m].device())) {
            queued.push_back({m, plan});
            slotCount += (plan->voutMode ? 1 : 0) + plan->readings.size();
        }
    }
    // One slot per queued read, in queue order; every batched read may flush.
    std::vector<std::uint32_t> slots(slotCount, 0);
    std::int32_t next = 0;
    bool ok = true;
    const auto queueRead = [&](BusProtocol kind, std::uint8_t command, std::uint8_t address) {
        ok &= server.get_DataBundle(kind, command, address, slots, next) != Failed;
    };
    for (const Queued& q : queued) {
        Device& device = members[q.member].device();
        if (q.plan->page) ok &= device.selection->select(*q.plan->page);
        if (q.plan->voutMode) queueRead(ReadWriteByte, pmbus::kVoutMode, device.address);
        for (const std::size_t r : q.plan->readings) {
            queueRead(kindOf(r), kReadings[r].command, device.address);
        }
    }
    Status last = Successful;
    server.setBundle(false, slots, next, last);
    if (!ok || last != Successful || next != static_cast<std::int32_t>(slotCount)) {
        std::string addresses;
        for (const Member& member : members) {
            Device& device = member.device();
            if (device.selection) device.selection->forget();
            addresses += (addresses.empty() ? "" : ", ") + addressText(device.address);
        }
        throw BusError(failed("telemetry: bundled refresh of " + addresses,
                              last != Successful ? last : Failed));
    }

    std::vector<std::vector<Sample>> samples(members.size());
    std::size_t slot = 0;
    for (const Queued& q : queued) {
        Sample sample{members[q.member].device().address,
                      q.plan->page,
                      std::nullopt,
                      q.plan->coefficients,
                      {}};
        if (q.plan->voutMode) sample.voutMode = static_cast<std::uint8_t>(slots[slot++]);
        for (const std::size_t r : q.plan->readings) {
            sample.raw[r] = static_cast<std::uint16_t>(slots[slot++]);
        }
        samples[q.member].push_back(sample);
    }
    for (std::vector<Sample>& one : samples) {
        std::stable_sort(one.begin(), one.end(),
                         [](const Sample& a, const Sample& b) { return a.page < b.page; });
    }
    return samples;
}

bool Telemetry::restorePages(std::vector<std::string>& errors) {
    ExclusiveBus hold(server_);
    // Every PAGE write in one bundle where the adapter bundles; when that
    // fails, where each device is is unknown and each is written alone.
    if (bundles()) {
        server_.setBundle(true);
        for (Device& device : devices_) {
            if (device.selection) (void)device.selection->restore();
        }
        Status last = Successful;
        server_.setBundle(false, last);
        if (last == Successful) return true;
        for (Device& device : devices_) {
            if (device.selection) device.selection->forget();
        }
    }
    bool ok = true;
    for (Device& device : devices_) {
        if (!device.selection || device.selection->restore()) continue;
        errors.push_back(failed("telemetry: putting PAGE at " + addressText(device.address) +
                                    " back to " + std::to_string(*device.selection->original()),
                                Failed));
        ok = false;
    }
    return ok;
}

}  // namespace Korvane::Ravlon::cli
