// The devices on the simulated bus: the interface every simulated device
// implements, and the PMBus device model with its register descriptions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ravlon/sim/Encodings.h"
#include "ravlon/sim/Export.h"
#include "ravlon/sim/Faults.h"

namespace Korvane::Ravlon {

// A device on the simulated bus, at an 8-bit address byte (bit 0 clear).
//
// The adapter drives the bus through these four calls. It calls start() on
// the addressed device only; stop() reaches every device on the bus, as a
// STOP condition does. Derive from it to simulate any SMBus device. The
// adapter calls a device only while it holds its own lock.
class RAVLON_SIM_API SmbusDevice {
public:
    explicit SmbusDevice(std::uint8_t address)
        : address_(static_cast<std::uint8_t>(address & 0xFE)) {}
    virtual ~SmbusDevice() = default;
    SmbusDevice(const SmbusDevice&) = delete;
    SmbusDevice& operator=(const SmbusDevice&) = delete;

    std::uint8_t address() const noexcept { return address_; }

    // START or repeated START followed by this device's address byte; `read`
    // is the address byte's bit 0. Returns true to acknowledge the address.
    virtual bool start(bool read) = 0;
    // A byte written by the host. Returns true to acknowledge it.
    virtual bool writeByte(std::uint8_t byte) = 0;
    // The device's next byte; `ack` tells whether the host acknowledges it
    // (true: more bytes follow).
    virtual std::uint8_t readByte(bool ack) = 0;
    // STOP condition on the bus (seen by every device, addressed or not).
    virtual void stop() = 0;
    // SMBALERT#: whether the device pulls it, and that it has sent its address
    // to the Alert Response Address (and so lets go of it).
    virtual bool alertPending() const { return false; }
    virtual void alertAnswered() {}

private:
    std::uint8_t address_;
};

enum class Access : std::uint8_t { ReadOnly, ReadWrite };

// Where a command code lives: the standard 8-bit space, the extended space
// behind prefix 0xFE, or the 16-bit register space behind prefix 0xD0.
enum class CommandSpace : std::uint8_t { Standard, Extended, Wide };

enum class RegisterKind : std::uint8_t {
    SendByte,     // command code alone (Send Byte); counts its calls
    Byte,         // one data byte
    Word,         // two data bytes, low byte first
    Block,        // count byte, then that many data bytes
    ProcessCall,  // block write-block read process call
};

// Answer of a block write-block read process call register: fills `answer`
// (room for 255 bytes) from the bytes written and returns how many it filled.
using ProcessCallFunction = std::function<std::size_t(std::span<const std::uint8_t> written,
                                                      std::span<std::uint8_t> answer)>;

// The answer used when none is given: the bytes written, in reverse order.
RAVLON_SIM_API std::size_t reverseProcessCall(std::span<const std::uint8_t> written,
                                              std::span<std::uint8_t> answer);

// How a Word register's value reads as a number: a raw word, LINEAR11, or
// the page's VOUT format (by VOUT_MODE: LINEAR16, DIRECT with the command's
// coefficients, IEEE half; in VID mode VOUT values are raw codes).
enum class ValueFormat : std::uint8_t { Raw, Linear11, Vout };

// One register of a device description.
struct RegisterDefinition {
    static constexpr int kAllPages = -1;

