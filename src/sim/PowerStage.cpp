// The power stage of a simulated PMBus device. The output of a page is a ramp
// between two levels; every write that can move it (OPERATION, ON_OFF_CONFIG,
// a set-point, CLEAR_FAULTS, a restore) sets the next ramp from the level of
// the moment, and every read samples the ramp on the device's clock. Which
// fault answers to which response command is a table.
#include "sim/PowerStage.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <span>
#include <sstream>

#include "ravlon/Pmbus.h"
#include "sim/DeviceStatus.h"

namespace Korvane::Ravlon::sim {

namespace {

using std::chrono::milliseconds;

// A 3-bit retry count cannot reach this value, so it marks an endless run. stageAfterStatus leaves
// it undecremented and the count never falls to 0.
constexpr unsigned kRetryForever = std::numeric_limits<unsigned>::max();
constexpr std::uint8_t kVoutMaxMinWarning = 0x08;  // STATUS_VOUT
constexpr std::uint16_t kOffSummary = 0x0840;      // POWER_GOOD# and OFF
constexpr std::uint16_t kBusySummary = 0x0080;     // BUSY

// A fault (its STATUS_ bit) and the command that says how the output answers it.
struct ResponseRule {
    std::uint8_t status;
    std::uint8_t bit;
    std::uint8_t response;
};

// The order decides which fault wins when several are live. The first rule that trips turns the
// stage off, and stageAfterStatus then skips the rest. Each response code appears once, so a
// stored response leads back to a single rule.
constexpr ResponseRule kResponseRules[] = {
    {command::kStatusVout, 0x80, 0x41},         // VOUT_OV_FAULT_RESPONSE
    {command::kStatusVout, 0x10, 0x45},         // VOUT_UV_FAULT_RESPONSE
    {command::kStatusIout, 0x80, 0x47},         // IOUT_OC_FAULT_RESPONSE
    {command::kStatusIout, 0x02, 0x69},         // POUT_OP_FAULT_RESPONSE
    {command::kStatusInput, 0x80, 0x56},        // VIN_OV_FAULT_RESPONSE
    {command::kStatusInput, 0x10, 0x5A},        // VIN_UV_FAULT_RESPONSE
    {command::kStatusInput, 0x04, 0x5C},        // IIN_OC_FAULT_RESPONSE
    {command::kStatusTemperature, 0x80, 0x50},  // OT_FAULT_RESPONSE
    {command::kStatusTemperature, 0x10, 0x54},  // UT_FAULT_RESPONSE
};

// Commands each WRITE_PROTECT level still allows, besides WRITE_PROTECT.
struct ProtectionLevel {
    std::uint8_t bit;
    std::array<std::uint8_t, 3> allowed;
    // Only the first count entries of allowed are meaningful. The zero padding would otherwise
    // match command code 0x00.
    std::size_t count;
};

// Strictest level first, because writeRefusal stops at the first bit it finds set. A WRITE_PROTECT
// of 0x60 is therefore judged by the 0x40 row and allows OPERATION alone.
constexpr ProtectionLevel kProtectionLevels[] = {
    {0x80, {}, 0},
    {0x40, {command::kOperation}, 1},
    {0x20, {command::kOperation, command::kOnOffConfig, command::kVoutCommand}, 3},
};

// Serves const and mutable pages alike. Gives null for a missing register and for one that is not
// a Word, so callers need a single test.
template <class Page>
auto* wordOf(Page& page, std::uint8_t code) {
    auto* reg = page.find(code);
    return reg && reg->kind == RegisterKind::Word ? reg : nullptr;
}

// The format of a command's word, from the PMBus command table.
ValueFormat formatOf(std::uint8_t code) {
    const pmbus::Command* c = pmbus::commandByCode(code);
    // A code the table does not know is treated as LINEAR11.
    return c && c->format == pmbus::DataFormat::Vout ? ValueFormat::Vout : ValueFormat::Linear11;
}

std::optional<double> valueOf(const RegisterPage& page, std::uint8_t code) {
    const Register* reg = wordOf(page, code);
    return reg ? decodeIn(page, code, formatOf(code), reg->value) : std::nullopt;
}

std::uint8_t byteOf(const RegisterPage& page, std::uint8_t code, std::uint8_t fallback) {
    const Register* reg = page.find(code);
    return reg && reg->kind == RegisterKind::Byte ? static_cast<std::uint8_t>(reg->value)
                                                  : fallback;
}

milliseconds millisOf(const RegisterPage& page, std::uint8_t code) {
    const auto v = valueOf(page, code);
    // A missing, non-finite, zero or negative time counts as no time at all.
    if (!v || !std::isfinite(*v) || *v <= 0) return milliseconds(0);
    // The cap of 1e6 ms keeps a huge decoded value within what llround and the time sums can hold.
    return milliseconds(std::llround(std::min(*v, 1e6)));
}

// A reading's value: its reading's base when it varies (the next sample
// goes on from there), else the register itself.
void setBase(RegisterPage& page, std::uint8_t code, double value) {
    Register* reg = wordOf(page, code);
    if (!reg) return;
    if (reg->reading)
        reg->reading->model.base = value;
    else if (const auto word = encodeIn(page, code, formatOf(code), value))
        reg->value = *word;
}

// A derived reading: the register is set, whatever its own model says.
void setDerived(RegisterPage& page, std::uint8_t code, double value) {
    Register* reg = wordOf(page, code);
    if (!reg) return;
    // A value that cannot be encoded leaves the previous word in place.
    if (const auto word = encodeIn(page, code, formatOf(code), value)) reg->value = *word;
}

// Decides from the registers alone; a fault latch is added by retarget. With ON_OFF_CONFIG 0x1A,
// bits 4 and 3 are set, so OPERATION 0x00 means off and 0x80 means on. With 0x16, bit 3 is clear
// and OPERATION has no say.
bool commandedOn(const RegisterPage& page) {
    const std::uint8_t operation = byteOf(page, command::kOperation, 0x80);
    const Register* config = page.find(command::kOnOffConfig);
    // Without an ON_OFF_CONFIG byte, bit 7 of OPERATION decides. A page without OPERATION either
    // counts as on, through the 0x80 fallback.
    if (!config || config->kind != RegisterKind::Byte) return (operation & 0x80) != 0;
    if (!(config->value & 0x10)) return true;  // powers up whenever input is present
    // The CONTROL pin (bit 2) is taken as asserted.
    return !(config->value & 0x08) || (operation & 0x80);
}

struct SetPoint {
    double volts = 0;
    // Set when VOUT_MAX or VOUT_MIN replaced the requested level; stageBeforeSampling turns it
    // into a STATUS_VOUT warning.
    bool clamped = false;
};

// VOUT_COMMAND or the margin OPERATION selects, within VOUT_MIN..VOUT_MAX.
std::optional<SetPoint> setPoint(const RegisterPage& page) {
    // Bits 5..4 of OPERATION pick the margin: 0x98 gives 1 (low), 0xA8 gives 2 (high), 0x80 gives
    // 0.
    const unsigned margin = (byteOf(page, command::kOperation, 0x80) >> 4) & 3;
    std::optional<double> volts;
    if (margin == 1) volts = valueOf(page, command::kVoutMarginLow);
    if (margin == 2) volts = valueOf(page, command::kVoutMarginHigh);
    // Also the fallback when the selected margin register is absent.
    if (!volts) volts = valueOf(page, command::kVoutCommand);
    if (!volts) return std::nullopt;
    SetPoint point{*volts, false};
    if (const auto max = valueOf(page, command::kVoutMax); max && point.volts > *max)
        point = {*max, true};
    // Checked after VOUT_MAX and against the level already limited, so VOUT_MIN prevails if the
    // two bounds cross.
    if (const auto min = valueOf(page, command::kVoutMin); min && point.volts < *min)
        point = {*min, true};
    return point;
}

// Starts the ramp to where the registers now put the output.
void retarget(RegisterPage& page, milliseconds now, bool fault) {
    // The page must have a stage; callers check this first.
    OutputStage& st = *page.stage;
    const bool on = commandedOn(page) && !st.latched;
    const auto point = setPoint(page);
    const double target = on && point ? point->volts : 0.0;
    // Nothing that matters has changed, so a ramp under way goes on. Setting it again would
    // restart its delay and slope on each unrelated write.
    if (on == st.on && target == st.to) return;
    // Must be read before start and duration change, since levelAt works from them. The new ramp
    // then begins where the output really is, even in the middle of the old one.
    const double level = st.levelAt(now);
    if (on && !st.on) {
        st.start = now + millisOf(page, command::kTonDelay);
        st.duration = millisOf(page, command::kTonRise);
    } else if (!on && st.on) {
        // A fault skips both the turn-off delay and the fall time, so the output drops at once.
        st.start = fault ? now : now + millisOf(page, command::kToffDelay);
        st.duration = fault ? milliseconds(0) : millisOf(page, command::kToffFall);
    } else {
        // The output stays on and only its level moves. From 1.0 V to 1.2 V at 0.1 V/ms takes 2
        // ms; without a positive rate the change is immediate.
        const auto rate = valueOf(page, command::kVoutTransitionRate);  // V/ms
        const double ms = rate && *rate > 0 ? std::abs(target - level) / *rate : 0.0;
        st.start = now;
        st.duration = milliseconds(std::llround(std::min(ms, 1e6)));
    }
    st.from = level;
    st.to = target;
    st.on = on;
}

// The user store's text: one register a line, "<page> <code> <hex bytes>".
std::string storeText(const PmbusDevice::State& s) {
    std::ostringstream text;
    // Page, code and bytes are all written in hex, and loadStoreText has to parse them the same
    // way.
    text << std::hex;
    for (std::size_t p = 0; p < s.userStore.size(); ++p) {
        for (const auto& [code, stored] : s.userStore[p]) {
            // Store keys are taken from existing registers in setUpStage, so this lookup finds
            // one.
            const Register* reg = s.pages[p].find(code);
            text << p << " " << unsigned{code};
            if (reg->kind == RegisterKind::Block) {
                for (const std::uint8_t b : stored.block) text << " " << unsigned{b};
            } else {
                // Low byte first: page 0, code 0x21, value 0x1A00 becomes "0 21 0 1a".
                text << " " << (stored.value & 0xFF);
                if (reg->kind == RegisterKind::Word) text << " " << (stored.value >> 8);
            }
            text << "\n";
        }
    }
    return text.str();
}

// Reads what storeText wrote; lines that name no stored register are skipped.
void loadStoreText(PmbusDevice::State& s, const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        words >> std::hex;
        unsigned page = 0, code = 0;
        // A line that does not parse, or names a page or code out of range, is passed over; its
        // register keeps the value the store already holds.
        if (!(words >> page >> code) || page >= s.userStore.size() || code > 0xFF) continue;
        const auto it = s.userStore[page].find(static_cast<std::uint8_t>(code));
        if (it == s.userStore[page].end()) continue;
        std::vector<unsigned> bytes;
        // Collects up to one byte more than kMaxBlock, so that an overlong block shows up in the
        // size test below instead of being cut to fit.
        for (unsigned b = 0; bytes.size() <= PmbusDevice::kMaxBlock && words >> b && b <= 0xFF;)
            bytes.push_back(b);
        const Register* reg = s.pages[page].find(it->first);
        if (reg->kind == RegisterKind::Block) {
            if (bytes.size() > PmbusDevice::kMaxBlock) continue;
            it->second.block.assign(bytes.begin(), bytes.end());
        } else if (bytes.size() == (reg->kind == RegisterKind::Word ? 2u : 1u)) {
            // The bytes "0 1a" give 0x1A00 again. A Word needs exactly two bytes and a Byte
            // exactly one, otherwise the entry stays as it was.
            it->second.value =
                static_cast<std::uint16_t>(bytes[0] | (bytes.size() == 2 ? bytes[1] << 8 : 0));
        }
    }
}

// Overwrites the values only; the set of stored codes was fixed by setUpStage.
void copyToStore(PmbusDevice::State& s) {
    for (std::size_t p = 0; p < s.userStore.size(); ++p) {
        for (auto& [code, stored] : s.userStore[p]) {
            const Register* reg = s.pages[p].find(code);
            stored.value = reg->value;
            stored.block.assign(reg->block.begin(), reg->block.end());
        }
    }
}

// Changes registers but not the ramps. The caller has to set up or retarget the stages afterwards,
// or the output would not follow the restored set-points.
void copyFromStore(PmbusDevice::State& s) {
    for (std::size_t p = 0; p < s.userStore.size(); ++p) {
        for (const auto& [code, stored] : s.userStore[p]) {
            Register* reg = s.pages[p].find(code);
            reg->value = stored.value;
            reg->block.assign(stored.block.begin(), stored.block.end());
        }
    }
}

}  // namespace

