#include "Telemetry.h"

#include "ravlon/FaultCleanup.h"

#include <algorithm>
#include <tuple>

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

// Whether the block at `command` holds `expected` (a text read before). With
// the length known, the check reads the count byte and exactly that many data
// bytes in one combined transfer: the same bytes on the bus as a block read of
// that text, but without the frame a block read spends on the count alone, so
// a text of up to 27 bytes costs one frame. A count that differs is a changed
// text whatever the bytes after it. With PEC on the block read is made as
// ever, its PEC byte checked.
bool blockHolds(Ravlon& server, std::uint8_t command, std::uint8_t address,
                const std::string& expected) {
    if (expected.empty() || expected.size() > 255) return false;
    if (server.getPecOption() != 0) return readText(server, command, address) == expected;
    std::array<std::uint8_t, 1> code{command};
    std::array<std::uint8_t, 256> bytes{};
    const std::span<std::uint8_t> block(bytes.data(), expected.size() + 1);
    const I2cMessage messages[] = {{address, false, code}, {address, true, block}};
    if (server.transferMessages(messages) != Successful) return false;
    return bytes[0] == expected.size() &&
           std::equal(expected.begin(), expected.end(), bytes.begin() + 1,
                      [](char e, std::uint8_t b) { return static_cast<std::uint8_t>(e) == b; });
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

// A status register STATUS_WORD points at: read when it does.
bool isDetail(std::size_t r) {
    return kReadings[r].status() && kReadings[r].command != pmbus::kStatusWord;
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
    sweeping_ = true;
    struct EndOfSweep {
        bool& flag;
        ~EndOfSweep() { flag = false; }
    } endOfSweep{sweeping_};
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
        }
    }
    // What QUERY found is read in one refresh of every such device; when a
    // read it said answers is refused after all, those devices are probed.
    std::vector<std::size_t> unread;
    for (std::size_t d = 0; d < devices_.size(); ++d) {
        if (!failed[d] && devices_[d].unread) unread.push_back(d);
    }
    if (!unread.empty()) {
        try {
            for (Sample& s : refreshDevices(unread)) {
                for (const std::size_t d : unread) {
                    if (devices_[d].address == s.address) found[d].push_back(s);
                }
            }
        } catch (const BusError&) {
            for (const std::size_t d : unread) {
                Device& device = devices_[d];
                found[d].clear();
                device.pages.clear();
                device.queries = false;
                (void)device.selection->restore();  // the PAGE it was found on, for the next look
                if (auto error = discoverDevice(device, found[d])) {
                    errors.push_back(*error);
                    failed[d] = true;
                }
            }
        }
    }
    for (std::size_t d = 0; d < devices_.size(); ++d) {
        devices_[d].unread = false;
        const bool fresh = std::find(cached.begin(), cached.end(), d) == cached.end();
        if (fresh && !failed[d]) learn(devices_[d]);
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
    if (!blockHolds(server_, pmbus::kMfrModel, device.address, learnt->model)) return false;
    if (!learnt->revision.empty() &&
        !blockHolds(server_, pmbus::kMfrRevision, device.address, learnt->revision)) {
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
    std::optional<pmbus::FaultCleanup> cleanup;
    cleanup.emplace(server_, device.address);
    if (caching()) readIdentity(device);
    bool refused = device.identityRefused;
    device.queries = device.queries && bundles();  // unbatched, a query costs more than a probe
    // Learns a page by QUERY while the device answers it, else by probing.
    // `select`: the PAGE write travels in the queries' bundle.
    const auto learnPage = [&](std::optional<std::uint8_t> page, bool select) {
        if (device.queries) {
            const QueryOutcome outcome = queryPage(device, page, select);
            if (outcome != QueryOutcome::NoQuery) return outcome == QueryOutcome::Learnt;
            // The refused QUERY flagged this page: cleared here, before the
            // probe (whose own clean-up needs the status clear) moves on.
            device.queries = false;
            cleanup->finish();
            cleanup.emplace(server_, device.address);
            refused = true;
        }
        if (select && !selection.select(*page)) return false;
        discoverPage(device, page, samples);
        return true;
    };
    if (onlyPage_) {
        if (!selection.known()) return failed("telemetry: read of PAGE at " + at, Failed);
        if (!selection.select(*onlyPage_)) {
            return failed("telemetry: selecting page " + std::to_string(*onlyPage_) + " at " + at,
                          Failed);
        }
        learnPage(onlyPage_, false);
    } else if (!selection.known()) {
        learnPage(std::nullopt, false);
    } else {
        // Up to the page count when it is known, else up to the first PAGE
        // the device refuses.
        const unsigned limit = pageCount_ ? *pageCount_ : kPageLimit;
        unsigned p = 0;
        while (p < limit && learnPage(static_cast<std::uint8_t>(p), true)) ++p;
        refused |= p < limit;
    }
    if (refused) cleanup->finish();
    if (device.pages.empty()) return "telemetry: no READ_ command answers at " + at;
    return std::nullopt;
}

// What QUERY says of VOUT_MODE, the READ_ words and STATUS_WORD on one page,
// in one bundle (after the PAGE write, with `select`). A frame fails only
// where a write or QUERY is refused: on page 0, or with no page, QUERY (the
// device is probed instead); beyond page 0 of a device that answered QUERY,
// the PAGE write (the page does not exist). The registers STATUS_WORD
// points at are read when it does, not asked about.
Telemetry::QueryOutcome Telemetry::queryPage(Device& device, std::optional<std::uint8_t> page,
                                             bool select) {
    std::vector<std::uint8_t> asked{pmbus::kVoutMode};
    for (std::size_t r = 0; r < kReadings.size(); ++r) {
        if (!isDetail(r)) asked.push_back(kReadings[r].command);
    }
    // The first frame's worth goes out alone: where it fails (the PAGE write
    // or QUERY refused), nothing is left queued behind it to cost a frame of
    // its own for nothing. The rest follows in a second bundle.
    constexpr std::size_t kFramePairs = 31, kPageWritePairs = 3, kQueryPairs = 7;
    const std::size_t firstFrame = (kFramePairs - (select ? kPageWritePairs : 0)) / kQueryPairs;
    std::vector<std::uint32_t> answers(asked.size(), 0);
    std::int32_t next = 0;
    bool ok = true;
    for (std::size_t from = 0; ok && from < asked.size();) {
        const std::size_t to = from == 0 ? std::min(firstFrame, asked.size()) : asked.size();
        server_.setBundle(true);
        ok = server_.getBundle();
        if (ok && select && from == 0) ok = device.selection->select(*page);
        for (std::size_t i = from; i < to; ++i) {
            if (ok) ok = server_.get_QueryBundle(asked[i], device.address, answers, next) != Failed;
        }
        Status last = Successful;
        server_.setBundle(false, answers, next, last);
        ok = ok && last == Successful;
        from = to;
    }
    if (!ok || next != static_cast<std::int32_t>(asked.size())) {
        device.selection->forget();
        const bool pageRefused = select && page && *page > 0 && device.queried;
        return pageRefused ? QueryOutcome::PageRefused : QueryOutcome::NoQuery;
    }
    device.queried = true;
    const auto readable = [&](std::size_t i) { return pmbus::queryReadable(answers[i]); };
    PagePlan plan{page, readable(0), std::nullopt, {}};
    for (std::size_t i = 1; i < asked.size(); ++i) {
        if (!readable(i)) continue;
        plan.readings.push_back(*readingOf(asked[i]));
        // READ_VOUT in direct format: its coefficients come with the plan.
        if (asked[i] == pmbus::kReadVout &&
            (answers[i] & pmbus::kQueryFormatBits) == pmbus::kQueryFormatDirect)
            plan.coefficients = readCoefficients(server_, device.address, pmbus::kReadVout);
    }
    const bool reads = std::any_of(plan.readings.begin(), plan.readings.end(),
                                   [](std::size_t r) { return !kReadings[r].status(); });
    if (reads) {
        device.pages.push_back(plan);
        device.unread = true;
    }
    return QueryOutcome::Learnt;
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
        if (isDetail(r)) continue;  // read where STATUS_WORD points at it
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
    const bool refused = plan.readings.size() < likely.size() + unknown.size();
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
    readDetailsAlone(server_, device, page, pointedDetails(device, sample), sample);
    device.pages.push_back(plan);
    samples.push_back(sample);
}

std::vector<const Telemetry::PagePlan*> Telemetry::refreshOrder(const Device& device) const {
    // Start on the page the device is on: one PAGE write fewer. The sweep's
    // refresh, after which PAGE is put back, also ends on the page the device
    // was found on: the write that puts PAGE back then travels in the
    // refresh's frames rather than in a frame of its own.
    std::vector<const PagePlan*> order;
    for (const PagePlan& plan : device.pages) order.push_back(&plan);
    const auto on = [&](std::optional<std::uint8_t> page) {
        return std::find_if(order.begin(), order.end(),
                            [&](const PagePlan* p) { return p->page && p->page == page; });
    };
    if (!sweeping_) {
        const auto first = on(device.selection->current());
        if (first != order.end()) std::rotate(order.begin(), first, order.end());
        return order;
    }
    if (const auto last = on(device.selection->original()); last != order.end())
        std::rotate(order.begin(), std::next(last), order.end());
    // The current page to the front, unless it is the original, now last.
    const auto now = on(device.selection->current());
    if (now != order.end() && std::next(now) != order.end())
        std::rotate(order.begin(), now, std::next(now));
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
                if (isDetail(r)) continue;
                if (!read(server_, kindOf(r), kReadings[r].command, device.address, value)) {
                    throw BusError(failed("telemetry: read of " + std::string(kReadings[r].name()) +
                                              " at " + where(device.address, plan.page),
                                          Failed));
                }
                sample.raw[r] = static_cast<std::uint16_t>(value);
            }
            readDetailsAlone(server_, device, plan.page, pointedDetails(device, sample), sample);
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

// One bundle (bundle mode on) of every member's PAGE writes and reads; then,
// where a page's STATUS_WORD points at status registers, one bundle of those.
// The samples of each member, pages rising, whatever order they were read in.
std::vector<std::vector<Sample>> Telemetry::refreshMembers(Ravlon& server,
                                                           const std::vector<Member>& members) {
    std::vector<Job> jobs;
    for (std::size_t m = 0; m < members.size(); ++m) {
        for (const PagePlan* plan : members[m].owner->refreshOrder(members[m].device())) {
            Job job{m, plan, plan->voutMode, {}};
            for (const std::size_t r : plan->readings) {
                if (!isDetail(r)) job.readings.push_back(r);
            }
            jobs.push_back(std::move(job));
        }
    }
    const std::optional<std::vector<std::uint32_t>> slots = readJobs(server, members, jobs);
    if (!slots) {
        std::string addresses;
        for (const Member& member : members) {
            addresses += (addresses.empty() ? "" : ", ") + addressText(member.device().address);
        }
        throw BusError(
            failed("telemetry: bundled refresh of " + addresses,
                   server.getLastStatus() != Successful ? server.getLastStatus() : Failed));
    }
    std::vector<Sample> flat;
    std::size_t slot = 0;
    for (const Job& job : jobs) {
        Sample sample{members[job.member].device().address,
                      job.plan->page,
                      std::nullopt,
                      job.plan->coefficients,
                      {}};
        if (job.voutMode) sample.voutMode = static_cast<std::uint8_t>((*slots)[slot++]);
        for (const std::size_t r : job.readings) {
            sample.raw[r] = static_cast<std::uint16_t>((*slots)[slot++]);
        }
        flat.push_back(sample);
    }
    readPointedDetails(server, members, jobs, flat);
    std::vector<std::vector<Sample>> samples(members.size());
    for (std::size_t j = 0; j < jobs.size(); ++j) samples[jobs[j].member].push_back(flat[j]);
    for (std::vector<Sample>& one : samples) {
        std::stable_sort(one.begin(), one.end(),
                         [](const Sample& a, const Sample& b) { return a.page < b.page; });
    }
    return samples;
}

namespace {

// Pairs of the transactions a refresh bundles: the PAGE write, a byte read
// (VOUT_MODE, the status bytes) and a word read.
constexpr std::size_t kFramePairs = 31;
constexpr std::size_t kSizes = 3;
constexpr std::array<std::size_t, kSizes> kPairSizes{5, 4, 3};

// Where a device's chain of transactions stands while frames are planned:
// the group it is in (a PAGE write, or the reads of a page, free among
// themselves) and how many transactions of each size that group has left.
struct LaneState {
    std::size_t group = 0;
    std::array<unsigned, kSizes> left{};
};

// The transactions of each size in each group of each lane.
using LaneGroups = std::vector<std::vector<std::array<unsigned, kSizes>>>;

bool advance(LaneState& lane, const std::vector<std::array<unsigned, kSizes>>& groups) {
    if (lane.left != std::array<unsigned, kSizes>{}) return false;
    ++lane.group;
    if (lane.group < groups.size()) lane.left = groups[lane.group];
    return true;
}

// The fullest next frame: which lane gives a transaction of which size, in
// order. A depth-first search over the transactions that may go next, lanes
// with the most pairs still to go tried first, stopped at a full frame or
// after a bounded number of steps: a frame that cannot be filled would
// otherwise cost a search through every choice, and more steps found no
// fuller frames on boards of up to 32 devices of 8 pages (where 20,000 steps
// took 30 times as long a refresh).
struct FrameSearch {
    const LaneGroups& groups;
    std::vector<std::pair<std::size_t, std::size_t>> path, best;
    std::size_t bestFill = 0;
    unsigned budget = 1000;

    // The order of a frame's transactions changes nothing but where a lane's
    // next group begins, so only one order of each choice is tried: lanes in
    // laneOrder, and within a group the sizes in order (from `fromLane`,
    // `fromSize` on). A choice is taken in `lanes` and undone after.
    void run(std::vector<LaneState>& lanes, std::size_t room,
             const std::vector<std::size_t>& laneOrder, std::size_t fromLane = 0,
             std::size_t fromSize = 0) {
        const std::size_t fill = kFramePairs - room;
        if (fill > bestFill) {
            bestFill = fill;
            best = path;
        }
        if (room == 0 || bestFill == kFramePairs || budget == 0) return;
        --budget;
        for (std::size_t i = fromLane; i < laneOrder.size(); ++i) {
            const std::size_t l = laneOrder[i];
            if (lanes[l].group >= groups[l].size()) continue;
            for (std::size_t k = i == fromLane ? fromSize : 0; k < kSizes; ++k) {
                if (lanes[l].left[k] == 0 || kPairSizes[k] > room) continue;
                const LaneState before = lanes[l];
                --lanes[l].left[k];
                const bool moved = advance(lanes[l], groups[l]);
                path.emplace_back(l, k);
                run(lanes, room - kPairSizes[k], laneOrder, i, moved ? 0 : k);
                path.pop_back();
                lanes[l] = before;
                if (bestFill == kFramePairs || budget == 0) return;
            }
        }
    }
};

}  // namespace

// The order a bundle of jobs goes out in: each job's PAGE write before its
// reads, each device's jobs in their order, and otherwise whatever fills the
// 31-pair frames best. A frame ends where the next transaction does not fit,
// so each frame is planned as full as the transactions that may go next
// allow (a device with many pages is a chain that must not be left to the
// end alone, so the devices with the most to go are served first).
std::vector<Telemetry::Step> Telemetry::packJobs(const std::vector<Member>& members,
                                                 const std::vector<Job>& jobs) {
    const auto sizeOf = [](const Step& step) -> std::size_t {
        if (step.reading == Step::kPage) return 2;  // 3 pairs
        if (step.reading == Step::kVoutMode) return 1;
        return kReadings[step.reading].word() ? 0 : 1;
    };
    // Each device's steps in order; a job's reads are free among themselves.
    // A PAGE write goes out only where the device is on another page.
    std::vector<const Device*> devices;
    std::vector<std::optional<std::uint8_t>> onPage;
    std::vector<std::vector<std::vector<Step>>> lanes;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        const Device* device = &members[jobs[j].member].device();
        const auto found = std::find(devices.begin(), devices.end(), device);
        const std::size_t l = static_cast<std::size_t>(found - devices.begin());
        if (found == devices.end()) {
            devices.push_back(device);
            onPage.push_back(device->selection->current());
            lanes.emplace_back();
        }
        const std::optional<std::uint8_t> page = jobs[j].plan->page;
        if (page && page != onPage[l]) lanes[l].push_back({{j, Step::kPage}});
        if (page) onPage[l] = page;
        std::vector<Step> reads;
        if (jobs[j].voutMode) reads.push_back({j, Step::kVoutMode});
        for (const std::size_t r : jobs[j].readings) reads.push_back({j, r});
        if (!reads.empty()) lanes[l].push_back(std::move(reads));
    }
    LaneGroups groups(lanes.size());
    std::vector<LaneState> state(lanes.size());
    std::vector<std::size_t> left(lanes.size(), 0);  // pairs to go
    for (std::size_t l = 0; l < lanes.size(); ++l) {
        for (const auto& group : lanes[l]) {
            std::array<unsigned, kSizes> counts{};
            for (const Step& step : group) {
                ++counts[sizeOf(step)];
                left[l] += kPairSizes[sizeOf(step)];
            }
            groups[l].push_back(counts);
        }
        if (!groups[l].empty()) state[l].left = groups[l].front();
    }
    std::vector<Step> order;
    for (;;) {
        std::vector<std::size_t> laneOrder;
        for (std::size_t l = 0; l < lanes.size(); ++l) {
            if (state[l].group < groups[l].size()) laneOrder.push_back(l);
        }
        if (laneOrder.empty()) break;
        std::stable_sort(laneOrder.begin(), laneOrder.end(),
                         [&](std::size_t a, std::size_t b) { return left[a] > left[b]; });
        FrameSearch search{groups, {}, {}, 0};
        std::vector<LaneState> trial = state;
        search.run(trial, kFramePairs, laneOrder);
        for (const auto& choice : search.best) {
            // Named, not bound: clang 14 lets no lambda capture a binding.
            const std::size_t l = choice.first, k = choice.second;
            auto& group = lanes[l][state[l].group];
            const auto step = std::find_if(group.begin(), group.end(),
                                           [&](const Step& s) { return sizeOf(s) == k; });
            order.push_back(*step);
            group.erase(step);
            --state[l].left[k];
            left[l] -= kPairSizes[k];
            advance(state[l], groups[l]);
        }
    }
    return order;
}

