// A simulated bus adapter with simulated SMBus/PMBus devices behind it.
//
// SimulatedAdapter implements UsbIo, so a Ravlon server object runs on it
// exactly as on hardware:
//
//     auto sim = std::make_shared<SimulatedAdapter>(defaultSimulatedBoard());
//     Ravlon server(sim);
//     server.OpenPort();
//
// The adapter executes each request frame pair by pair on a simulated two-wire
// bus and answers it the way the real adapter does. The devices on that bus
// behave as the SMBus and PMBus standards describe, independently of how the
// library builds its frames, so a frame that puts wrong bytes on the bus shows
// up as a NACK, a failed frame, a register left unchanged or a visible
// transcript.
//
// Everything here is deterministic and never sleeps unless a delay is asked
// for. After set-up, executing a frame allocates nothing while the transcript
// and the exchange log are off.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ravlon/UsbIo.h"
#include "ravlon/Export.h"

namespace Korvane::Ravlon {

// ---------------------------------------------------------------------------
// Devices
// ---------------------------------------------------------------------------

// A device on the simulated bus, at an 8-bit address byte (bit 0 clear).
//
// The adapter drives the bus through these four calls. It calls start() on
// the addressed device only; stop() reaches every device on the bus, as a
// STOP condition does. Derive from it to simulate any SMBus device. The
// adapter calls a device only while it holds its own lock.
class RAVLON_API SmbusDevice {
public:
    explicit SmbusDevice(std::uint8_t address) : address_(static_cast<std::uint8_t>(address & 0xFE)) {}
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
using ProcessCallFunction =
    std::function<std::size_t(std::span<const std::uint8_t> written, std::span<std::uint8_t> answer)>;

// The answer used when none is given: the bytes written, in reverse order.
RAVLON_API std::size_t reverseProcessCall(std::span<const std::uint8_t> written, std::span<std::uint8_t> answer);

// One register of a device description.
struct RegisterSpec {
    static constexpr int kAllPages = -1;

    CommandSpace space = CommandSpace::Standard;
    std::uint16_t code = 0;                 // 8-bit code, 16-bit in the Wide space
    RegisterKind kind = RegisterKind::Byte;
    Access access = Access::ReadWrite;
    int page = kAllPages;                   // one page, or every page
    std::uint16_t value = 0;                // Byte and Word registers
    std::vector<std::uint8_t> bytes{};      // Block registers
    ProcessCallFunction function{};         // ProcessCall registers; empty: reverse
};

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
// - PEC: a write that carries one byte more than its command needs is checked
//   as a PEC (CRC-8, polynomial 0x07, over the address byte and every byte
//   written); a bad one is not acknowledged and the write is discarded. A
//   byte more after that is not acknowledged either. A read that goes one
//   byte past the data gets the PEC over the whole transaction (both address
//   bytes included), and 0xFF after that.
//
// Registers are kept per page. All members are thread-safe.
class RAVLON_API PmbusDevice : public SmbusDevice {
public:
    static constexpr int kAllPages = RegisterSpec::kAllPages;
    static constexpr std::size_t kMaxBlock = 255;

    explicit PmbusDevice(std::uint8_t address, unsigned pages = 1);
    ~PmbusDevice() override;

    unsigned pageCount() const;
    std::uint8_t page() const;  // the PAGE register
    void setPage(std::uint8_t page);

    // --- Register definitions (replace an earlier one with the same code) --
    // The Standard-space codes the model implements itself (0x00, 0x05,
    // 0x06, 0x1B, 0xFE, 0xD0) cannot be defined; such definitions are ignored.
    void define(const RegisterSpec& definition);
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