double OutputStage::levelAt(milliseconds now) const {
    if (settled(now)) return to;
    // Through the turn-on or turn-off delay the output holds its old level.
    if (now <= start) return from;
    // For a ramp from 0 V to 1.2 V that starts at 10 ms and lasts 4 ms, a sample at 11 ms has part
    // 0.25 and reads 0.3 V.
    const double part =
        static_cast<double>((now - start).count()) / static_cast<double>(duration.count());
    return from + (to - from) * part;
}

// Needs s.stage to be set. The order matters: the store is first filled from the defined
// registers, then overlaid with the saved text, then copied back, and only then are the stages
// derived from the registers.
void setUpStage(PmbusDevice::State& s) {
    const PowerStageDefinition& definition = *s.stage;
    s.userStore.assign(s.pages.size(), {});
    for (std::size_t p = 0; p < s.pages.size(); ++p) {
        s.pages[p].forEach([&](CommandSpace space, std::uint16_t code, Register& reg) {
            const bool value = reg.kind == RegisterKind::Byte || reg.kind == RegisterKind::Word ||
                               reg.kind == RegisterKind::Block;
            // The store holds standard read-write registers that carry a value. Send bytes and
            // process calls have none to keep, and read-only registers are not settings.
            if (space != CommandSpace::Standard || reg.access != Access::ReadWrite || !value)
                return;
            StoredValue& stored = s.userStore[p][static_cast<std::uint8_t>(code)];
            // Room for the largest block on both sides, so later copies between store and
            // registers need no new allocation.
            stored.block.reserve(PmbusDevice::kMaxBlock);
            reg.block.reserve(PmbusDevice::kMaxBlock);
        });
    }
    // Gives each entry its defined value, which remains if the saved text lacks it.
    copyToStore(s);
    if (!definition.nvmFile.empty() && s.storage.read) {
        if (const auto text = s.storage.read(definition.nvmFile)) {
            loadStoreText(s, *text);
            copyFromStore(s);  // the device powers up from its store
        }
    }
    for (std::size_t p = 0; p < s.pages.size(); ++p) {
        RegisterPage& page = s.pages[p];
        const auto point = setPoint(page);
        // A page without a set-point gets no stage, and the sampling and status functions below
        // leave it alone.
        if (!point) {
            page.stage.reset();
            continue;
        }
        OutputStage st;
        if (p < definition.pages.size()) st.model = definition.pages[p];
        for (const ScheduledStep& step : definition.steps) {
            if (step.page == static_cast<int>(p)) st.steps.push_back(step);
        }
        // Stable, so steps due at the same time keep their defined order; stageBeforeSampling
        // applies them in turn and the last one wins.
        std::stable_sort(
            st.steps.begin(), st.steps.end(),
            [](const ScheduledStep& a, const ScheduledStep& b) { return a.at < b.at; });
        // The starting temperature is kept apart from the reading. stageAfterSampling overwrites
        // the reading with ambient plus heating, and building on that result would make it climb
        // with each sample.
        if (const Register* temp = wordOf(page, command::kReadTemperature1)) {
            st.ambient = temp->reading ? std::optional(temp->reading->model.base)
                                       : decodeIn(page, command::kReadTemperature1,
                                                  ValueFormat::Linear11, temp->value);
        }
        // The device was powered before the board was loaded: the output is
        // at its level already.
        st.on = commandedOn(page);
        st.from = st.to = st.on ? point->volts : 0.0;
        page.stage = std::move(st);
    }
}

