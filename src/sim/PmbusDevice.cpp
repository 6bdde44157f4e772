// A simulated PMBus device: register definitions and the accessors through
// which code sets and inspects register contents. The bus side is in
// PmbusTransaction.cpp.
#include <algorithm>

#include "sim/DeviceStatus.h"
#include "sim/LockedField.h"
#include "sim/PmbusDeviceState.h"
#include "sim/PowerStage.h"
#include "sim/VoutFormat.h"

namespace Korvane::Ravlon {

using sim::getLocked;
using sim::Register;
using sim::RegisterPage;
using sim::setLocked;
namespace command = sim::command;

namespace sim {

// These codes are handled apart from the register map, so define() drops a Standard definition
// that uses one. VOUT_MODE is not among them: it is an ordinary Byte register, which voutMode()
// looks up like any other.
bool isReservedCommand(std::uint8_t code) {
    return code == command::kPage || code == command::kPagePlusWrite ||
           code == command::kPagePlusRead || code == command::kSmbalertMask ||
           code == command::kCoefficients || code == command::kExtendedPrefix ||
           code == command::kWidePrefix;
}

// Looks up without inserting, so asking for an undefined code leaves the page unchanged. The
// pointer refers to a std::map node and therefore stays valid while other registers are added.
Register* RegisterPage::find(CommandSpace space, std::uint16_t code) {
    const auto it = registers_.find(key(space, code));
    return it == registers_.end() ? nullptr : &it->second;
}

const Register* RegisterPage::find(CommandSpace space, std::uint16_t code) const {
    const auto it = registers_.find(key(space, code));
    return it == registers_.end() ? nullptr : &it->second;
}

// Creates a default Register when the key is new, but hands back an existing one with its old
// contents. A caller that wants a clean register must reset it, as PmbusDevice::define() does.
Register& RegisterPage::define(CommandSpace space, std::uint16_t code) {
    return registers_[key(space, code)];
}

// A VOUT_MODE defined as another kind than Byte counts as absent, because its value would not be a
// mode byte.
std::optional<std::uint8_t> RegisterPage::voutMode() const {
    const Register* reg = find(command::kVoutMode);
    if (!reg || reg->kind != RegisterKind::Byte) return std::nullopt;
    return static_cast<std::uint8_t>(reg->value);
}

const DirectCoefficients* RegisterPage::coefficientsOf(std::uint8_t command) const {
    const auto it = coefficients.find(command);
    return it == coefficients.end() ? nullptr : &it->second;
}

}  // namespace sim

// The process call used when a definition supplies no function. It reverses the first n bytes
// written, where n is the shorter of the two lengths: {1, 2, 3} into a two-byte answer gives {2,
// 1} and returns 2. Empty input returns 0 and leaves the answer untouched.
std::size_t reverseProcessCall(std::span<const std::uint8_t> written,
                               std::span<std::uint8_t> answer) {
    const std::size_t n = std::min(written.size(), answer.size());
    std::reverse_copy(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(n),
                      answer.begin());
    return n;
}

// Has a side effect: each call uses up one pending corruption, so call it once per PEC sent. With
// crc 0x3C the result is 0x3C, or 0xC3 when inverted; a corrupted one is 0x3D or 0xC2.
std::uint8_t PmbusDevice::State::outgoingPec(std::uint8_t crc) {
    std::uint8_t pec = invertedPec ? static_cast<std::uint8_t>(~crc) : crc;
    if (corruptPecs > 0) {
        --corruptPecs;
        pec ^= 0x01;  // never equal to the code nor to its complement
    }
    return pec;
}

// The page count is clamped to 1..255: 0 becomes 1 and 300 becomes 255. At least one page must
// exist because currentPage() falls back to page 0, and the highest index is 254 so that 0xFF can
// only mean every page.
PmbusDevice::PmbusDevice(std::uint8_t address, unsigned pages)
    : SmbusDevice(address), state_(std::make_unique<State>(std::max(1u, std::min(pages, 255u)))) {}

// Defined here, where State is a complete type, as the unique_ptr needs to destroy it.
PmbusDevice::~PmbusDevice() = default;

unsigned PmbusDevice::pageCount() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<unsigned>(state_->pages.size());
}

// Returns PAGE as it was set, which may be 0xFF; State::currentPage() is the form that can index
// the pages.
std::uint8_t PmbusDevice::page() const { return getLocked(*state_, &State::page); }

