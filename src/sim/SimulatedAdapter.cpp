// The simulated adapter: construction, the devices on its bus, its own
// functions, fault settings, transcript and exchange log.
#include <algorithm>

#include "sim/LockedField.h"
#include "sim/SimulatedAdapterState.h"

namespace Korvane::Ravlon {

using sim::getLocked;
using sim::setLocked;

namespace {

// 66 passes through unchanged; any other value, such as 0, 64 or 67, becomes the default instead
// of being rejected.
std::uint32_t validReportLength(std::uint32_t length) {
    // A HID report carries the report id and the 64-byte frame, plus at most
    // one spare byte.
    return length == 66 ? 66 : SimulatedAdapter::kDefaultReportLength;
}

}  // namespace

SimulatedAdapter::SimulatedAdapter(AdapterPresence presence, std::uint32_t hidReportLength)
    : state_(std::make_unique<State>(presence, validReportLength(hidReportLength))) {}

SimulatedAdapter::SimulatedAdapter(const SimulatedBoard& board, AdapterPresence presence,
                                   std::uint32_t hidReportLength)
    : SimulatedAdapter(presence, hidReportLength) {
    // The delegated constructor has finished by now, so state_ exists for attach() to lock, and
    // the destructor still runs if loading throws. The board gets the default fileNvmStorage(); to
    // use another, construct without a board, then call setNvmStorage() and loadBoard() in that
    // order.
    loadBoard(board);
}

// Defined here, where State is a complete type, because destroying state_ has to delete it.
SimulatedAdapter::~SimulatedAdapter() = default;

// --- Presence and reports -------------------------------------------------------

void SimulatedAdapter::setPresence(AdapterPresence presence) {
    setLocked(*state_, &State::presence, presence);
}

AdapterPresence SimulatedAdapter::presence() const { return getLocked(*state_, &State::presence); }

void SimulatedAdapter::setHidReportLength(std::uint32_t length) {
    std::lock_guard lock(state_->mutex);
    // hidReportLength() returns the filtered value, which can differ from the argument.
    state_->reportLength = validReportLength(length);
}

std::uint32_t SimulatedAdapter::hidReportLength() const {
    return getLocked(*state_, &State::reportLength);
}

void SimulatedAdapter::setUnplugged(bool unplugged) {
    std::lock_guard lock(state_->mutex);
    // hidPresent() and legacyPresent() turn false while this is set, but presence keeps its value,
    // so plugging back in brings up the same interfaces.
    state_->unplugged = unplugged;
    // Without power the adapter lets go of the bus; it comes back idle.
    if (unplugged) state_->bus.release();
}

std::size_t SimulatedAdapter::openHandles() const {
    std::lock_guard lock(state_->mutex);
    std::size_t n = 0;
    // Opens are counted per pipe: HidRead opened twice and LegacyWrite once give 3.
    for (const unsigned count : state_->openCounts) n += count;
    return n;
}

// --- Devices ---------------------------------------------------------------------

void SimulatedAdapter::attach(std::shared_ptr<SmbusDevice> device) {
    if (!device) return;
    std::lock_guard lock(state_->mutex);
    // std::move is only a cast here, so address() still reads a valid pointer before the
    // assignment takes it over. A device already at that address is replaced.
    state_->bus.slot(device->address()) = std::move(device);
}

bool SimulatedAdapter::detach(std::uint8_t address) {
    std::lock_guard lock(state_->mutex);
    auto& slot = state_->bus.slot(address);
    // Must be read before the reset. The result is false when the slot was empty; callers that
    // still hold the device's shared_ptr keep it alive.
    const bool had = slot != nullptr;
    slot.reset();
    return had;
}

std::shared_ptr<SmbusDevice> SimulatedAdapter::device(std::uint8_t address) const {
    std::lock_guard lock(state_->mutex);
    return state_->bus.slot(address);
}

std::shared_ptr<PmbusDevice> SimulatedAdapter::pmbusDevice(std::uint8_t address) const {
    // Null when the slot is empty or holds another kind of SmbusDevice. device() does the locking,
    // so the mutex must not be taken here as well.
    return std::dynamic_pointer_cast<PmbusDevice>(device(address));
}

std::shared_ptr<PmbusDevice> SimulatedAdapter::addPmbusDevice(std::uint8_t address,
                                                              unsigned pages) {
    auto device = std::make_shared<PmbusDevice>(address, pages);
    attach(device);
    return device;
}

void SimulatedAdapter::setNvmStorage(NvmStorage storage) {
    std::lock_guard lock(state_->mutex);
    // loadBoard() reads this while it sets up power stages, so a change reaches boards loaded
    // afterwards, not devices already configured.
    state_->nvmStorage = std::move(storage);
}

NvmStorage SimulatedAdapter::nvmStorage() const {
    std::lock_guard lock(state_->mutex);
    return state_->nvmStorage;
}

// The mutex is not held here because nvmStorage() and attach() each lock it, and std::mutex is not
// recursive. Devices attached earlier stay on the bus unless a definition has the same address; of
// two definitions sharing an address, the later one stays.
void SimulatedAdapter::loadBoard(const SimulatedBoard& board) {
    for (const DeviceDefinition& definition : board.devices) {
        auto device = std::make_shared<PmbusDevice>(definition.address, definition.pages);
        device->setNoiseSeed(definition.seed);
        for (const CoefficientDefinition& c : definition.coefficients) {
            device->defineCoefficients(c.command, c.coefficients, c.page);
        }
        for (const RegisterDefinition& reg : definition.registers) device->define(reg);
        device->setInvertedPec(definition.invertedPec);
        device->setReceiveByteCommand(definition.receiveByteCommand);
        if (definition.powerStage.enabled)
            device->setPowerStage(definition.powerStage, nvmStorage());
        // Attached last, so the bus never reaches a device that is only partly configured.
        attach(std::move(device));
    }
}

// --- Adapter functions ----------------------------------------------------------

void SimulatedAdapter::setFirmwareVersion(std::uint8_t version) {
    setLocked(*state_, &State::firmware, version);
}

std::uint8_t SimulatedAdapter::firmwareVersion() const {
    return getLocked(*state_, &State::firmware);
}

void SimulatedAdapter::setParallelPort(std::uint16_t value) {
    setLocked(*state_, &State::parallel, value);
}

std::uint16_t SimulatedAdapter::parallelPort() const {
    return getLocked(*state_, &State::parallel);
}

// --- Faults -------------------------------------------------------------------------

void SimulatedAdapter::setStaleAnswers(unsigned stale) {
    // Outbox puts stale answers first, then busy reports, then the real answer: 2 stale and 3 busy
    // make reports() return 6.
    setLocked(*state_, &State::staleAnswers, stale);
}

void SimulatedAdapter::setBusyAnswers(unsigned busy) {
    setLocked(*state_, &State::busyAnswers, busy);
}

void SimulatedAdapter::dropNextAnswers(unsigned count) {
    // Sets the count rather than adding to it, so a second call replaces what is left of the
    // first.
    setLocked(*state_, &State::dropAnswers, count);
}

void SimulatedAdapter::shortenNextWrites(unsigned count) {
    setLocked(*state_, &State::shortWrites, count);
}

void SimulatedAdapter::shortenNextReads(unsigned count) {
    setLocked(*state_, &State::shortReads, count);
}

void SimulatedAdapter::setLegacyPieces(std::vector<unsigned> sizes) {
    std::lock_guard lock(state_->mutex);
    state_->pieces = std::move(sizes);
    // Restarts with the new list under the same lock, so an index into the old list is never
    // applied to the new one.
    state_->pieceIndex = 0;
}

void SimulatedAdapter::setFrameDelay(std::chrono::microseconds delay) {
    setLocked(*state_, &State::frameDelay, delay);
}

void SimulatedAdapter::clearFaults() {
    // One lock covers all the resets, so no other thread sees half of them. Presence, firmware
    // version, parallel port and logs stay as they are. The outboxes are not touched either: an
    // answer already pending keeps its stale and busy counts.
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    s.staleAnswers = s.busyAnswers = s.dropAnswers = s.shortWrites = s.shortReads = 0;
    s.pieces.clear();
    s.pieceIndex = 0;
    s.frameDelay = std::chrono::microseconds{0};
    // Plugs the adapter back in; setUnplugged() already released the bus when it was pulled.
    s.unplugged = false;
}

// --- Bus state, transcript and exchange log ---------------------------------------

bool SimulatedAdapter::busHeld() const {
    std::lock_guard lock(state_->mutex);
    return state_->bus.held();
}

void SimulatedAdapter::enableTranscript(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->bus.transcript().enable(on);
}

std::string SimulatedAdapter::transcript() const {
    std::lock_guard lock(state_->mutex);
    return state_->bus.transcript().text();
}

void SimulatedAdapter::clearTranscript() {
    std::lock_guard lock(state_->mutex);
    state_->bus.transcript().clear();
}

// Switching the log off keeps the records gathered so far; clearExchangeLog() removes them.
void SimulatedAdapter::enableExchangeLog(bool on) { setLocked(*state_, &State::logOn, on); }

std::vector<ExchangeRecord> SimulatedAdapter::exchangeLog() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy made under the lock, so the caller can walk it while new exchanges are
    // logged.
    return state_->log;
}

void SimulatedAdapter::clearExchangeLog() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

void SimulatedAdapter::setExchangeObserver(std::function<void(const ExchangeRecord&)> observer) {
    std::lock_guard lock(state_->mutex);
    state_->observer = std::move(observer);
}

std::uint64_t SimulatedAdapter::framesExecuted() const {
    // Neither clearFaults() nor clearExchangeLog() resets this count, so compare two readings to
    // measure a span.
    return getLocked(*state_, &State::frames);
}

}  // namespace Korvane::Ravlon