void stageBeforeSampling(RegisterPage& page, milliseconds now) {
    if (!page.stage) return;
    const OutputStage& st = *page.stage;
    // All due steps are applied again at each sample, in time order, so the latest one for a
    // command holds.
    for (const ScheduledStep& step : st.steps) {
        if (now >= step.at) setBase(page, step.command, step.value);
    }
    // Comes after the steps, so the ramp has the last word on READ_VOUT.
    setBase(page, command::kReadVout, st.levelAt(now));
    const auto point = setPoint(page);
    // Raised anew at each sample while the set-point is limited, so CLEAR_FAULTS alone does not
    // get rid of the warning.
    if (st.on && point && point->clamped) {
        if (Register* status = page.find(command::kStatusVout);
            status && status->kind == RegisterKind::Byte) {
            status->value |= kVoutMaxMinWarning;
        }
    }
}

void stageAfterSampling(RegisterPage& page) {
    if (!page.stage) return;
    const OutputStage& st = *page.stage;
    // Done before the power figures, so an output that is off also shows zero power.
    if (!st.on) setDerived(page, command::kReadIout, 0.0);
    // An output at rest reads no less than 0 V, whatever the noise.
    if (const auto level = valueOf(page, command::kReadVout); level && *level < 0) {
        setDerived(page, command::kReadVout, 0.0);
    }
    // Read back from the register, so the power matches the corrected and rounded values a host
    // sees.
    const auto vout = valueOf(page, command::kReadVout);
    const auto iout = valueOf(page, command::kReadIout);
    if (!vout || !iout) return;
    const double pout = std::max(0.0, *vout * *iout);
    setDerived(page, command::kReadPout, pout);
    // With 1.2 V and 10 A the output power is 12 W. An efficiency of 0.8 makes the input power 15
    // W, and a 12 V input then draws 1.25 A. An efficiency of 0 leaves the input readings alone.
    if (st.model.efficiency > 0) {
        const double pin = pout / st.model.efficiency;
        setDerived(page, command::kReadPin, pin);
        if (const auto vin = valueOf(page, command::kReadVin); vin && *vin > 0) {
            setDerived(page, command::kReadIin, pin / *vin);
        }
    }
    // With 25 degrees ambient and 0.5 degrees per watt, 12 W gives 31 degrees. For a varying
    // reading this sets the base, so it shows from the next sample on.
    if (st.model.celsiusPerWatt != 0 && st.ambient) {
        setBase(page, command::kReadTemperature1, *st.ambient + st.model.celsiusPerWatt * pout);
    }
}

