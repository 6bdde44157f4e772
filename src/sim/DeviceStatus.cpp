// Readings that vary as they are read, STATUS_ bits that follow them against
// their limits, and STATUS_CML flags. Both sets of status rules are tables:
// which reading is compared with which limit, and which STATUS_ register
// shows in which bits of STATUS_BYTE and STATUS_WORD.
#include "sim/DeviceStatus.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "sim/PowerStage.h"
#include "sim/VoutFormat.h"

namespace Korvane::Ravlon::sim {

namespace {

// A warning or fault: the reading beyond its limit (above when `over`, else
// below) latches `bit` in the STATUS_ register.
struct LimitRule {
    std::uint8_t reading;
    std::uint8_t limit;
    bool over;
    std::uint8_t status;
    std::uint8_t bit;
};

constexpr LimitRule kLimitRules[] = {
    {command::kReadVout, 0x40, true, command::kStatusVout, 0x80},                 // VOUT_OV_FAULT
    {command::kReadVout, 0x42, true, command::kStatusVout, 0x40},                 // VOUT_OV_WARNING
    {command::kReadVout, 0x43, false, command::kStatusVout, 0x20},                // VOUT_UV_WARNING
    {command::kReadVout, 0x44, false, command::kStatusVout, 0x10},                // VOUT_UV_FAULT
    {command::kReadIout, 0x46, true, command::kStatusIout, 0x80},                 // IOUT_OC_FAULT
    {command::kReadIout, 0x4A, true, command::kStatusIout, 0x20},                 // IOUT_OC_WARNING
    {command::kReadPout, 0x68, true, command::kStatusIout, 0x02},                 // POUT_OP_FAULT
    {command::kReadPout, 0x6A, true, command::kStatusIout, 0x01},                 // POUT_OP_WARNING
    {command::kReadVin, 0x55, true, command::kStatusInput, 0x80},                 // VIN_OV_FAULT
    {command::kReadVin, 0x57, true, command::kStatusInput, 0x40},                 // VIN_OV_WARNING
    {command::kReadVin, 0x58, false, command::kStatusInput, 0x20},                // VIN_UV_WARNING
    {command::kReadVin, 0x59, false, command::kStatusInput, 0x10},                // VIN_UV_FAULT
    {command::kReadIin, 0x5B, true, command::kStatusInput, 0x04},                 // IIN_OC_FAULT
    {command::kReadIin, 0x5D, true, command::kStatusInput, 0x02},                 // IIN_OC_WARNING
    {command::kReadPin, 0x6B, true, command::kStatusInput, 0x01},                 // PIN_OP_WARNING
    {command::kReadTemperature1, 0x4F, true, command::kStatusTemperature, 0x80},  // OT_FAULT
    {command::kReadTemperature1, 0x51, true, command::kStatusTemperature, 0x40},  // OT_WARNING
    {command::kReadTemperature1, 0x52, false, command::kStatusTemperature, 0x20},  // UT_WARNING
    {command::kReadTemperature1, 0x53, false, command::kStatusTemperature, 0x10},  // UT_FAULT
};

// Bits of a STATUS_ register (`mask`) that show in STATUS_WORD (`word`; its
// low byte is STATUS_BYTE). Bit 0 of STATUS_BYTE, NONE_OF_THE_ABOVE, stands
// for every flag that bits 7..1 do not name.
struct SummaryRule {
    std::uint8_t status;
    std::uint8_t mask;
    std::uint16_t word;
};

constexpr SummaryRule kSummaryRules[] = {
    {command::kStatusVout, 0x80, 0x8020},  // VOUT; VOUT_OV_FAULT
    {command::kStatusVout, 0x7F, 0x8001},  // VOUT; none of the above
    {command::kStatusIout, 0x80, 0x4010},  // IOUT/POUT; IOUT_OC_FAULT
    {command::kStatusIout, 0x7F, 0x4001},
    {command::kStatusInput, 0x10, 0x2008},  // INPUT; VIN_UV_FAULT
    {command::kStatusInput, 0xEF, 0x2001},
    {command::kStatusTemperature, 0xFF, 0x0004},  // TEMPERATURE
    {command::kStatusCml, 0xFF, 0x0002},          // CML
    {command::kStatusOther, 0xFF, 0x0201},        // OTHER
    {command::kStatusMfrSpecific, 0xFF, 0x1001},  // MFR_SPECIFIC
    {command::kStatusFans12, 0xFF, 0x0401},       // FANS
    {command::kStatusFans34, 0xFF, 0x0401},
};

// The page's register of that code when it is of that kind.
template <class Page>
auto* registerOf(Page& page, std::uint8_t code, RegisterKind kind) {
    auto* reg = page.find(code);
    return reg && reg->kind == kind ? reg : nullptr;
}

// SplitMix64: a small generator whose sequence is fixed by its seed.
std::uint64_t nextRandom(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double uniformNoise(ReadingState& r) {
    const double unit = static_cast<double>(nextRandom(r.generator) >> 11) * 0x1.0p-53;
    return r.model.noise * (2.0 * unit - 1.0);
}

bool faultActive(const ReadingState& r, std::chrono::milliseconds now) {
    const auto& fault = r.model.fault;
    return fault && ((fault->afterReads && r.reads > *fault->afterReads) ||
                     (fault->at && now >= *fault->at));
}

double valueOf(const ReadingState& r, std::chrono::milliseconds now) {
    const double level =
        faultActive(r, now) ? r.model.fault->value : r.model.base + r.model.drift * r.reads;
    return level + r.noise;
}

// The status rules; then the power stage's fault responses, whose outcome
// (OFF) the summary shows at once.
void updateStatus(const PmbusDevice::State& s, RegisterPage& page, std::chrono::milliseconds now) {
    LiveConditions live;
    for (const LimitRule& rule : kLimitRules) {
        if (!limitChecked(page, rule.reading, rule.over, now)) continue;
        Register* status = registerOf(page, rule.status, RegisterKind::Byte);
        const Register* reading = registerOf(page, rule.reading, RegisterKind::Word);
        const Register* limit = registerOf(page, rule.limit, RegisterKind::Word);
        if (!status || !reading || !limit) continue;
        const ValueFormat format =
            rule.reading == command::kReadVout ? ValueFormat::Vout : ValueFormat::Linear11;
        const auto value = decodeIn(page, rule.reading, format, reading->value);
        const auto bound = decodeIn(page, rule.limit, format, limit->value);
        if (value && bound && (rule.over ? *value > *bound : *value < *bound)) {
            status->value |= rule.bit;
            live.set(rule.status, rule.bit);
        }
    }
    stageAfterStatus(page, live, now);
    std::uint16_t summary = stageSummary(s, page, now);
    for (const SummaryRule& rule : kSummaryRules) {
        const Register* status = registerOf(page, rule.status, RegisterKind::Byte);
        if (status && (status->value & rule.mask)) summary |= rule.word;
    }
    // The stage's state bits show as they are now; the others latch.
    const std::uint16_t keep = s.stage ? static_cast<std::uint16_t>(~kStageStateBits) : 0xFFFF;
    if (summary == 0 && !s.stage) return;
    if (Register* byte = registerOf(page, command::kFirstStatus, RegisterKind::Byte)) {
        byte->value = static_cast<std::uint16_t>(((byte->value & keep) | summary) & 0xFF);
    }
    if (Register* word = registerOf(page, command::kStatusWord, RegisterKind::Word)) {
        word->value = static_cast<std::uint16_t>((word->value & keep) | summary);
    }
}

// The STATUS_ registers whose new bits pull SMBALERT#, unless masked.
constexpr std::uint8_t kAlertingStatus[] = {
    command::kStatusVout,        command::kStatusIout,   command::kStatusInput,
    command::kStatusTemperature, command::kStatusCml,    command::kStatusOther,
    command::kStatusMfrSpecific, command::kStatusFans12, command::kStatusFans34};

using StatusSnapshot = std::array<std::uint8_t, std::size(kAlertingStatus)>;

StatusSnapshot snapshot(const RegisterPage& page) {
    StatusSnapshot values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Register* reg = registerOf(page, kAlertingStatus[i], RegisterKind::Byte);
        values[i] = reg ? static_cast<std::uint8_t>(reg->value) : 0;
    }
    return values;
}

void alertOnNewBits(RegisterPage& page, const StatusSnapshot& before) {
    const StatusSnapshot after = snapshot(page);
    for (std::size_t i = 0; i < after.size(); ++i) {
        const auto fresh = static_cast<std::uint8_t>(after[i] & ~before[i]);
        if (fresh & ~page.smbalertMasks[kAlertingStatus[i]]) page.alert = true;
    }
}

std::uint64_t seedOf(std::uint64_t seed, unsigned page, std::uint8_t command) {
    std::uint64_t state = seed ^ (static_cast<std::uint64_t>(page) << 8 | command);
    return nextRandom(state);
}

}  // namespace

void flagCml(RegisterPage& page, std::uint8_t bit) {
    Register* cml = registerOf(page, command::kStatusCml, RegisterKind::Byte);
    if (!cml) return;
    if ((bit & ~cml->value) & ~page.smbalertMasks[command::kStatusCml]) page.alert = true;
    cml->value |= bit;
}

void startReading(Register& reg, const ReadingModel& model, std::uint64_t seed, unsigned page,
                  std::uint8_t command) {
    reg.reading = ReadingState{.model = model};
    reseedReading(reg, seed, page, command);
}

void reseedReading(Register& reg, std::uint64_t seed, unsigned page, std::uint8_t command) {
    if (reg.reading) reg.reading->generator = seedOf(seed, page, command);
}

void beforeRead(const PmbusDevice::State& s, RegisterPage& page,
                std::optional<std::uint8_t> command) {
    std::optional<std::chrono::milliseconds> now;
    const auto clock = [&] {
        if (!now) now = s.elapsed();
        return *now;
    };
    const StatusSnapshot before = snapshot(page);
    if (page.stage) stageBeforeSampling(page, clock());
    for (const std::uint8_t code : page.varying) {
        Register* reg = page.find(code);
        if (!reg || !reg->reading) continue;
        ReadingState& r = *reg->reading;
        const bool sampled = command == code;
        // A power stage moves its readings' bases: they follow at every read.
        if (!sampled && !(r.model.fault && r.model.fault->at) && !page.stage) continue;
        if (sampled) {
            ++r.reads;
            r.noise = uniformNoise(r);
        }
        if (const auto word = encodeIn(page, code, reg->format, valueOf(r, clock())))
            reg->value = *word;
    }
    stageAfterSampling(page);
    if (page.hasStatus || page.stage) updateStatus(s, page, clock());
    alertOnNewBits(page, before);
}

std::optional<double> decodeIn(const RegisterPage& page, std::uint8_t command, ValueFormat format,
                               std::uint16_t word) {
    switch (format) {
        case ValueFormat::Linear11: return decodeLinear11(word);
        case ValueFormat::Vout: {
            const auto mode = page.voutMode();
            if (!mode) return std::nullopt;
            return decodeVout(word, *mode, page.coefficientsOf(command));
        }
        case ValueFormat::Raw: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> encodeIn(const RegisterPage& page, std::uint8_t command,
                                      ValueFormat format, double value) {
    switch (format) {
        case ValueFormat::Linear11: return encodeLinear11(value);
        case ValueFormat::Vout: {
            const auto mode = page.voutMode();
            if (!mode) return std::nullopt;
            return encodeVoutSaturating(value, *mode, page.coefficientsOf(command));
        }
        case ValueFormat::Raw: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace Korvane::Ravlon::sim