    bool has(std::uint16_t code, unsigned page = 0, CommandSpace space = CommandSpace::Standard) const;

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
    // Exponent N of the page's VOUT_MODE (bits 4..0, two's complement).
    std::optional<int> voutExponent(unsigned page = 0) const;
    // Defines or sets VOUT_MODE (read-only, linear mode) with exponent N.
    void setVoutExponent(int exponent, int page = kAllPages);
    // Word registers in LINEAR16 (exponent from the page's VOUT_MODE) or
    // LINEAR11; the setters define the register (read-only) when missing.
    bool setLinear16(std::uint8_t command, double value, unsigned page = 0,
                     Access access = Access::ReadOnly);
    std::optional<double> linear16(std::uint8_t command, unsigned page = 0) const;
    bool setLinear11(std::uint8_t command, double value, int page = kAllPages,
                     Access access = Access::ReadOnly);
    std::optional<double> linear11(std::uint8_t command, unsigned page = 0) const;

    // --- Options and faults ------------------------------------------------
    // Sends and expects the complement of every PEC.
    void setInvertedPec(bool inverted);
    bool invertedPec() const;
    // The next `count` PEC bytes the device sends are wrong (bit 0 flipped).
    void corruptNextPecs(unsigned count = 1);
    // false: the device stops answering (NACKs its address).
    void setAnswering(bool answering);
    bool answering() const;

    // --- SmbusDevice ---------------------------------------------------------
    bool start(bool read) override;
    bool writeByte(std::uint8_t byte) override;
    std::uint8_t readByte(bool ack) override;
    void stop() override;