bool limitChecked(const RegisterPage& page, std::uint8_t reading, bool over, milliseconds now) {
    // Low limits on READ_VOUT wait until the output is on and settled; otherwise each soft start
    // or turn-off would count as undervoltage. High limits and the other readings are checked at
    // all times.
    if (!page.stage || reading != command::kReadVout || over) return true;
    return page.stage->on && page.stage->settled(now);
}

std::uint16_t stageSummary(const PmbusDevice::State& s, const RegisterPage& page,
                           milliseconds now) {
    // Worked out from the present state each time, so these bits vanish by themselves once the
    // output is on or the store is done.
    std::uint16_t summary = 0;
    if (page.stage && !page.stage->on) summary |= kOffSummary;
    if (s.stage && now < s.busyUntil) summary |= kBusySummary;
    return summary;
}

// Runs in two parts: trip on a live fault, then restart a latched output when its time has come.
// It relies on being called repeatedly, since no timer drives the retries.
void stageAfterStatus(RegisterPage& page, const LiveConditions& live, milliseconds now) {
    if (!page.stage) return;
    OutputStage& st = *page.stage;
    bool tripped = false;
    for (const ResponseRule& rule : kResponseRules) {
        // Once a rule has tripped, retarget has set on to false, so later rules cannot replace the
        // recorded response.
        if (!st.on || !live.has(rule.status, rule.bit)) continue;
        const std::uint8_t response = byteOf(page, rule.response, 0);
        // Response 0x9A splits into mode 2, 3 retries and a delay code of 2, which is 30 ms. Mode
        // 0 lets the output run on through the fault.
        const unsigned mode = response >> 6;
        if (mode == 0) continue;
        const unsigned retries = (response >> 3) & 7;
        // Has to be set before retarget, which reads the latch to decide that the output goes off.
        st.latched = true;
        st.response = rule.response;
        // A restart that trips again uses up the retries; a new fault starts afresh.
        if (!st.retrying) st.retriesLeft = mode == 3 || retries == 7 ? kRetryForever : retries;
        st.retryAt = now + milliseconds(10 * ((response & 7) + 1));
        retarget(page, now, true);
        tripped = true;
    }
    // The output stayed on through a pass without a trip, so the restart worked and the next fault
    // gets its full number of retries.
    if (st.on && !tripped) st.retrying = false;
    // With no retries left the output stays latched until CLEAR_FAULTS or an OPERATION off
    // releases it.
    if (!st.latched || st.retriesLeft == 0 || now < st.retryAt) return;
    // Off while it lasts: the output comes back once the condition has gone.
    const auto rule =
        std::find_if(std::begin(kResponseRules), std::end(kResponseRules),
                     [&](const ResponseRule& r) { return r.response == st.response; });
    // Mode 3 ties the restart to the condition itself: the delay must have passed and the fault
    // must be gone.
    const bool whileItLasts = (byteOf(page, st.response, 0) >> 6) == 3;
    if (whileItLasts && rule != std::end(kResponseRules) && live.has(rule->status, rule->bit))
        return;
    if (st.retriesLeft != kRetryForever) --st.retriesLeft;
    // Cleared before retarget, which would otherwise still see the latch and leave the output off.
    st.latched = false;
    st.retrying = !whileItLasts;
    retarget(page, now, false);
}

