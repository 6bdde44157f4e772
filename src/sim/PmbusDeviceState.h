// Internal state of a simulated PMBus device: its per-page register file and
// the transaction in progress on the bus.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "ravlon/Simulator.h"

namespace Korvane::Ravlon::sim {

// PMBus command codes the device model implements itself or reads for its
// status rules.
namespace command {
inline constexpr std::uint8_t kPage = 0x00;
inline constexpr std::uint8_t kOperation = 0x01;
inline constexpr std::uint8_t kOnOffConfig = 0x02;
inline constexpr std::uint8_t kClearFaults = 0x03;
inline constexpr std::uint8_t kWriteProtect = 0x10;
inline constexpr std::uint8_t kStoreUserAll = 0x15;
inline constexpr std::uint8_t kRestoreUserAll = 0x16;
inline constexpr std::uint8_t kPagePlusWrite = 0x05;
inline constexpr std::uint8_t kPagePlusRead = 0x06;
inline constexpr std::uint8_t kQuery = 0x1A;
inline constexpr std::uint8_t kSmbalertMask = 0x1B;
inline constexpr std::uint8_t kVoutMode = 0x20;
inline constexpr std::uint8_t kVoutCommand = 0x21;
inline constexpr std::uint8_t kVoutMax = 0x24;
inline constexpr std::uint8_t kVoutMarginHigh = 0x25;
inline constexpr std::uint8_t kVoutMarginLow = 0x26;
inline constexpr std::uint8_t kVoutTransitionRate = 0x27;
inline constexpr std::uint8_t kVoutMin = 0x2B;
inline constexpr std::uint8_t kCoefficients = 0x30;
inline constexpr std::uint8_t kTonDelay = 0x60;
inline constexpr std::uint8_t kTonRise = 0x61;
inline constexpr std::uint8_t kToffDelay = 0x64;
inline constexpr std::uint8_t kToffFall = 0x65;
inline constexpr std::uint8_t kExtendedPrefix = 0xFE;
inline constexpr std::uint8_t kWidePrefix = 0xD0;
inline constexpr std::uint8_t kFirstStatus = 0x78;  // STATUS_BYTE
inline constexpr std::uint8_t kStatusWord = 0x79;
inline constexpr std::uint8_t kStatusCml = 0x7E;
inline constexpr std::uint8_t kLastStatus = 0x82;  // STATUS_FANS_3_4
inline constexpr std::uint8_t kAllPages = 0xFF;    // PAGE value: every page
// The readings and STATUS_ registers that the status rules tie together.
inline constexpr std::uint8_t kReadVin = 0x88;
inline constexpr std::uint8_t kReadIin = 0x89;
inline constexpr std::uint8_t kReadVout = 0x8B;
inline constexpr std::uint8_t kReadIout = 0x8C;
inline constexpr std::uint8_t kReadTemperature1 = 0x8D;
inline constexpr std::uint8_t kReadPout = 0x96;
inline constexpr std::uint8_t kReadPin = 0x97;
inline constexpr std::uint8_t kStatusVout = 0x7A;
inline constexpr std::uint8_t kStatusIout = 0x7B;
inline constexpr std::uint8_t kStatusInput = 0x7C;
inline constexpr std::uint8_t kStatusTemperature = 0x7D;
inline constexpr std::uint8_t kStatusOther = 0x7F;
inline constexpr std::uint8_t kStatusMfrSpecific = 0x80;
inline constexpr std::uint8_t kStatusFans12 = 0x81;
inline constexpr std::uint8_t kStatusFans34 = 0x82;
}  // namespace command

// True for the Standard-space codes that the model owns (and a board may not
// define as registers).
bool isReservedCommand(std::uint8_t code);

// A reading's state between reads: how often it was read, its last noise
// sample and its noise generator.
struct ReadingState {
    ReadingModel model;
    unsigned reads = 0;
    double noise = 0;
    std::uint64_t generator = 0;
};

struct Register {
    RegisterKind kind = RegisterKind::Byte;
    Access access = Access::ReadWrite;
    std::uint16_t value = 0;
    std::vector<std::uint8_t> block;  // capacity kMaxBlock: writes never allocate
    ProcessCallFunction function;
    unsigned sendCount = 0;
    ValueFormat format = ValueFormat::Raw;
    std::optional<ReadingState> reading;  // set when the reading varies
};

// The output of one page of a power stage: the ramp it is on (from `from`
// at `start` to `to` over `duration`), and whether a fault response holds it
// off.
struct OutputStage {
    double from = 0;
    double to = 0;
    std::chrono::milliseconds start{0};
    std::chrono::milliseconds duration{0};
    bool on = false;
    bool latched = false;       // shut down by a fault response
    std::uint8_t response = 0;  // the response that did
    unsigned retriesLeft = 0;
    bool retrying = false;  // restarted by a retry, not yet seen clear
    std::chrono::milliseconds retryAt{0};
    PowerStagePage model;
    std::optional<double> ambient;  // READ_TEMPERATURE_1's first base
    std::vector<ScheduledStep> steps;

