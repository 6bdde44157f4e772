#include "DeviceFacts.h"

#include <algorithm>
#include <array>

#include "DeviceAccess.h"
#include "Errors.h"
#include "PageSelection.h"
#include "RegisterTarget.h"
#include "TelemetryReadings.h"
#include "Values.h"

namespace Korvane::Ravlon::serve {

namespace {

using S = pmbus::Severity;

const std::vector<LimitDefinition> kLimits{
    {0x8B, 0x40, S::Fault, true},     // VOUT_OV_FAULT_LIMIT
    {0x8B, 0x42, S::Warning, true},   // VOUT_OV_WARN_LIMIT
    {0x8B, 0x43, S::Warning, false},  // VOUT_UV_WARN_LIMIT
    {0x8B, 0x44, S::Fault, false},    // VOUT_UV_FAULT_LIMIT
    {0x8C, 0x46, S::Fault, true},     // IOUT_OC_FAULT_LIMIT
    {0x8C, 0x4A, S::Warning, true},   // IOUT_OC_WARN_LIMIT
    {0x8D, 0x4F, S::Fault, true},     // OT_FAULT_LIMIT
    {0x8D, 0x51, S::Warning, true},   // OT_WARN_LIMIT
    {0x8D, 0x52, S::Warning, false},  // UT_WARN_LIMIT
    {0x8D, 0x53, S::Fault, false},    // UT_FAULT_LIMIT
    {0x88, 0x55, S::Fault, true},     // VIN_OV_FAULT_LIMIT
    {0x88, 0x57, S::Warning, true},   // VIN_OV_WARN_LIMIT
    {0x88, 0x58, S::Warning, false},  // VIN_UV_WARN_LIMIT
    {0x88, 0x59, S::Fault, false},    // VIN_UV_FAULT_LIMIT
    {0x89, 0x5B, S::Fault, true},     // IIN_OC_FAULT_LIMIT
    {0x89, 0x5D, S::Warning, true},   // IIN_OC_WARN_LIMIT
    {0x96, 0x68, S::Fault, true},     // POUT_OP_FAULT_LIMIT
    {0x96, 0x6A, S::Warning, true},   // POUT_OP_WARN_LIMIT
    {0x97, 0x6B, S::Warning, true},   // PIN_OP_WARN_LIMIT
};

bool readWord(Ravlon& server, std::uint8_t address, std::uint8_t command, std::uint32_t& word) {
    const BusProtocol kind = cli::checkedKind(server, ReadWriteWord);
    if (server.get_Data(kind, command, address, word) != Successful) return false;
    word &= 0xFFFFu;
    return true;
}

bool statusClear(Ravlon& server, std::uint8_t address) {
    std::uint32_t value = 0;
    if (readWord(server, address, pmbus::kStatusWord, value)) return value == 0;
    return server.get_Data(cli::checkedKind(server, ReadWriteByte), pmbus::kStatusByte, address,
                           value) == Successful &&
           (value & 0xFFu) == 0;
}

std::optional<double> limitValue(std::uint16_t word, const pmbus::Command& command,
                                 std::optional<std::uint8_t> voutMode,
                                 const std::optional<pmbus::Coefficients>& coefficients) {
    if (command.format == pmbus::DataFormat::Linear11) return pmbus::decodeLinear11(word);
    if (command.format != pmbus::DataFormat::Vout || !voutMode) return std::nullopt;
    return cli::ValueCodec(*voutMode, cli::ValueOptions{}, false, coefficients).real(word);
}

bool wanted(const std::optional<std::vector<std::uint8_t>>& only, std::uint8_t command) {
    if (!only) return true;
    for (const std::uint8_t c : *only) {
        if (c == command) return true;
    }
    return false;
}

// A limit the device answered with `word`: kept with its value where the
// word decodes.
void addLimit(LimitReading& limits, const LimitDefinition& d, std::uint32_t word,
              std::optional<std::uint8_t> voutMode,
              const std::optional<pmbus::Coefficients>& coefficients) {
    limits.answered.push_back(d.command);
    const auto value = limitValue(static_cast<std::uint16_t>(word & 0xFFFFu),
                                  *pmbus::commandByCode(d.command), voutMode, coefficients);
    if (value) limits.values.push_back({&d, *value});
}

// The identity texts the dashboard shows, each a block read of its own.
struct IdentityText {
    std::uint8_t code;
    std::optional<std::string> cli::DeviceIdentity::*field;
};
constexpr std::array<IdentityText, 4> kTexts{{{pmbus::kMfrId, &cli::DeviceIdentity::mfrId},
                                              {pmbus::kMfrModel, &cli::DeviceIdentity::model},
                                              {pmbus::kMfrRevision, &cli::DeviceIdentity::revision},
                                              {pmbus::kMfrSerial, &cli::DeviceIdentity::serial}}};

// Whether the page reads the reading a limit bounds.
bool readsOnPage(const cli::Sample& sample, std::uint8_t reading) {
    for (std::size_t r = 0; r < cli::kReadings.size(); ++r) {
        if (cli::kReadings[r].command == reading) return sample.raw[r].has_value();
    }
    return false;
}

std::vector<const LimitDefinition*> limitsOfPage(const cli::Sample& sample) {
    std::vector<const LimitDefinition*> found;
    for (const LimitDefinition& d : kLimits) {
        if (readsOnPage(sample, d.reading)) found.push_back(&d);
    }
    return found;
}

// Only the limits of the readings the page has.
LimitReading onlyOfPage(LimitReading limits, const cli::Sample& sample) {
    std::erase_if(limits.values,
                  [&](const LimitValue& v) { return !readsOnPage(sample, v.definition->reading); });
    return limits;
}

bool bundles(const Ravlon& server) { return server.getPecOption() == 0 && server.getHID(); }

// One transaction of a facts bundle: a PAGE write, a QUERY or a word read.
struct Step {
    enum class Kind : std::uint8_t { Page, Query, Word };
    Kind kind;
    std::uint8_t code;  // the page, or the command asked about or read
};

// The steps in one bundle, then PAGE put back where `selection` found it:
// the answers of the queries and reads in order; none when the bundle failed
// (where its PAGE writes left the device is then unknown).
std::optional<std::vector<std::uint32_t>> runBundle(Ravlon& server, std::uint8_t address,
                                                    cli::PageSelection& selection,
                                                    const std::vector<Step>& steps) {
    const auto answers = static_cast<std::size_t>(std::count_if(
        steps.begin(), steps.end(), [](const Step& s) { return s.kind != Step::Kind::Page; }));
    std::vector<std::uint32_t> slots(answers, 0);
    server.setBundle(true);
    std::int32_t next = 0;
    bool ok = server.getBundle();
    for (const Step& step : steps) {
        if (!ok) break;
        switch (step.kind) {
            case Step::Kind::Page: ok = selection.select(step.code); break;
            case Step::Kind::Query:
                ok = server.get_QueryBundle(step.code, address, slots, next) != Failed;
                break;
            case Step::Kind::Word:
                ok =
                    server.get_DataBundle(ReadWriteWord, step.code, address, slots, next) != Failed;
                break;
        }
    }
    if (ok) ok = selection.restore();
    Status last = Successful;
    server.setBundle(false, slots, next, last);
    if (!ok || last != Successful || next != static_cast<std::int32_t>(answers)) {
        selection.forget();
        return std::nullopt;
    }
    return slots;
}

// The pages of `samples`, the one the device is on first: one PAGE write fewer.
std::vector<const cli::Sample*> pageOrder(const std::vector<cli::Sample>& samples,
                                          std::optional<std::uint8_t> current) {
    std::vector<const cli::Sample*> order;
    for (const cli::Sample& s : samples) order.push_back(&s);
    const auto first = std::find_if(order.begin(), order.end(), [&](const cli::Sample* s) {
        return s->page && s->page == current;
    });
    if (first != order.end()) std::rotate(order.begin(), first, order.end());
    return order;
}

void addPage(std::vector<Step>& steps, const cli::Sample& sample) {
    if (sample.page) steps.push_back({Step::Kind::Page, *sample.page});
}

// The facts by QUERY; none where the device does not answer QUERY (or the
// bundle fails otherwise).
std::optional<DeviceFactsReading> queriedFacts(Ravlon& server, std::uint8_t address,
                                               const std::vector<cli::Sample>& samples,
                                               std::optional<std::uint8_t> current) {
    // The PAGE writes, the reads after them and PAGE put back as one unit.
    ExclusiveBus hold(server);
    const std::vector<const cli::Sample*> order = pageOrder(samples, current);
    cli::PageSelection selection(server, address, current);
    // What the device holds: the texts (on the first page), then each
    // page's limits.
    std::vector<Step> asked;
    for (const IdentityText& t : kTexts) asked.push_back({Step::Kind::Query, t.code});
    std::vector<std::vector<const LimitDefinition*>> candidates;
    for (const cli::Sample* s : order) {
        addPage(asked, *s);  // written only where the device is on another page
        candidates.push_back(limitsOfPage(*s));
        for (const LimitDefinition* d : candidates.back())
            asked.push_back({Step::Kind::Query, d->command});
    }
    const auto answers = runBundle(server, address, selection, asked);
    if (!answers) return std::nullopt;
    std::size_t at = 0;
    std::vector<const IdentityText*> texts;
    for (const IdentityText& t : kTexts) {
        if (pmbus::queryReadable((*answers)[at++])) texts.push_back(&t);
    }
    // The limits it holds, read in one bundle.
    std::vector<std::vector<const LimitDefinition*>> held(order.size());
    std::vector<Step> reads;
    for (std::size_t p = 0; p < order.size(); ++p) {
        for (const LimitDefinition* d : candidates[p]) {
            if (pmbus::queryReadable((*answers)[at++])) held[p].push_back(d);
        }
        if (held[p].empty()) continue;
        addPage(reads, *order[p]);
        for (const LimitDefinition* d : held[p]) reads.push_back({Step::Kind::Word, d->command});
    }
    DeviceFactsReading facts;
    const auto values =
        reads.empty() ? std::optional<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{})
                      : runBundle(server, address, selection, reads);
    at = 0;
    for (std::size_t p = 0; p < order.size(); ++p) {
        LimitReading& limits = facts.limits[order[p]->page];
        if (!values) {
            // Read one by one: a limit QUERY called readable and the device
            // refused after all is left out.
            std::vector<std::uint8_t> only;
            for (const LimitDefinition* d : held[p]) only.push_back(d->command);
            if (!only.empty())
                limits = rereadLimits(server, address, *order[p], selection.current(), only);
            continue;
        }
        for (const LimitDefinition* d : held[p])
            addLimit(limits, *d, (*values)[at++], order[p]->voutMode, order[p]->coefficients);
    }
    // PAGE is back where it was; the texts are the device's, on any page.
    cli::DeviceIdentity& id = facts.identity;
    id.address = address;
    cli::DeviceAccess device(server, address);
    for (const IdentityText* t : texts) id.*(t->field) = device.text(t->code);
    return facts;
}

}  // namespace