// Accepts an existing page or 0xFF and ignores other values, so PAGE keeps its last valid setting.
void PmbusDevice::setPage(std::uint8_t page) {
    std::lock_guard lock(state_->mutex);
    if (state_->validPage(page)) state_->page = page;
}

// --- Definitions -------------------------------------------------------------

namespace {

// Calls fn(page, index) for the page a definition names, or every page.
template <class Fn>
void forDefinedPages(PmbusDevice::State& s, int page, Fn&& fn) {
    // Expects the caller to hold the state's mutex. A page that does not exist calls nothing and
    // reports nothing.
    if (page == PmbusDevice::kAllPages) {
        for (unsigned p = 0; p < s.pages.size(); ++p) fn(s.pages[p], p);
    } else if (page >= 0 && static_cast<std::size_t>(page) < s.pages.size()) {
        fn(s.pages[static_cast<std::size_t>(page)], static_cast<unsigned>(page));
    }
}

}  // namespace

// Installs or replaces a register on the pages the definition names; the define shorthands all end
// here. Definitions it cannot accept are dropped without a report, so a caller that needs to know
// must ask has(). The checks before the lock look only at the definition, not at shared state.
void PmbusDevice::define(const RegisterDefinition& definition) {
    if (definition.space == CommandSpace::Standard &&
        (definition.code > 0xFF ||
         sim::isReservedCommand(static_cast<std::uint8_t>(definition.code)))) {
        return;
    }
    // Extended codes are one byte like Standard ones, but the reserved list does not apply to
    // them. Only Wide codes use all 16 bits.
    if (definition.space == CommandSpace::Extended && definition.code > 0xFF) return;
    std::lock_guard lock(state_->mutex);
    const bool standard = definition.space == CommandSpace::Standard;
    // Cuts a Wide code to its low byte, so it may be used only together with `standard`. Otherwise
    // Wide code 0x0178 would pass for STATUS_BYTE, 0x78.
    const auto code = static_cast<std::uint8_t>(definition.code);
    // Only a Standard word with a numeric format can vary: a Raw word gives no number to model,
    // and the `varying` list holds Standard commands only.
    const bool varies = standard && definition.kind == RegisterKind::Word &&
                        definition.format != ValueFormat::Raw && definition.reading.varies();
    const auto definePage = [&](RegisterPage& page, unsigned index) {
        Register& reg = page.define(definition.space, definition.code);
        // A redefinition starts from nothing: the old block, function, send count and reading
        // state must not survive into the new kind.
        reg = Register{};
        reg.kind = definition.kind;
        reg.access = definition.access;
        reg.format = definition.kind == RegisterKind::Word ? definition.format : ValueFormat::Raw;
        // Any code from 0x78 to 0x82 switches on status tracking for the page. Later definitions
        // do not switch it off again.
        if (standard && code >= command::kFirstStatus && code <= command::kLastStatus) {
            page.hasStatus = true;
        }
        // Removing the code first keeps it in the list at most once, and takes it off when a
        // varying reading is redefined as a fixed one. An Extended or Wide definition must skip
        // this, or it would remove a Standard reading that shares its low byte.
        auto& varying = page.varying;
        if (standard)
            varying.erase(std::remove(varying.begin(), varying.end(), code), varying.end());
        if (varies) {
            sim::startReading(reg, definition.reading, state_->noiseSeed, index, code);
            varying.push_back(code);
        }
        // A Byte keeps its low eight bits, so 0x1234 becomes 0x34. This comes after
        // startReading(), so the register begins with the definition's value.
        reg.value =
            definition.kind == RegisterKind::Byte ? (definition.value & 0xFF) : definition.value;
        // Reserving the full size now lets later assignments up to kMaxBlock reuse the storage.
        // Longer initial contents are cut to kMaxBlock here, whereas setBlock() refuses them.
        if (definition.kind == RegisterKind::Block) {
            reg.block.reserve(kMaxBlock);
            reg.block.assign(definition.bytes.begin(),
                             definition.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                            definition.bytes.size(), kMaxBlock)));
        }
        if (definition.kind == RegisterKind::ProcessCall) {
            reg.function =
                definition.function ? definition.function : ProcessCallFunction(reverseProcessCall);
        }
    };
    forDefinedPages(*state_, definition.page, definePage);
}