    CommandSpace space = CommandSpace::Standard;
    std::uint16_t code = 0;  // 8-bit code, 16-bit in the Wide space
    RegisterKind kind = RegisterKind::Byte;
    Access access = Access::ReadWrite;
    int page = kAllPages;                   // one page, or every page
    std::uint16_t value = 0;                // Byte and Word registers
    std::vector<std::uint8_t> bytes{};      // Block registers
    ProcessCallFunction function{};         // ProcessCall registers; empty: reverse
    ValueFormat format = ValueFormat::Raw;  // Word registers that hold a reading
    ReadingModel reading{};                 // its noise, drift and fault, when it varies
};

// The DIRECT coefficients of one command, as COEFFICIENTS reports them.
struct CoefficientDefinition {
    std::uint8_t command = 0;
    DirectCoefficients coefficients{};
    int page = RegisterDefinition::kAllPages;
};

// A reading's base value that changes at a time on the device's clock: a load
// step (READ_IOUT) or an input change (READ_VIN).
struct ScheduledStep {
    int page = 0;
    std::uint8_t command = 0;
    double value = 0;
    std::chrono::milliseconds at{0};
};

// Per page: the efficiency from which PIN and IIN follow POUT (0: they stay
// as defined), and the temperature rise per watt of POUT (0: none).
struct PowerStagePage {
    double efficiency = 0;
    double celsiusPerWatt = 0;
};

// The device behaves as a power stage (see PmbusDevice::setPowerStage).
struct PowerStageDefinition {
    bool enabled = false;
    std::string nvmFile;  // empty: the user store lives as long as the device
    std::chrono::milliseconds storeBusy{50};
    std::vector<PowerStagePage> pages;  // one per page when given
    std::vector<ScheduledStep> steps;
};

// Where a power stage keeps its user store between runs: `read` gives the
// file's text (nullopt: nothing stored yet), `write` replaces it (false: it
// could not be kept).
struct NvmStorage {
    std::function<std::optional<std::string>(const std::string& path)> read;
    std::function<bool(const std::string& path, const std::string& text)> write;
};

// The user store in files of the file system.
RAVLON_SIM_API NvmStorage fileNvmStorage();

// A simulated PMBus device.
//
// Bus behaviour:
// - PAGE 0x00 (byte, read-write) selects the page that the other commands
//   address; valid pages are 0..pages-1 and 0xFF (writes go to every page,
//   reads come from page 0). An invalid page byte is not acknowledged.
// - PAGE_PLUS_WRITE 0x05 [count][page][command][data...] writes one page's
//   register without changing PAGE; PAGE_PLUS_READ 0x06 [2][page][command],
//   then a repeated START and a read: [count][data...].
// - SMBALERT_MASK 0x1B: write [status command][mask]; read as a process call
//   that writes [1][status command] and reads back [1][mask]. Masks are kept
//   per page and status command.
// - Prefix 0xFE: [0xFE][command][data...] reaches the Extended space.
// - Prefix 0xD0: [0xD0][code] or [0xD0][code low][code high], then a read of
//   two bytes, reaches the Wide space (the one-byte form reads code 0x00nn).
//   The Wide space is read-only over the bus.
// - Send Byte: a SendByte register written with its command alone.
//   CLEAR_FAULTS 0x03, when defined, also clears the page's STATUS_ registers
//   (0x78..0x82).
// - Receive Byte: a read with no command answers the low byte of the
//   register chosen by setReceiveByteCommand (STATUS_BYTE 0x78 by default).
// - A command the device does not know, or data for a read-only register, is
//   not acknowledged. A read of a command that cannot be read NACKs the read
//   address byte.
// - Writes take effect at the STOP that ends the transaction, so several
//   devices written before one STOP (group command) all change at that STOP;
//   a write cut short, or one with a bad PEC, is discarded.
// - COEFFICIENTS 0x30, on a page given DIRECT coefficients: a block process
//   call that writes [2][command][0 write | 1 read] and reads back
//   [5][m low][m high][b low][b high][R]. A command with no coefficients,
//   a count other than 2 or a direction above 1 is not acknowledged.
// - Readings: a Word register with a ValueFormat and a ReadingModel that
//   varies takes its next value at each read of it (noise, drift, a fault
//   after N reads or at a time on the device's clock).
// - Status: before every read the readings are compared with their limits
//   (READ_VOUT with VOUT_OV/UV_FAULT/WARN_LIMIT in the VOUT format; READ_IOUT
//   with IOUT_OC_FAULT/WARN_LIMIT, READ_POUT with POUT_OP_FAULT/WARN_LIMIT,
//   READ_VIN with VIN_OV/UV_FAULT/WARN_LIMIT, READ_IIN with
//   IIN_OC_FAULT/WARN_LIMIT, READ_PIN with PIN_OP_WARN_LIMIT,
//   READ_TEMPERATURE_1 with OT/UT_FAULT/WARN_LIMIT, all LINEAR11). A reading
//   beyond a limit latches its bit in STATUS_VOUT, _IOUT, _INPUT or
//   _TEMPERATURE, where the page defines that register, and STATUS_BYTE and
//   STATUS_WORD gather them (VOUT_OV_FAULT, IOUT_OC_FAULT, VIN_UV_FAULT,
//   TEMPERATURE, CML, NONE_OF_THE_ABOVE; VOUT, IOUT, INPUT, MFR, FANS, OTHER
//   in the high byte). CLEAR_FAULTS clears them; a condition that lasts sets
//   its bits again at the next read.
// - STATUS_CML 0x7E, where the page defines it: a refused transaction sets
//   bit 7 for an unknown or unsupported command (a write to a read-only one,
//   a read of one that cannot be read), bit 6 for invalid data (a PAGE
//   beyond the pages, a bad page-plus count or page, a bad COEFFICIENTS
//   request) and bit 5 for a write whose PEC does not match.
// - PEC: a write that carries one byte more than its command needs is checked
//   as a PEC (CRC-8, polynomial 0x07, over the address byte and every byte
//   written); a bad one is not acknowledged and the write is discarded. A
//   byte more after that is not acknowledged either. A read that goes one
//   byte past the data gets the PEC over the whole transaction (both address
//   bytes included), and 0xFF after that.
// - WRITE_PROTECT 0x10, where defined: 0x80 refuses every write but to
//   WRITE_PROTECT, 0x40 allows OPERATION too, 0x20 also ON_OFF_CONFIG and
//   VOUT_COMMAND. A refused write is not acknowledged and sets STATUS_CML
//   bit 7 (PAGE stays writable).
// - SMBALERT#: a status bit newly set in STATUS_VOUT .. STATUS_FANS_3_4 or
//   STATUS_CML that the page's SMBALERT_MASK does not mask pulls it. A read
//   of the Alert Response Address (7-bit 0x0C) is answered by the alerting
//   device with the lowest address, with its address byte; that device then
//   lets go, so the next read finds the next one. CLEAR_FAULTS lets go too.
//
// Registers are kept per page. All members are thread-safe.
class RAVLON_SIM_API PmbusDevice : public SmbusDevice {
public:
    static constexpr int kAllPages = RegisterDefinition::kAllPages;
    static constexpr std::size_t kMaxBlock = 255;