const std::vector<LimitDefinition>& limitDefinitions() { return kLimits; }

LimitReading readLimits(Ravlon& server, std::uint8_t address, std::optional<std::uint8_t> voutMode,
                        const std::optional<pmbus::Coefficients>& coefficients,
                        const std::optional<std::vector<std::uint8_t>>& only) {
    const bool clear = !only && statusClear(server, address);
    bool refused = false;
    LimitReading limits;
    for (const LimitDefinition& d : kLimits) {
        if (!wanted(only, d.command)) continue;
        std::uint32_t word = 0;
        if (!readWord(server, address, d.command, word)) {
            refused = true;
            continue;
        }
        addLimit(limits, d, word, voutMode, coefficients);
    }
    // The probe's refusals set STATUS_CML; a status clear before is left clear.
    if (clear && refused) {
        (void)server.put_Data(cli::checkedKind(server, SendByte), pmbus::kClearFaults, address, 0,
                              false, 0);
    }
    return limits;
}

DeviceFactsReading readDeviceFacts(Ravlon& server, std::uint8_t address,
                                   const std::vector<cli::Sample>& samples,
                                   std::optional<std::uint8_t> current) {
    if (bundles(server)) {
        if (auto queried = queriedFacts(server, address, samples, current)) {
            for (const cli::Sample& s : samples)
                queried->identity.pages.push_back({s.page, s.voutMode});
            return std::move(*queried);
        }
    }
    DeviceFactsReading facts;
    facts.identity = cli::identify(server, address, &samples);
    for (const cli::Sample& s : samples) {
        try {
            facts.limits[s.page] = probeLimits(server, address, s);
        } catch (const cli::BusError&) {
            // The page is out of reach for now: its limits stay unknown.
        }
    }
    return facts;
}