// This and the shorthands below only fill in a RegisterDefinition, so define()'s rules hold for
// them: a reserved command is dropped silently and an existing register is replaced.
void PmbusDevice::defineSendByte(std::uint8_t command, int page) {
    define({.code = command, .kind = RegisterKind::SendByte, .page = page});
}

void PmbusDevice::defineByte(std::uint8_t command, std::uint8_t value, Access access, int page) {
    define({.code = command,
            .kind = RegisterKind::Byte,
            .access = access,
            .page = page,
            .value = value});
}

void PmbusDevice::defineWord(std::uint8_t command, std::uint16_t value, Access access, int page) {
    define({.code = command,
            .kind = RegisterKind::Word,
            .access = access,
            .page = page,
            .value = value});
}

void PmbusDevice::defineBlock(std::uint8_t command, std::span<const std::uint8_t> bytes,
                              Access access, int page) {
    define({.code = command,
            .kind = RegisterKind::Block,
            .access = access,
            .page = page,
            .bytes = {bytes.begin(), bytes.end()}});
}

// Stores the characters as they are; no terminator is added.
void PmbusDevice::defineBlock(std::uint8_t command, std::string_view text, Access access,
                              int page) {
    define({.code = command,
            .kind = RegisterKind::Block,
            .access = access,
            .page = page,
            .bytes = {text.begin(), text.end()}});
}

void PmbusDevice::defineProcessCall(std::uint8_t command, ProcessCallFunction function, int page) {
    define({.code = command,
            .kind = RegisterKind::ProcessCall,
            .page = page,
            .function = std::move(function)});
}

// Extended registers made this way hold a Byte or a Word; another kind is ignored.
void PmbusDevice::defineExtended(std::uint8_t command, RegisterKind kind, std::uint16_t value,
                                 Access access, int page) {
    if (kind != RegisterKind::Byte && kind != RegisterKind::Word) return;
    define({.space = CommandSpace::Extended,
            .code = command,
            .kind = kind,
            .access = access,
            .page = page,
            .value = value});
}

// Read-only describes the bus side. setWideValue() can still change the register, as writeValue()
// does not look at the access.
void PmbusDevice::defineWide(std::uint16_t code, std::uint16_t value, int page) {
    define({.space = CommandSpace::Wide,
            .code = code,
            .kind = RegisterKind::Word,
            .access = Access::ReadOnly,
            .page = page,
            .value = value});
}

// Gives false for a page that does not exist, so the setters that create a register on demand can
// call it with an unchecked page.
bool PmbusDevice::has(std::uint16_t code, unsigned page, CommandSpace space) const {
    std::lock_guard lock(state_->mutex);
    return page < state_->pages.size() && state_->pages[page].find(space, code) != nullptr;
}

// --- Values ---------------------------------------------------------------------

namespace {

// The kinds whose contents live in Register::value; the others keep theirs in the block, the
// function or the send count.
bool isValueKind(RegisterKind kind) {
    return kind == RegisterKind::Byte || kind == RegisterKind::Word;
}

// One template serves const and mutable states, the pointer taking its constness from the state.
// The caller must hold the mutex for as long as it uses the pointer.
template <class StateT>
auto* findRegister(StateT& state, CommandSpace space, std::uint16_t code, unsigned page) {
    return page < state.pages.size() ? state.pages[page].find(space, code) : nullptr;
}

// Returns the stored value as it stands. Inspecting a varying reading this way neither advances it
// nor counts as a read.
std::optional<std::uint16_t> readValue(const PmbusDevice::State& state, CommandSpace space,
                                       std::uint16_t code, unsigned page) {
    std::lock_guard lock(state.mutex);
    const Register* reg = findRegister(state, space, code, page);
    if (!reg || !isValueKind(reg->kind)) return std::nullopt;
    return reg->value;
}

// Sets contents from the side, so the register's access is not checked and a read-only register
// can be changed. A Byte keeps the low eight bits: 0x1FF is stored as 0xFF.
bool writeValue(PmbusDevice::State& state, CommandSpace space, std::uint16_t code,
                std::uint16_t value, unsigned page) {
    std::lock_guard lock(state.mutex);
    Register* reg = findRegister(state, space, code, page);
    if (!reg || !isValueKind(reg->kind)) return false;
    reg->value = reg->kind == RegisterKind::Byte ? (value & 0xFF) : value;
    return true;
}

}  // namespace