    explicit PmbusDevice(std::uint8_t address, unsigned pages = 1);
    ~PmbusDevice() override;

    unsigned pageCount() const;
    std::uint8_t page() const;  // the PAGE register
    void setPage(std::uint8_t page);

    // --- Register definitions (replace an earlier one with the same code) --
    // The Standard-space codes the model implements itself (0x00, 0x05,
    // 0x06, 0x1B, 0xFE, 0xD0) cannot be defined; such definitions are ignored.
    void define(const RegisterDefinition& definition);
    void defineSendByte(std::uint8_t command, int page = kAllPages);
    void defineByte(std::uint8_t command, std::uint8_t value, Access access = Access::ReadWrite,
                    int page = kAllPages);
    void defineWord(std::uint8_t command, std::uint16_t value, Access access = Access::ReadWrite,
                    int page = kAllPages);
    void defineBlock(std::uint8_t command, std::span<const std::uint8_t> bytes,
                     Access access = Access::ReadOnly, int page = kAllPages);
    void defineBlock(std::uint8_t command, std::string_view text, Access access = Access::ReadOnly,
                     int page = kAllPages);
    void defineProcessCall(std::uint8_t command, ProcessCallFunction function = {},
                           int page = kAllPages);
    // Byte or Word register behind prefix 0xFE.
    void defineExtended(std::uint8_t command, RegisterKind kind, std::uint16_t value,
                        Access access = Access::ReadWrite, int page = kAllPages);
    // Word register behind prefix 0xD0.
    void defineWide(std::uint16_t code, std::uint16_t value, int page = kAllPages);