LimitReading probeLimits(Ravlon& server, std::uint8_t address, const cli::Sample& sample) {
    LimitReading limits;
    cli::onPage(server, address, sample.page, [&] {
        limits = onlyOfPage(
            readLimits(server, address, sample.voutMode, sample.coefficients, std::nullopt),
            sample);
    });
    return limits;
}

LimitReading rereadLimits(Ravlon& server, std::uint8_t address, const cli::Sample& sample,
                          std::optional<std::uint8_t> current,
                          const std::vector<std::uint8_t>& answered) {
    if (answered.empty()) return {};
    if (bundles(server)) {
        ExclusiveBus hold(server);
        cli::PageSelection selection(server, address, current);
        std::vector<Step> reads;
        if (sample.page) reads.push_back({Step::Kind::Page, *sample.page});
        std::vector<const LimitDefinition*> asked;
        for (const LimitDefinition& d : kLimits) {
            if (!wanted(answered, d.command)) continue;
            asked.push_back(&d);
            reads.push_back({Step::Kind::Word, d.command});
        }
        if (const auto values = runBundle(server, address, selection, reads)) {
            LimitReading limits;
            for (std::size_t i = 0; i < asked.size(); ++i)
                addLimit(limits, *asked[i], (*values)[i], sample.voutMode, sample.coefficients);
            return limits;
        }
    }
    LimitReading limits;
    cli::onPage(server, address, sample.page, [&] {
        limits = readLimits(server, address, sample.voutMode, sample.coefficients, answered);
    });
    return limits;
}

}  // namespace Korvane::Ravlon::serve