std::optional<std::uint16_t> PmbusDevice::value(std::uint8_t command, unsigned page) const {
    // PAGE has no register, so it is answered from the device state whatever `page` says. The
    // parameter hides the method, hence `this->`. page() takes the mutex and releases it, which
    // must happen outside any other lock because the mutex is not recursive.
    if (command == command::kPage) return this->page();
    return readValue(*state_, CommandSpace::Standard, command, page);
}

// Has no special case for PAGE as value() has; setPage() changes that.
bool PmbusDevice::setValue(std::uint8_t command, std::uint16_t value, unsigned page) {
    return writeValue(*state_, CommandSpace::Standard, command, value, page);
}

std::optional<std::uint16_t> PmbusDevice::extendedValue(std::uint8_t command, unsigned page) const {
    return readValue(*state_, CommandSpace::Extended, command, page);
}

bool PmbusDevice::setExtendedValue(std::uint8_t command, std::uint16_t value, unsigned page) {
    return writeValue(*state_, CommandSpace::Extended, command, value, page);
}

std::optional<std::uint16_t> PmbusDevice::wideValue(std::uint16_t code, unsigned page) const {
    return readValue(*state_, CommandSpace::Wide, code, page);
}

bool PmbusDevice::setWideValue(std::uint16_t code, std::uint16_t value, unsigned page) {
    return writeValue(*state_, CommandSpace::Wide, code, value, page);
}

// Returns a copy made under the lock, so later writes do not affect the caller's bytes.
std::optional<std::vector<std::uint8_t>> PmbusDevice::block(std::uint8_t command,
                                                            unsigned page) const {
    std::lock_guard lock(state_->mutex);
    const Register* reg = findRegister(*state_, CommandSpace::Standard, command, page);
    if (!reg || reg->kind != RegisterKind::Block) return std::nullopt;
    return reg->block;
}

// Refuses contents longer than kMaxBlock as a whole and keeps the old ones, rather than cutting
// them short.
bool PmbusDevice::setBlock(std::uint8_t command, std::span<const std::uint8_t> bytes,
                           unsigned page) {
    std::lock_guard lock(state_->mutex);
    Register* reg = findRegister(*state_, CommandSpace::Standard, command, page);
    if (!reg || reg->kind != RegisterKind::Block || bytes.size() > kMaxBlock) return false;
    reg->block.assign(bytes.begin(), bytes.end());
    return true;
}

// Each byte value is a valid index into the 256 masks, so only the page needs a check. A result of
// 0 can mean a zero mask or a missing page.
std::uint8_t PmbusDevice::smbalertMask(std::uint8_t statusCommand, unsigned page) const {
    std::lock_guard lock(state_->mutex);
    return page < state_->pages.size() ? state_->pages[page].smbalertMasks[statusCommand] : 0;
}

void PmbusDevice::setSmbalertMask(std::uint8_t statusCommand, std::uint8_t mask, unsigned page) {
    std::lock_guard lock(state_->mutex);
    if (page < state_->pages.size()) state_->pages[page].smbalertMasks[statusCommand] = mask;
}

// Gives 0 for a missing register or another kind as well as for a command not yet sent. Redefining
// the command resets its count.
unsigned PmbusDevice::sendByteCount(std::uint8_t command, unsigned page) const {
    std::lock_guard lock(state_->mutex);
    const Register* reg = findRegister(*state_, CommandSpace::Standard, command, page);
    return reg && reg->kind == RegisterKind::SendByte ? reg->sendCount : 0;
}

unsigned PmbusDevice::writesApplied() const { return getLocked(*state_, &State::writesApplied); }

unsigned PmbusDevice::writesDiscarded() const {
    return getLocked(*state_, &State::writesDiscarded);
}

void PmbusDevice::setReceiveByteCommand(std::uint8_t command) {
    setLocked(*state_, &State::receiveByteCommand, command);
}

// --- Numeric helpers -----------------------------------------------------------

namespace {

// A reading that varies takes a value set from the side as its new base, so
// that its next read goes on from there.
bool setReadingBase(PmbusDevice::State& s, std::uint8_t command, double value, unsigned page) {
    // A register without a varying reading has no base to move, which counts as success; the
    // callers have already stored the value by then.
    std::lock_guard lock(s.mutex);
    Register* reg = findRegister(s, CommandSpace::Standard, command, page);
    if (reg && reg->reading) reg->reading->model.base = value;
    return true;
}

}  // namespace