    bool has(std::uint16_t code, unsigned page = 0,
             CommandSpace space = CommandSpace::Standard) const;

    // --- Register values, per page; nullopt/false for an undefined register --
    std::optional<std::uint16_t> value(std::uint8_t command, unsigned page = 0) const;
    bool setValue(std::uint8_t command, std::uint16_t value, unsigned page = 0);
    std::optional<std::uint16_t> extendedValue(std::uint8_t command, unsigned page = 0) const;
    bool setExtendedValue(std::uint8_t command, std::uint16_t value, unsigned page = 0);
    std::optional<std::uint16_t> wideValue(std::uint16_t code, unsigned page = 0) const;
    bool setWideValue(std::uint16_t code, std::uint16_t value, unsigned page = 0);
    std::optional<std::vector<std::uint8_t>> block(std::uint8_t command, unsigned page = 0) const;
    bool setBlock(std::uint8_t command, std::span<const std::uint8_t> bytes, unsigned page = 0);
    std::uint8_t smbalertMask(std::uint8_t statusCommand, unsigned page = 0) const;
    void setSmbalertMask(std::uint8_t statusCommand, std::uint8_t mask, unsigned page = 0);
    // How often a SendByte command took effect on that page.
    unsigned sendByteCount(std::uint8_t command, unsigned page = 0) const;
    // Writes that took effect, and writes discarded (bad PEC, cut short).
    unsigned writesApplied() const;
    unsigned writesDiscarded() const;

    void setReceiveByteCommand(std::uint8_t command);

    // --- PMBus numeric helpers ----------------------------------------------
    // Exponent N of the page's VOUT_MODE (bits 4..0, two's complement) in
    // linear mode; nullopt in the other modes.
    std::optional<int> voutExponent(unsigned page = 0) const;
    // Defines or sets VOUT_MODE (read-only, linear mode) with exponent N.
    void setVoutExponent(int exponent, int page = kAllPages);
    // Defines or sets VOUT_MODE (read-only) with any mode byte: bits 7..5
    // the mode (0 linear, 1 VID, 2 direct, 3 IEEE half), bits 4..0 its
    // parameter.
    void setVoutMode(std::uint8_t mode, int page = kAllPages);
    // A Word register read in the page's VOUT format; nullopt in VID mode
    // and in direct mode without the command's coefficients.
    std::optional<double> voutValue(std::uint8_t command, unsigned page = 0) const;
    // DIRECT coefficients of a command, answered by COEFFICIENTS.
    void defineCoefficients(std::uint8_t command, DirectCoefficients coefficients,
                            int page = kAllPages);
    std::optional<DirectCoefficients> coefficients(std::uint8_t command, unsigned page = 0) const;
    // Word registers in LINEAR16 (exponent from the page's VOUT_MODE) or
    // LINEAR11; the setters define the register (read-only) when missing,
    // and give a reading that varies its new base value.
    bool setLinear16(std::uint8_t command, double value, unsigned page = 0,
                     Access access = Access::ReadOnly);
    std::optional<double> linear16(std::uint8_t command, unsigned page = 0) const;
    bool setLinear11(std::uint8_t command, double value, int page = kAllPages,
                     Access access = Access::ReadOnly);
    std::optional<double> linear11(std::uint8_t command, unsigned page = 0) const;

