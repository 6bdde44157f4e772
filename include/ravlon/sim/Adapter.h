// The simulated adapter: the UsbIo implementation that executes frames on
// the simulated bus, with its fault injection, transcript and exchange log.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ravlon/UsbIoForwarding.h"
#include "ravlon/sim/Board.h"
#include "ravlon/sim/Device.h"
#include "ravlon/sim/Export.h"
#include "ravlon/sim/Transcript.h"

namespace Korvane::Ravlon {

// Which adapters the simulated USB layer presents.
enum class AdapterPresence : std::uint8_t { None, Hid, Legacy, Both };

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
class RAVLON_SIM_API SimulatedAdapter : public UsbIoForwarding<SimulatedAdapter> {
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
    // Unplugged: opens fail, writes and reads move no byte, and a bus the
    // adapter held is released (every device sees a STOP), as an adapter that
    // loses power lets go of the bus.
    void setUnplugged(bool unplugged);
    // Pipe handles opened and not closed yet.
    std::size_t openHandles() const;

    // --- Identity ------------------------------------------------------------
    // What its list entries (listAdapters) show: the name as the product
    // string and the serial number; "sim" and no serial number by default.
    // A server object that opened an adapter with a serial number looks for
    // that serial number again when it reopens. No other process reaches a
    // simulated adapter, so its entries need no lock.
    void setIdentity(std::string name, std::string serialNumber);
    std::string name() const;
    std::string serialNumber() const;

    // --- Devices ---------------------------------------------------------
    // Attaches at device->address(), replacing a device already there.
    void attach(std::shared_ptr<SmbusDevice> device);
    bool detach(std::uint8_t address);
    std::shared_ptr<SmbusDevice> device(std::uint8_t address) const;
    std::shared_ptr<PmbusDevice> pmbusDevice(std::uint8_t address) const;
    std::shared_ptr<PmbusDevice> addPmbusDevice(std::uint8_t address, unsigned pages = 1);
    // Attaches the board's devices (replacing those at the same addresses).
    // Power stages with an nvm file keep their user store through the
    // storage set last (default: fileNvmStorage()).
    void loadBoard(const SimulatedBoard& board);
    void setNvmStorage(NvmStorage storage);
    NvmStorage nvmStorage() const;

    // --- Adapter functions ------------------------------------------------
    void setFirmwareVersion(std::uint8_t version);  // default 1
    std::uint8_t firmwareVersion() const;
    void setParallelPort(std::uint16_t value);  // what a port read returns
    std::uint16_t parallelPort() const;         // last value written or set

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
    // Bus events in I2C notation (see Transcript.h), one line per STOP.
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

    struct State;  // internal

private:
    // The UsbIo operations, as UsbIoForwarding hands them on.
    friend UsbIoForwarding<SimulatedAdapter>;
    bool findAdapter(AdapterKind kind, DevicePath path);
    std::vector<AdapterInfo> adapters();
    std::int32_t openPipe(std::string_view path, UsbPipe pipe);
    std::optional<ReportLengths> reportLengths(std::intptr_t handle) const;
    std::int32_t write(std::intptr_t handle, std::span<const std::uint8_t> bytes,
                       std::uint32_t& written);
    std::int32_t read(std::intptr_t handle, std::span<std::uint8_t> buffer, std::uint32_t& count);
    void closePipe(std::intptr_t handle);

    std::unique_ptr<State> state_;
};

}  // namespace Korvane::Ravlon