// The values of the jobs' reads in one bundle, in job order (VOUT_MODE, then
// the readings, of each job); none when the bundle failed (whether its PAGE
// writes arrived is then unknown).
std::optional<std::vector<std::uint32_t>> Telemetry::readJobs(Ravlon& server,
                                                              const std::vector<Member>& members,
                                                              const std::vector<Job>& jobs) {
    // Where each job's values start among the values in job order.
    std::vector<std::size_t> first(jobs.size(), 0);
    std::size_t slotCount = 0;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        first[j] = slotCount;
        slotCount += (jobs[j].voutMode ? 1 : 0) + jobs[j].readings.size();
    }
    const std::vector<Step> order = packJobs(members, jobs);
    // One slot per queued read, in queue order; every batched read may flush.
    std::vector<std::uint32_t> slots(slotCount, 0);
    std::vector<std::size_t> placeOf;  // the value index of each queued read
    std::int32_t next = 0;
    if (!server.getBundle()) server.setBundle(true);
    bool ok = server.getBundle();
    for (const Step& step : order) {
        const Job& job = jobs[step.job];
        Device& device = members[job.member].device();
        if (step.reading == Step::kPage) {
            ok &= device.selection->select(*job.plan->page);
            continue;
        }
        const bool vout = step.reading == Step::kVoutMode;
        std::size_t place = first[step.job] + (job.voutMode ? 1 : 0);
        if (vout) {
            place = first[step.job];
        } else {
            place += static_cast<std::size_t>(
                std::find(job.readings.begin(), job.readings.end(), step.reading) -
                job.readings.begin());
        }
        placeOf.push_back(place);
        ok &= server.get_DataBundle(vout ? ReadWriteByte : kindOf(step.reading),
                                    vout ? pmbus::kVoutMode : kReadings[step.reading].command,
                                    device.address, slots, next) != Failed;
    }
    Status last = Successful;
    server.setBundle(false, slots, next, last);
    if (ok && last == Successful && next == static_cast<std::int32_t>(slotCount)) {
        std::vector<std::uint32_t> values(slotCount, 0);
        for (std::size_t i = 0; i < placeOf.size(); ++i) values[placeOf[i]] = slots[i];
        return values;
    }
    for (const Member& member : members) {
        if (member.device().selection) member.device().selection->forget();
    }
    return std::nullopt;
}