    struct State;  // internal

private:
    std::unique_ptr<State> state_;
};

// LINEAR11 and LINEAR16 encodings as the PMBus standard defines them, for
// setting up telemetry; these are the simulator's own, not the library's.
RAVLON_API std::uint16_t encodeLinear11(double value);
RAVLON_API double decodeLinear11(std::uint16_t word);
RAVLON_API std::uint16_t encodeLinear16(double value, int exponent);
RAVLON_API double decodeLinear16(std::uint16_t mantissa, int exponent);

// CRC-8 with polynomial 0x07 and initial value 0 (the SMBus PEC).
RAVLON_API std::uint8_t smbusPec(std::span<const std::uint8_t> bytes, std::uint8_t crc = 0);

// ---------------------------------------------------------------------------
// Board descriptions
// ---------------------------------------------------------------------------

struct DeviceSpec {
    std::uint8_t address = 0;
    unsigned pages = 1;
    bool invertedPec = false;
    std::uint8_t receiveByteCommand = 0x78;
    std::string name;
    std::vector<RegisterSpec> registers;
};

struct SimulatedBoard {
    std::vector<DeviceSpec> devices;
};

struct BoardParseError {
    std::size_t line = 0;  // 1-based; 0 when the error is not tied to a line
    std::string message;
};

// Parses a board description. The format is line based; '#' starts a comment
// and numbers are decimal or 0x-prefixed hexadecimal:
//
//   device <address> [pages <n>] [inverted-pec] [receive <command>] [name <word>]
//   page <n> | page all          registers below go to page n / every page
//   send <command>
//   byte <command> <value> [ro|rw]
//   word <command> <value> [ro|rw]
//   linear11 <command> <real> [ro|rw]     word register, LINEAR11 of the value
//   vout_mode <exponent>                  VOUT_MODE 0x20, linear, exponent N
//   linear16 <command> <real> [ro|rw]     word register, LINEAR16 with the
//                                         page's VOUT_MODE exponent
//   block <command> "text" [ro|rw]  |  block <command> hex <byte>... [ro|rw]
//   process <command> reverse|echo        block write-block read process call
//   extended <command> byte|word <value> [ro|rw]   behind prefix 0xFE
//   wide <code> <value>                   16-bit register behind prefix 0xD0
//
// Access defaults to rw for byte/word/linear/extended and ro for block. Every
// register line belongs to the device above it; `page` resets to all at each
// device. Returns nullopt on the first error and describes it in *error.
RAVLON_API std::optional<SimulatedBoard> parseSimulatedBoard(std::string_view text,
                                                  BoardParseError* error = nullptr);

// Reads and parses a board description file; a file that cannot be read is
// reported with line 0.
RAVLON_API std::optional<SimulatedBoard> loadSimulatedBoardFile(const std::string& path,
                                                     BoardParseError* error = nullptr);

// The ready board used by the examples and tools: regulators at 0xB0 and 0xB4
// with two pages each (different VOUT_MODE per page) and a single-page power
// monitor at 0x40; see defaultSimulatedBoardText() for every register.
RAVLON_API const SimulatedBoard& defaultSimulatedBoard();
RAVLON_API std::string_view defaultSimulatedBoardText();

// ---------------------------------------------------------------------------
// The adapter
// ---------------------------------------------------------------------------

// Which adapters the simulated USB layer presents.
enum class AdapterPresence : std::uint8_t { None, Hid, Legacy, Both };

// One executed request frame, for the exchange log and its observer.
struct ExchangeRecord {
    std::uint64_t counter = 0;        // 1, 2, 3, ... in execution order
    std::thread::id thread;           // the thread that wrote the frame
    bool hid = true;                  // HID (64-byte) or legacy (8-byte) frame
    std::size_t size = 0;             // frame bytes used in request/answer
    std::array<std::uint8_t, 64> request{};
    std::array<std::uint8_t, 64> answer{};
};

// The simulated adapter. The two adapter kinds show these device paths:
// "sim-hid" and "sim-legacy"; each has the pipes "PIPE00" (answers) and
// "PIPE01" (frames).
//
// Frame execution: each pair's control byte has the opcode in bits 0..2
// (0 write byte, 1 read byte, 2 write parallel port, 3 read parallel port,
// 4 read firmware version), bit 3 START before a written byte (repeated START
// when the bus is held) or ACK after a read byte, and bit 4 STOP after the
// byte. The byte after a START is an address byte. A NACK, a byte that does
// not fit the bus state (a read while writing, a write while reading, a byte
// with no START before it) or an unknown opcode ends the frame: the adapter
// puts a STOP on the bus (if held) and answers with the success bit clear.
// A frame that ends without STOP leaves the bus held for the next frame.
// A frame that declares more pairs than fit (31 HID, 3 legacy) fails
// without executing any pair. Parallel port write: pair data slot = high byte,
// the byte after the pair = low byte; read: the same two slots in the answer.
// Firmware version: the pair's data slot.
//
// Answers have the request's layout: byte 0 holds the sequence bits 5..7 of
// the request and bit 0 set when every pair completed; the data slot of a
// written pair holds the byte written, of a read pair the byte read. Control
// bytes and bytes after the pairs are echoed.
//
// HID: WriteUsbFile takes a report (report id, 64 frame bytes) of at most the
// output report length and executes it at once; the answer is ready for the
// next ReadUsbFile, which delivers min(length, input report length) bytes. A
// read with nothing pending delivers the last report again. Legacy: each
// WriteUsbFile executes one 8-byte frame; ReadUsbFile delivers the pending
// answer bytes, in pieces when asked for, and 0 bytes when nothing is pending.
//
// Thread-safe: every member takes the adapter's lock. Observer callbacks run
// under that lock and must not call the adapter.
class RAVLON_API SimulatedAdapter : public UsbIo {
public:
    static constexpr std::uint32_t kDefaultReportLength = 65;

    explicit SimulatedAdapter(AdapterPresence presence = AdapterPresence::Hid,
                              std::uint32_t hidReportLength = kDefaultReportLength);
    explicit SimulatedAdapter(const SimulatedBoard& board,
                              AdapterPresence presence = AdapterPresence::Hid,
                              std::uint32_t hidReportLength = kDefaultReportLength);
    ~SimulatedAdapter() override;

    // --- Presence and reports -------------------------------------------
    void setPresence(AdapterPresence presence);
    AdapterPresence presence() const;
    // Both report lengths, report id included: 65 (default) or 66.
    void setHidReportLength(std::uint32_t length);
    std::uint32_t hidReportLength() const;
    // Unplugged: opens fail, writes and reads move no byte.
    void setUnplugged(bool unplugged);
    // Pipe handles opened and not closed yet.
    std::size_t openHandles() const;