// Gives nullopt when the page has no VOUT_MODE, or when its mode is reserved or not linear. It
// locks through value(), so it must not be called with the mutex held.
std::optional<int> PmbusDevice::voutExponent(unsigned page) const {
    const auto mode = value(command::kVoutMode, page);
    if (!mode || sim::reservedVoutMode(static_cast<std::uint8_t>(*mode)) ||
        sim::voutModeOf(static_cast<std::uint8_t>(*mode)) != sim::VoutMode::Linear) {
        return std::nullopt;
    }
    return sim::linearExponentOf(static_cast<std::uint8_t>(*mode));
}

void PmbusDevice::setVoutMode(std::uint8_t mode, int page) {
    defineByte(command::kVoutMode, mode, Access::ReadOnly, page);
}

// Decodes by the page's VOUT_MODE whatever format the register was defined with. It is not limited
// to linear mode as linear16() is, but still gives nullopt where decodeIn() cannot decode.
std::optional<double> PmbusDevice::voutValue(std::uint8_t command, unsigned page) const {
    std::lock_guard lock(state_->mutex);
    if (page >= state_->pages.size()) return std::nullopt;
    const RegisterPage& p = state_->pages[page];
    const Register* reg = p.find(command);
    if (!reg || reg->kind != RegisterKind::Word) return std::nullopt;
    return sim::decodeIn(p, command, ValueFormat::Vout, reg->value);
}

// Coefficients are kept apart from the registers, so they may be set before the command is defined
// and they survive its redefinition.
void PmbusDevice::defineCoefficients(std::uint8_t command, DirectCoefficients coefficients,
                                     int page) {
    std::lock_guard lock(state_->mutex);
    forDefinedPages(*state_, page,
                    [&](RegisterPage& p, unsigned) { p.coefficients[command] = coefficients; });
}

std::optional<DirectCoefficients> PmbusDevice::coefficients(std::uint8_t command,
                                                            unsigned page) const {
    std::lock_guard lock(state_->mutex);
    if (page >= state_->pages.size()) return std::nullopt;
    const DirectCoefficients* c = state_->pages[page].coefficientsOf(command);
    return c ? std::optional<DirectCoefficients>(*c) : std::nullopt;
}

// --- Readings ---------------------------------------------------------------------

void PmbusDevice::setNoiseSeed(std::uint64_t seed) {
    std::lock_guard lock(state_->mutex);
    // The stored seed serves readings defined later; the loop restarts the generators of those
    // that already exist, so both follow the new seed.
    state_->noiseSeed = seed;
    for (unsigned p = 0; p < state_->pages.size(); ++p) {
        for (const std::uint8_t code : state_->pages[p].varying) {
            if (Register* reg = state_->pages[p].find(code))
                sim::reseedReading(*reg, seed, p, code);
        }
    }
}

// An empty function brings back the default clock, the time since the device was created.
void PmbusDevice::setClock(std::function<std::chrono::milliseconds()> elapsed) {
    std::lock_guard lock(state_->mutex);
    state_->clock = std::move(elapsed);
}

unsigned PmbusDevice::readCount(std::uint8_t command, unsigned page) const {
    std::lock_guard lock(state_->mutex);
    const Register* reg = findRegister(*state_, CommandSpace::Standard, command, page);
    return reg && reg->reading ? reg->reading->reads : 0;
}

void PmbusDevice::setVoutExponent(int exponent, int page) {
    // Packs the exponent as five-bit two's complement with the mode bits at zero, which is linear
    // mode: -9 becomes 0x17. The exponent must lie in -16..15, since 16 would wrap to 0x10, which
    // means -16.
    const auto mode = static_cast<std::uint8_t>(static_cast<unsigned>(exponent) & 0x1F);
    defineByte(command::kVoutMode, mode, Access::ReadOnly, page);
}

bool PmbusDevice::setLinear16(std::uint8_t command, double value, unsigned page, Access access) {
    const auto exponent = voutExponent(page);
    if (!exponent) return false;
    const std::uint16_t word = encodeLinear16(value, *exponent);
    if (!has(command, page)) defineWord(command, word, access, static_cast<int>(page));
    // The base moves only if the word was stored, and it takes the unrounded value. Each call in
    // this method locks for itself, so the steps are not one atomic change.
    return setValue(command, word, page) && setReadingBase(*state_, command, value, page);
}