    double levelAt(std::chrono::milliseconds now) const;
    bool settled(std::chrono::milliseconds now) const { return now >= start + duration; }
};

// A register's contents in the user store (blocks with room for 255 bytes,
// so that a store allocates nothing).
struct StoredValue {
    std::uint16_t value = 0;
    std::vector<std::uint8_t> block;
};

// Registers of one page, keyed by space and code.
class RegisterPage {
public:
    // Calls fn(space, code, Register&) for every register.
    template <class Fn>
    void forEach(Fn&& fn) {
        for (auto& [key, reg] : registers_) {
            fn(static_cast<CommandSpace>(key >> 16), static_cast<std::uint16_t>(key & 0xFFFF), reg);
        }
    }

    Register* find(CommandSpace space, std::uint16_t code);
    const Register* find(CommandSpace space, std::uint16_t code) const;
    Register& define(CommandSpace space, std::uint16_t code);
    // Standard-space lookups.
    Register* find(std::uint8_t code) { return find(CommandSpace::Standard, code); }
    const Register* find(std::uint8_t code) const { return find(CommandSpace::Standard, code); }
    // The page's VOUT_MODE byte, and a command's DIRECT coefficients.
    std::optional<std::uint8_t> voutMode() const;
    const DirectCoefficients* coefficientsOf(std::uint8_t command) const;

    std::array<std::uint8_t, 256> smbalertMasks{};
    std::map<std::uint8_t, DirectCoefficients> coefficients;
    bool hasStatus = false;  // a STATUS_ register is defined: its bits follow the readings
    std::vector<std::uint8_t> varying;  // commands of the readings that vary
    std::optional<OutputStage> stage;   // a power stage's output on this page
    bool alert = false;                 // pulls SMBALERT#

private:
    static std::uint32_t key(CommandSpace space, std::uint16_t code) {
        return (static_cast<std::uint32_t>(space) << 16) | code;
    }
    std::map<std::uint32_t, Register> registers_;
};

// Bytes a write phase may carry: command, count, up to 255 data bytes, and
// the prefix or page-plus header bytes in front of them.
inline constexpr std::size_t kMaxWriteBytes = 2 + 2 + PmbusDevice::kMaxBlock;
// Complete writes to one device that wait for the STOP of a group command; a
// device refuses the last byte of a write beyond them.
inline constexpr std::size_t kMaxPendingWrites = 4;

struct WriteBuffer {
    std::array<std::uint8_t, kMaxWriteBytes> bytes{};
    std::size_t length = 0;
};

enum class Phase : std::uint8_t { Idle, Writing, Reading };

// The transaction this device takes part in, from its START to the STOP.
struct Transaction {
    Phase phase = Phase::Idle;
    std::uint8_t crc = 0;      // PEC over every byte of the transaction so far
    WriteBuffer write;         // the current write phase
    std::size_t expected = 0;  // bytes the write phase needs; 0 while unknown
    bool pecReceived = false;
    bool rejected = false;  // a byte was not acknowledged: discard the write
    std::array<std::uint8_t, 1 + PmbusDevice::kMaxBlock> response{};
    std::size_t responseLength = 0;
    std::size_t readIndex = 0;
    // Complete writes waiting for the STOP (group command).
    std::array<WriteBuffer, kMaxPendingWrites> pending{};
    std::size_t pendingCount = 0;
};

}  // namespace Korvane::Ravlon::sim

namespace Korvane::Ravlon {

struct PmbusDevice::State {
    explicit State(unsigned pageCount) : pages(pageCount) {}

    mutable std::mutex mutex;
    std::vector<sim::RegisterPage> pages;
    std::uint8_t page = 0;
    std::uint8_t receiveByteCommand = sim::command::kFirstStatus;
    bool invertedPec = false;
    unsigned corruptPecs = 0;
    bool answering = true;
    unsigned writesApplied = 0;
    unsigned writesDiscarded = 0;
    std::uint64_t noiseSeed = 1;
    std::function<std::chrono::milliseconds()> clock;  // empty: time since creation
    std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
    sim::Transaction tx;
    // A power stage's device-wide parts: its definition, the user store and
    // the end of the busy time after a store.
    std::optional<PowerStageDefinition> stage;
    NvmStorage storage;
    std::vector<std::map<std::uint8_t, sim::StoredValue>> userStore;  // per page
    std::chrono::milliseconds busyUntil{0};

    // The page that commands without an explicit page address; PAGE 0xFF
    // reads as page 0.
    unsigned currentPage() const { return page < pages.size() ? page : 0; }
    bool validPage(std::uint8_t p) const {
        return p < pages.size() || p == sim::command::kAllPages;
    }
    // Calls fn(RegisterPage&) for page p, or every page when p is 0xFF.
    template <class Fn>
    void forPages(std::uint8_t p, Fn&& fn) {
        if (p == sim::command::kAllPages) {
            for (auto& each : pages) fn(each);
        } else if (p < pages.size()) {
            fn(pages[p]);
        }
    }
    std::uint8_t outgoingPec(std::uint8_t crc);
    std::chrono::milliseconds elapsed() const {
        if (clock) return clock();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - created);
    }
    bool pecMatches(std::uint8_t received) const {
        return received == static_cast<std::uint8_t>(invertedPec ? ~tx.crc : tx.crc);
    }
};

}  // namespace Korvane::Ravlon