std::optional<std::uint8_t> writeRefusal(const PmbusDevice::State& s, const RegisterPage& page,
                                         CommandSpace space, std::uint8_t code, milliseconds now) {
    // A busy device refuses even WRITE_PROTECT. The 0 means refused with no STATUS_CML bit to give
    // as the reason, whereas nullopt means the write may go ahead.
    if (s.stage && now < s.busyUntil) return std::uint8_t{0};
    const std::uint8_t protect = byteOf(page, command::kWriteProtect, 0);
    // WRITE_PROTECT stays writable at each level, so that protection can be lifted again.
    if (protect == 0 || (space == CommandSpace::Standard && code == command::kWriteProtect)) {
        return std::nullopt;
    }
    for (const ProtectionLevel& level : kProtectionLevels) {
        if (!(protect & level.bit)) continue;
        const auto allowed = std::span(level.allowed).first(level.count);
        // The lists hold standard codes only; an extended command with the same number is refused.
        const bool listed = space == CommandSpace::Standard &&
                            std::find(allowed.begin(), allowed.end(), code) != allowed.end();
        return listed ? std::nullopt : std::optional(kCmlUnsupportedCommand);
    }
    // A nonzero value with none of the three level bits set, such as 0x01, protects nothing.
    return std::nullopt;
}