    // --- Devices ---------------------------------------------------------
    // Attaches at device->address(), replacing a device already there.
    void attach(std::shared_ptr<SmbusDevice> device);
    bool detach(std::uint8_t address);
    std::shared_ptr<SmbusDevice> device(std::uint8_t address) const;
    std::shared_ptr<PmbusDevice> pmbusDevice(std::uint8_t address) const;
    std::shared_ptr<PmbusDevice> addPmbusDevice(std::uint8_t address, unsigned pages = 1);
    // Attaches the board's devices (replacing those at the same addresses).
    void loadBoard(const SimulatedBoard& board);

    // --- Adapter functions ------------------------------------------------
    void setFirmwareVersion(std::uint8_t version);  // default 1
    std::uint8_t firmwareVersion() const;
    void setParallelPort(std::uint16_t value);      // what a port read returns
    std::uint16_t parallelPort() const;             // last value written or set

    // --- Fault injection ----------------------------------------------------
    // Reports before every answer: `stale` answers with the previous sequence
    // number (busy clear, success set), then `busy` reports with the request's
    // sequence number and the busy bit set. Persist until changed.
    void setStaleAnswers(unsigned stale);
    void setBusyAnswers(unsigned busy);
    // The next `count` frames are lost: not executed, no answer. HID reads
    // then deliver busy reports with that frame's sequence number, legacy
    // reads deliver nothing, so the host times out.
    void dropNextAnswers(unsigned count = 1);
    // The next `count` writes report one byte fewer written; the frame is not
    // executed.
    void shortenNextWrites(unsigned count = 1);
    // The next `count` reads deliver one byte fewer than the report (the
    // report is used up, its last byte lost).
    void shortenNextReads(unsigned count = 1);
    // Legacy answers arrive in pieces: each read delivers at most the next
    // size of this list (cycling; 0 is an empty read). Empty list: whole.
    void setLegacyPieces(std::vector<unsigned> sizes);
    // Each write waits this long before it executes its frame.
    void setFrameDelay(std::chrono::microseconds delay);
    // Clears every adapter fault above (device faults are the devices').
    void clearFaults();

    // --- Bus state and transcript -------------------------------------------
    bool busHeld() const;
    // Bus events in I2C notation, space separated, one line per STOP:
    //   S / Sr          START / repeated START
    //   B0 W / B1 R     address byte (hex, as sent) and its read/write bit
    //   A / N           acknowledge / no acknowledge after each byte
    //   20              a data byte (hex), written or read
    //   P               STOP, followed by a newline
    // e.g. "S B0 W A 20 A Sr B1 R A 12 A 34 N P\n" for a word read. Adapter
    // opcodes put nothing on the bus.
    void enableTranscript(bool on = true);
    std::string transcript() const;
    void clearTranscript();

    // --- Exchange log ---------------------------------------------------------
    void enableExchangeLog(bool on = true);
    std::vector<ExchangeRecord> exchangeLog() const;
    void clearExchangeLog();
    // Called for every executed frame (also while the log is off); nullptr
    // removes it.
    void setExchangeObserver(std::function<void(const ExchangeRecord&)> observer);
    std::uint64_t framesExecuted() const;

    // --- UsbIo -----------------------------------------------------------------
    bool OpenUsbDeviceHID(char* devicePath) override;
    bool OpenUsbDevice(char* devicePath) override;
    std::int32_t OpenUsbFile(const char* devicePath, const char* pipeName) override;
    void GetReportBufLen(std::intptr_t handle, std::uint32_t* inLength,
                         std::uint32_t* outLength) override;
    std::int32_t WriteUsbFile(std::intptr_t handle, const std::uint8_t* buffer,
                              std::uint32_t length, std::uint32_t* written,
                              std::intptr_t overlapped) override;
    std::int32_t ReadUsbFile(std::intptr_t handle, std::uint8_t* buffer, std::uint32_t length,
                             std::uint32_t* read, std::intptr_t overlapped) override;
    void CloseUsbDevice(std::intptr_t handle) override;

    struct State;  // internal

private:
    std::unique_ptr<State> state_;
};

}  // namespace Korvane::Ravlon