std::optional<double> PmbusDevice::linear16(std::uint8_t command, unsigned page) const {
    const auto exponent = voutExponent(page);
    const auto word = value(command, page);
    if (!exponent || !word) return std::nullopt;
    // The result carries the encoding's rounding: 0x0266 at exponent -9 gives 1.19921875, not the
    // 1.2 that was set.
    return decodeLinear16(*word, *exponent);
}

// LINEAR11 carries its exponent in the word, so no VOUT_MODE is needed: 12.0 becomes mantissa 768
// at exponent -6, the word 0xD300. For a page that does not exist, nothing is defined and
// setValue() makes the result false.
bool PmbusDevice::setLinear11(std::uint8_t command, double value, int page, Access access) {
    const std::uint16_t word = encodeLinear11(value);
    const auto setOn = [&](unsigned p) {
        if (!has(command, p)) defineWord(command, word, access, static_cast<int>(p));
        return setValue(command, word, p) && setReadingBase(*state_, command, value, p);
    };
    if (page != kAllPages) return setOn(static_cast<unsigned>(page));
    bool ok = true;
    // setOn() stands before `&& ok` so that a failure on one page does not keep the later pages
    // from being set.
    for (unsigned p = 0; p < pageCount(); ++p) ok = setOn(p) && ok;
    return ok;
}

// Decodes the word as LINEAR11 without looking at the register's format, so the caller must know
// that the command uses it.
std::optional<double> PmbusDevice::linear11(std::uint8_t command, unsigned page) const {
    const auto word = value(command, page);
    if (!word) return std::nullopt;
    return decodeLinear11(*word);
}

// --- Options and faults ----------------------------------------------------------

void PmbusDevice::setInvertedPec(bool inverted) {
    // Applies in both directions: outgoingPec() complements the code it sends, and pecMatches()
    // expects a complemented one.
    setLocked(*state_, &State::invertedPec, inverted);
}

bool PmbusDevice::invertedPec() const { return getLocked(*state_, &State::invertedPec); }

// Replaces the number still pending instead of adding to it, so 0 cancels the corruption.
void PmbusDevice::corruptNextPecs(unsigned count) {
    setLocked(*state_, &State::corruptPecs, count);
}

// --- Power stage -------------------------------------------------------------------

void PmbusDevice::setPowerStage(const PowerStageDefinition& stage, NvmStorage storage) {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    // Switching off must clear each page's stage too, since outputOn() looks at the page and not
    // at the device-wide definition. The registers and the earlier storage are left alone, and the
    // `storage` argument is not used.
    if (!stage.enabled) {
        s.stage.reset();
        for (RegisterPage& page : s.pages) page.stage.reset();
        return;
    }
    // The definition and the storage go in before setUpStage(), which is given only the state. It
    // runs with the mutex held.
    s.stage = stage;
    s.storage = std::move(storage);
    sim::setUpStage(s);
}

bool PmbusDevice::powerStage() const {
    std::lock_guard lock(state_->mutex);
    return state_->stage.has_value();
}

bool PmbusDevice::outputOn(unsigned page) const {
    std::lock_guard lock(state_->mutex);
    if (page >= state_->pages.size()) return false;
    const auto& stage = state_->pages[page].stage;
    // A page without a stage counts as on, so a device with no power stage reports its existing
    // pages as on. A page that does not exist is reported as off.
    return !stage || stage->on;
}

// The device has one alert state for all pages: a single page with its flag set is enough.
bool PmbusDevice::alertPending() const {
    std::lock_guard lock(state_->mutex);
    return std::any_of(state_->pages.begin(), state_->pages.end(),
                       [](const RegisterPage& p) { return p.alert; });
}

// Clears the alert flags only; the status registers keep their bits.
void PmbusDevice::alertAnswered() {
    std::lock_guard lock(state_->mutex);
    for (RegisterPage& p : state_->pages) p.alert = false;
}

void PmbusDevice::setAnswering(bool answering) { setLocked(*state_, &State::answering, answering); }

bool PmbusDevice::answering() const { return getLocked(*state_, &State::answering); }

}  // namespace Korvane::Ravlon