// Expects the register to hold the new value already, as applyWrite arranges. It is called once
// for each page a write addresses.
void stageAfterWrite(PmbusDevice::State& s, RegisterPage& page, std::uint8_t code,
                     milliseconds now) {
    if (!s.stage) return;
    if (code == command::kStoreUserAll || code == command::kRestoreUserAll) {
        // Once for the device, whatever PAGE is: the store holds every page.
        if (&page != &s.pages[s.currentPage()]) return;
        if (code == command::kStoreUserAll) {
            copyToStore(s);
            // From now until this time writeRefusal turns writes away and stageSummary reports
            // BUSY.
            s.busyUntil = now + s.stage->storeBusy;
            if (!s.stage->nvmFile.empty() && s.storage.write)
                s.storage.write(s.stage->nvmFile, storeText(s));
        } else {
            copyFromStore(s);
            // The restore changed registers on all pages, so each ramp is set again. A latched
            // output stays off, since the latch is not touched here.
            for (RegisterPage& each : s.pages) {
                if (each.stage) retarget(each, now, false);
            }
        }
        return;
    }
    if (!page.stage) return;
    // Turning the output off through OPERATION releases a fault latch, so the next on command can
    // start it.
    const bool cycled =
        code == command::kOperation && !(byteOf(page, command::kOperation, 0) & 0x80);
    if (code == command::kClearFaults || cycled) {
        page.stage->latched = false;
        page.stage->retrying = false;
    }
    // Called for other commands too; retarget returns early when neither the on state nor the
    // target moved.
    retarget(page, now, false);
}

}  // namespace Korvane::Ravlon::sim

namespace Korvane::Ravlon {

// Binary mode on both sides keeps the text byte for byte the same, with no newline translation.
NvmStorage fileNvmStorage() {
    return {[](const std::string& path) -> std::optional<std::string> {
                std::ifstream in(path, std::ios::binary);
                // No file yet is not an error: setUpStage then keeps the defined values.
                if (!in) return std::nullopt;
                return std::string(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
            },
            [](const std::string& path, const std::string& text) {
                // Truncates, so nothing of a longer earlier store is left behind the new text.
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                out << text;
                // Flushed before the stream state is tested, so a failure to write out buffered
                // text is reported too.
                return static_cast<bool>(out.flush());
            }};
}

}  // namespace Korvane::Ravlon