    // --- Readings that vary ----------------------------------------------------
    // Seed of the readings' noise (default 1); the same seed gives the same
    // sequence of values.
    void setNoiseSeed(std::uint64_t seed);
    // The device's clock for faults that appear at a time: the time since
    // the device was created, unless set. It is called under the device's
    // lock and must not call the device.
    void setClock(std::function<std::chrono::milliseconds()> elapsed);
    // How often a varying reading was read on that page.
    unsigned readCount(std::uint8_t command, unsigned page = 0) const;

    // --- Options and faults ------------------------------------------------
    // Sends and expects the complement of every PEC.
    void setInvertedPec(bool inverted);
    bool invertedPec() const;
    // The next `count` PEC bytes the device sends are wrong (bit 0 flipped).
    void corruptNextPecs(unsigned count = 1);
    // false: the device stops answering (NACKs its address).
    void setAnswering(bool answering);
    bool answering() const;

    // --- Power stage ------------------------------------------------------------
    // Makes the device a power stage, on every page that has VOUT_COMMAND in
    // a format it can decode (linear, direct, half):
    // - The output is on as OPERATION bit 7 and ON_OFF_CONFIG say (bit 4
    //   clear: always on; bit 3: OPERATION counts; the CONTROL pin is taken as
    //   asserted; no ON_OFF_CONFIG: OPERATION counts). OPERATION bits 5..4
    //   select VOUT_MARGIN_LOW (01) or VOUT_MARGIN_HIGH (10) for VOUT_COMMAND.
    // - READ_VOUT follows that set-point, clamped to VOUT_MAX (STATUS_VOUT
    //   VOUT_MAX_MIN warning): it rises after TON_DELAY over TON_RISE, falls
    //   after TOFF_DELAY over TOFF_FALL, and moves between set-points at
    //   VOUT_TRANSITION_RATE (V/ms; none: at once), on the device's clock.
    //   While the output is off, READ_IOUT is 0, STATUS_BYTE shows OFF and
    //   STATUS_WORD POWER_GOOD#, and the under-voltage limits are not checked
    //   (nor while the output ramps).
    // - READ_POUT is READ_VOUT x READ_IOUT; with an efficiency, READ_PIN is
    //   POUT / efficiency and READ_IIN PIN / READ_VIN; with a thermal rise,
    //   READ_TEMPERATURE_1's base is its first value plus the rise x POUT.
    // - A fault beyond its limit acts as its *_FAULT_RESPONSE says (VOUT
    //   OV/UV, IOUT OC, POUT OP, VIN OV/UV, IIN OC, OT/UT): bits 7..6 00
    //   ignore; 01 and 10 shut the output down and retry the number of times
    //   bits 5..3 give (7: for ever) once the condition has gone, 10 ms x
    //   (bits 2..0 + 1) later; 11 off while the condition lasts. With no
    //   retry left the output stays off until CLEAR_FAULTS or OPERATION is
    //   turned off and on again.
    // - STORE_USER_ALL 0x15 and RESTORE_USER_ALL 0x16 (where defined as send
    //   bytes) copy every writable Byte, Word and Block register of every
    //   page to the user store and back; for `storeBusy` after a store,
    //   STATUS_BYTE shows BUSY and writes are not acknowledged. With an
    //   nvmFile the store is written there through `storage` and read back
    //   (and restored) when the stage is set up.
    // - Scheduled steps set a reading's base from their time on.
    void setPowerStage(const PowerStageDefinition& stage, NvmStorage storage = fileNvmStorage());
    bool powerStage() const;
    // Whether the page's output is on (always true without a power stage).
    bool outputOn(unsigned page = 0) const;

    // --- SmbusDevice ---------------------------------------------------------
    bool start(bool read) override;
    bool writeByte(std::uint8_t byte) override;
    std::uint8_t readByte(bool ack) override;
    void stop() override;
    bool alertPending() const override;
    void alertAnswered() override;

    struct State;  // internal

private:
    std::unique_ptr<State> state_;
};
}  // namespace Korvane::Ravlon