// The status registers a sample's STATUS_WORD points at, except those the
// device refused on that page before.
std::vector<std::size_t> Telemetry::pointedDetails(const Device& device, const Sample& sample) {
    std::vector<std::size_t> details;
    const auto word = sample.raw[*readingOf(pmbus::kStatusWord)];
    if (!word) return details;
    for (const pmbus::StatusFlag& f : pmbus::statusRegister(pmbus::kStatusWord)->flags) {
        if ((*word & f.mask) == 0 || f.detail == 0) continue;
        const auto r = readingOf(f.detail);
        if (!r || has(details, *r) || device.refusedDetails.count({sample.page, f.detail}) != 0)
            continue;
        details.push_back(*r);
    }
    return details;
}

// The registers every sample's STATUS_WORD points at, in one bundle starting
// on the page each device is on; when that fails, one by one, and a register
// refused is not asked for again on that page. The others show clear unread.
void Telemetry::readPointedDetails(Ravlon& server, const std::vector<Member>& members,
                                   const std::vector<Job>& jobs, std::vector<Sample>& samples) {
    std::vector<Job> details;
    std::vector<std::size_t> of;  // the sample of each detail job
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        std::vector<std::size_t> pointed =
            pointedDetails(members[jobs[j].member].device(), samples[j]);
        if (pointed.empty()) continue;
        details.push_back({jobs[j].member, jobs[j].plan, false, std::move(pointed)});
        of.push_back(j);
    }
    if (details.empty()) return;
    // Each device's pages from the one it is on: one PAGE write fewer.
    std::vector<std::size_t> order(details.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto onCurrent = [&](std::size_t i) {
            const Device& d = members[details[i].member].device();
            return details[i].plan->page && d.selection->current() == details[i].plan->page;
        };
        return details[a].member < details[b].member ||
               (details[a].member == details[b].member && onCurrent(a) && !onCurrent(b));
    });
    std::vector<Job> sorted;
    std::vector<std::size_t> sortedOf;
    for (const std::size_t i : order) {
        sorted.push_back(details[i]);
        sortedOf.push_back(of[i]);
    }
    if (const auto slots = readJobs(server, members, sorted)) {
        std::size_t slot = 0;
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            for (const std::size_t r : sorted[i].readings)
                samples[sortedOf[i]].raw[r] = static_cast<std::uint16_t>((*slots)[slot++]);
        }
        return;
    }
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        Device& device = members[sorted[i].member].device();
        readDetailsAlone(server, device, sorted[i].plan->page, sorted[i].readings,
                         samples[sortedOf[i]]);
    }
}

void Telemetry::readDetailsAlone(Ravlon& server, Device& device, std::optional<std::uint8_t> page,
                                 const std::vector<std::size_t>& readings, Sample& sample) {
    if (page && !device.selection->select(*page)) {
        throw BusError(failed("telemetry: selecting " + where(device.address, page), Failed));
    }
    for (const std::size_t r : readings) {
        std::uint32_t value = 0;
        if (read(server, kindOf(r), kReadings[r].command, device.address, value))
            sample.raw[r] = static_cast<std::uint16_t>(value);
        else
            device.refusedDetails.insert({page, kReadings[r].command});
    }
}

std::optional<std::uint8_t> Telemetry::currentPage(std::uint8_t address) const {
    for (const Device& device : devices_) {
        if (device.address == address && device.selection) return device.selection->current();
    }
    return std::nullopt;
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
