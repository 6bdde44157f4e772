// Ravlon: host library for PMBus/SMBus devices behind a USB bus adapter.
//
// An application creates a Ravlon server object, opens the adapter with
// OpenPort() and calls its operations. Every operation returns a Status; no
// exception leaves the library.
//
// The contract every operation below keeps, unless its own comment says more:
//
// Parameters
// - uSlaveAddr, slaveAddr, uSlaveAddr of I2cMessage: the device's 8-bit
//   address byte as it goes on the bus, the 7-bit address shifted left with
//   bit 0 (R/W) clear: 0xB0 for the device at 0x58. The read address is
//   formed by setting bit 0.
// - uAddress: the command code (the register) the transaction names, 0x8B for
//   READ_VOUT; 16 bits for SpecialProtocol1, 8 bits (the low byte of the
//   value) for every other kind. The 32-bit forms are cut to 16 bits.
// - protocol: the bus transaction kind (BusProtocol; TransactionKinds.h says
//   what each reads and writes). A kind an operation does not serve is
//   refused with Failed before anything reaches the bus.
// - bGroup / Group: leave the bus held after the write (no STOP), so that the
//   next transaction continues it with a repeated START.
// - iDelay: milliseconds to wait after a write that ended with STOP, under the
//   operation lock; 0 or negative waits not at all.
// - iBytes: a byte count; data: the caller's array, never read or written
//   past its end (a count larger than the array is refused with Failed).
//
// Statuses
// - Successful: done. Timeout: the adapter did not answer within its poll
//   limit. Failed: the adapter reported failure, a transfer was short, or the
//   request was refused before anything was sent. NoUSB: the adapter is not
//   open (or could not be opened on demand). BadPEC: a compared packet error
//   code did not match. Bundle: the transaction joined the batch (bundle
//   mode) and is not sent yet. Busy: another process held the adapter's lock
//   past the lock timeout (setLockTimeout).
// - The guarded operations (the register and block operations, the batched
//   reads, scaled access, housekeeping) hand back only Successful or Failed
//   (get_DataBundle also Bundle); the detailed status before that collapse is
//   getLastStatus(). The builders (build*, WRITE_/READ_SMBALERT_MASK) and the
//   flushes return the detailed status themselves and leave getLastStatus()
//   as it was.
//
// Out-parameters
// - A guarded read writes its outputs only on Successful; on any failure they
//   keep what the caller put there. Where a builder writes its output whatever
//   the status, its comment says so: the caller takes it only on Successful.
//
// Locks
// - A guarded operation holds the process-wide operation lock (and the
//   adapter's lock against other processes) for its whole run, or runs under
//   its thread's ExclusiveBus, and opens the adapter on
//   demand when the handle it needs was closed (-1; a server never opened
//   holds 0 and is not opened on demand). It is safe to call from any thread.
// - OpenPort, Reset, Dispose, the PEC mode setters and getters, setBundle and
//   the builders take no operation lock: the builders need an adapter opened
//   already, and their caller serialises them itself (one thread at a time
//   per server object, and none beside a guarded operation on it). Flushes
//   take the batch-flush lock, after the operation lock when both are held.
// - Bundle mode keeps its batch in the server object: a batch is one thread's
//   work. Threads that batch use one server object each.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "ravlon/Adapters.h"
#include "ravlon/Export.h"
#include "ravlon/PMBusFloatConverter.h"
#include "ravlon/Trace.h"
#include "ravlon/UsbIo.h"

namespace Korvane::Ravlon {

// Result of every operation.
enum Status : std::int32_t {
    Successful = 0,
    Timeout = 1,  // the adapter did not answer within the poll limit
    Failed = 2,   // the adapter reported failure, a short transfer, or a refused request
    NoUSB = 3,    // no adapter could be opened, or the needed handle is not open
    NoChip = 4,   // part of the enumeration; never returned
    Bundle = 5,   // appended to the batch frame, not sent yet
    BadPEC = 6,   // the packet error code received did not match
    Busy = 7,     // another process held the adapter's lock longer than the lock timeout
};

// The enumerator's name ("Successful", "Timeout", ..., "BadPEC"); "Unknown"
// for a value outside the enumeration.
RAVLON_API const char* statusName(Status status) noexcept;

// Writes statusName(status); a value outside the enumeration as "Status(9)".
RAVLON_API std::ostream& operator<<(std::ostream& out, Status status);

// Bus transaction kinds. Any 32-bit value may be passed; builders refuse the
// ones they do not serve. What each kind does, as data: TransactionKinds.h.
enum BusProtocol : std::int32_t {
    UnknownProtocol = 0,
    SendByte = 1,  // command code alone
    ReadWriteByte = 2,
    ReadWriteWord = 3,
    ReadWriteBlock = 4,     // SMBus block: get_Block / put_Block, not the register builders
    ReadWriteExtended = 5,  // word register behind the extended-command prefix 0xFE
    ReadWriteBlock1 = 6,    // 6..8: a batched block read of 1, 2 or 4 bytes, queued
    ReadWriteBlock2 = 7,
    ReadWriteBlock4 = 8,
    SendControlByte = 9,    // START and the address byte alone (put_ControlByte)
    SpecialProtocol1 = 10,  // word read behind prefix 0xD0, 16-bit command code
    SpecialProtocol2 = 11,  // word read behind prefix 0xD0, 8-bit command code
    SendByteWithPEC = 12,
    ReceiveByte = 13,  // a byte read with no command code
    ReceiveByteWithPEC = 14,
    ReadWriteByteWithPEC = 15,
    ReadWriteWordWithPEC = 16,
    PagePlusReadByte = 17,  // 17..24: PAGE_PLUS_READ / PAGE_PLUS_WRITE, the page inside
    PagePlusReadByteWithPEC = 18,
    PagePlusReadWord = 19,
    PagePlusReadWordWithPEC = 20,
    PagePlusWriteByte = 21,
    PagePlusWriteByteWithPEC = 22,
    PagePlusWriteWord = 23,
    PagePlusWriteWordWithPEC = 24,
};

// The library's own version, as returned by Ravlon::get().
struct LibraryVersion {
    std::int32_t major;
    std::int32_t minor;
    std::int32_t build;
    std::int32_t revision;
    friend bool operator==(const LibraryVersion&, const LibraryVersion&) = default;
};

// One message of a plain-I2C combined transfer (Ravlon::transferMessages):
// the device's 8-bit address byte with bit 0 clear, the direction, and the
// bytes to write or the room for the bytes to read.
struct I2cMessage {
    std::uint32_t uSlaveAddr;
    bool read;
    std::span<std::uint8_t> data;
};

// Limits of a combined transfer, checked before anything reaches the bus.
inline constexpr std::size_t kI2cMaxMessages = 42;
inline constexpr std::size_t kI2cMaxMessageBytes = 8192;

class Ravlon;
namespace internal {
class Server;
// The object's internal layers, for the library's own white-box tests; not
// part of the API.
Server& serverOf(Ravlon& server) noexcept;
class AdapterLock;
}  // namespace internal

class RAVLON_API Ravlon {
public:
    // Uses the process-wide default USB access layer (defaultUsbIo()).
    Ravlon();
    explicit Ravlon(std::shared_ptr<UsbIo> usb);
    virtual ~Ravlon();

    Ravlon(const Ravlon&) = delete;
    Ravlon& operator=(const Ravlon&) = delete;

    // Allows the legacy adapter ("old dongle": the earlier adapter generation,
    // 8-byte frames over two bulk pipes) when no HID adapter can be opened.
    bool oldDongle = false;

    // --- Which adapter ---------------------------------------------------------
    // Tells the server object which adapter to open from now on (the default,
    // AdapterSelector::first(), finds the first HID adapter, else with
    // oldDongle the first legacy one). A selected adapter is opened whatever
    // its kind, or the open reports NoUSB; so does a layer that lists no
    // adapters (listAdapters). Takes effect at the next open.
    void selectAdapter(AdapterSelector selector);
    AdapterSelector selectedAdapter() const;
    // What the open found: the list entry of the adapter in use (only kind
    // and path when the layer lists none); nullopt before an open succeeded.
    // Once an adapter with a serial number is open, a reopen on demand (after
    // an unplug, say) looks for that serial number again and never takes
    // another adapter; OpenPort() chooses afresh by the selection.
    std::optional<AdapterInfo> openedAdapter() const;

    // How long a guarded operation waits for the adapter's lock while another
    // process holds it (kDefaultLockTimeout unless set); then it fails, with
    // Busy as the last status and lastLockHolder() naming the holder.
    void setLockTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds lockTimeout() const;
    std::optional<AdapterLockHolder> lastLockHolder() const;

    // --- Server object and connection --------------------------------------
    // Opens the adapter the selection names (selectAdapter; by default the
    // first HID adapter, else with oldDongle the first legacy one):
    // Successful, or NoUSB when none opens. Handles held before are
    // forgotten, not closed. No operation lock.
    [[nodiscard]] Status OpenPort();
    // Forgets the handles without closing them, so that the next guarded
    // operation opens again. Always Successful. No lock.
    Status Reset();
    // Whether the adapter opened is the HID one.
    bool getHID() const;
    // Closes the connection and drops the batch: the next open starts out of
    // bundle mode with empty queues. No lock: no operation may run on the
    // object meanwhile.
    virtual void Dispose();

    // --- Adapter housekeeping and diagnostics -------------------------------
    // Guarded, on the write handle. get_Status: Successful unless the open on
    // demand fails. get_Version gives the interface version (2), get_Parallel and
    // put_Parallel the adapter's 16-bit parallel port, get_DongleVer its
    // firmware version; the out-parameter is written only on Successful.
    [[nodiscard]] Status get_Status();
    // The detailed status behind the last result of a guarded operation (each
    // operation here that reports only Successful or Failed, and the batched
    // reads), before it was collapsed: the status of the builder or exchange
    // that decided the result (Timeout, NoUSB, BadPEC, Failed for a refused
    // request, Bundle for a write that joined the batch), or the open's
    // (NoUSB) when the open on demand failed. Successful on a fresh server.
    // The public builders return their status themselves and leave this one
    // as it was; so does the page scan.
    [[nodiscard]] Status getLastStatus() const;
    [[nodiscard]] Status get_Version(std::uint32_t& version);
    static LibraryVersion get();
    static Status checkFirmwareVersion(std::uint32_t& minVersion);
    [[nodiscard]] Status get_Parallel(std::uint32_t& val);
    [[nodiscard]] Status put_Parallel(std::uint32_t v);
    [[nodiscard]] Status get_DongleVer(std::uint32_t& val);
    // Reads PAGE at every address byte 0x02..0xFE and writes one console
    // line "SA=xx Page=yy" per device that answers; the lock is taken once
    // per address. Reports nothing and leaves getLastStatus() as it was.
    void CheckStartingPages();

    // --- Packet error code mode ---------------------------------------------
    // 0 or negative: off; positive: on; exactly 2: on, with the complemented code.
    // With it on the guarded register and block operations use the PEC forms.
    // getRxPec: the last code a read kept (a plain register read with PEC, a
    // block read, a long block read). No lock.
    void setPecOption(std::int32_t pecOption);
    std::int32_t getPecOption() const;
    std::uint8_t getRxPec() const;

    // --- Register and block operations --------------------------------------
    // Guarded. get_Data reads one register of kind `protocol` into val (low
    // byte first as the device sent it); Failed for a write-only or unknown
    // kind, BadPEC (last status) for a PEC kind whose code does not match.
    // put_Data writes newVal's low bytes, as many as the kind carries; in
    // bundle mode it joins the batch (last status Bundle). put_ControlByte
    // sends START and the address byte alone, never with PEC or STOP. Over the
    // HID adapter get_Block reads iBytes data bytes (the caller's count; the
    // device's count byte is read and not used) and put_Block writes iBytes
    // bytes with their count byte, joining the batch in bundle mode.
    [[nodiscard]] Status get_Data(BusProtocol protocol, std::uint32_t uAddress,
                                  std::uint32_t uSlaveAddr, std::uint32_t& val);
    [[nodiscard]] Status put_Data(BusProtocol protocol, std::uint32_t uAddress,
                                  std::uint32_t uSlaveAddr, std::uint32_t newVal, bool bGroup,
                                  std::int32_t iDelay);
    [[nodiscard]] Status put_ControlByte(std::uint32_t uSlaveAddr);
    // Over the legacy adapter a failed get_Block keeps what it stored before
    // the failing frame: iBytes once the count byte came, and the bytes read.
    [[nodiscard]] Status get_Block(bool pec, std::uint32_t uAddress, std::uint32_t uSlaveAddr,
                                   std::int32_t& iBytes, std::span<std::uint8_t> data);
    [[nodiscard]] Status put_Block(std::uint32_t uAddress, std::uint32_t uSlaveAddr,
                                   std::int32_t iBytes, std::span<const std::uint8_t> data,
                                   bool Group);

    // SMBus block read whose length comes from the device's count byte, up to
    // 255 bytes (SMBus 3), over either adapter. The transaction spans as many
    // frames as it needs, the bus held between them. With the PEC mode on
    // (pecOption > 0) the device's PEC byte is read too and checked over the
    // address, command, read address, count and data bytes; getRxPec() holds
    // the code received, and a mismatch fails (BadPEC in the last status).
    // A count larger than `data` holds is not read past: the transaction is
    // ended (NACK and STOP) and the read fails. On success iBytes holds the
    // count and data[0..count) the bytes; on failure both are left as they
    // were. Like get_Block, it goes out at once also in bundle mode and leaves
    // the batch alone.
    [[nodiscard]] Status get_LongBlock(std::uint32_t uAddress, std::uint32_t uSlaveAddr,
                                       std::int32_t& iBytes, std::span<std::uint8_t> data);

    // Plain-I2C combined transfer: START, then each message (its address byte
    // with the R/W bit, then its bytes written, or read with ACK except each
    // read's last byte, read with NACK), a repeated START between messages,
    // STOP at the end. A write of no bytes is a quick write (the address byte
    // alone); a read of no bytes is refused. The transfer spans as many
    // adapter frames as it needs (31 pairs per HID frame, 3 per legacy frame,
    // one pair per address or data byte), the bus held between them.
    //
    // Refused with Failed before anything reaches the bus: no messages, more
    // than kI2cMaxMessages, a message of more than kI2cMaxMessageBytes, an
    // address above 0xFE or with bit 0 set, a read of no bytes. A byte not
    // acknowledged (the address or a written byte) fails the transfer with the
    // bus released. Read bytes land in the messages' data as their frames are
    // answered, so after a failure a read buffer may hold part of its bytes.
    // In bundle mode the batch is sent first and the transfer goes alone.
    [[nodiscard]] Status transferMessages(std::span<const I2cMessage> messages);

    // --- Register reads over the HID adapter --------------------------------
    // The builders behind the guarded operations, for a caller that holds
    // the object alone: no lock, no open on demand (NoUSB when the read handle
    // is not open, also for the write builders), the detailed status
    // returned. wData: the page, for the page-plus kinds. The PEC forms add
    // the PEC byte to the plain kinds (a read keeps the code in getRxPec()
    // uncompared); the PEC kinds carry it in either form. uData is written
    // only on Successful. The write builders return Bundle in bundle mode (or
    // the flush's status when the batch had to go first, or when uAddress is
    // 0x126, which flushes it).
    [[nodiscard]] Status buildReadHID(BusProtocol protocol, std::uint16_t uAddress,
                                      std::uint16_t uSlaveAddr, std::uint32_t& uData,
                                      std::uint16_t wData);
    [[nodiscard]] Status buildReadHIDwithPEC(BusProtocol protocol, std::uint16_t uAddress,
                                             std::uint16_t uSlaveAddr, std::uint32_t& uData,
                                             std::uint16_t wData);

    // --- Register writes over the HID adapter -------------------------------
    [[nodiscard]] Status buildWriteHID(BusProtocol protocol, std::uint16_t uAddress,
                                       std::uint16_t uSlaveAddr, std::uint32_t uData, bool bGroup);
    [[nodiscard]] Status buildWriteHIDwithPEC(BusProtocol protocol, std::uint16_t uAddress,
                                              std::uint16_t uSlaveAddr, std::uint32_t uData,
                                              bool bGroup);

    // --- Block transfers over the HID adapter -------------------------------
    // The block read builders copy the answer's data slots into data and its
    // PEC slot into getRxPec() whatever the status, and READ_SMBALERT_MASK
    // writes mask_byte whatever the status: callers take them only on success.
    [[nodiscard]] Status buildReadBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                           std::int32_t& iBytes, std::span<std::uint8_t> data);
    [[nodiscard]] Status buildReadBlockHIDwithPEC(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                                  std::int32_t& iBytes,
                                                  std::span<std::uint8_t> data);
    [[nodiscard]] Status buildWriteBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                            const std::int32_t& iBytes,
                                            std::span<const std::uint8_t> data, bool bGroup);
    [[nodiscard]] Status buildWriteBlockHIDwithPEC(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                                   const std::int32_t& iBytes,
                                                   std::span<const std::uint8_t> data, bool bGroup);
    // Block write-block read process call: data holds the iBytes bytes to write
    // on entry and the bytes read on return; iBytes then holds their count.
    [[nodiscard]] Status buildWriteBlockReadBlockHID(std::uint16_t uAddress,
                                                     std::uint16_t uSlaveAddr, std::int32_t& iBytes,
                                                     std::span<std::uint8_t> data, bool bGroup);
    [[nodiscard]] Status buildWriteBlockReadBlockHIDwithPEC(std::uint16_t uAddress,
                                                            std::uint16_t uSlaveAddr,
                                                            std::int32_t& iBytes,
                                                            std::span<std::uint8_t> data,
                                                            bool bGroup);
    [[nodiscard]] Status WRITE_SMBALERT_MASK(std::uint16_t uSlaveAddr, std::uint16_t command,
                                             const std::uint16_t& mask_byte);
    [[nodiscard]] Status READ_SMBALERT_MASK(std::uint16_t uSlaveAddr, std::uint16_t command,
                                            std::uint16_t& mask_byte);

    // --- Bundle mode ---------------------------------------------------------
    // HID adapter only. While it is on, writes join one batch frame and
    // batched reads queue their results; flushOutputBuf sends the batch and
    // keeps the results for the next extraction, flushOutputBuf_Bundle sends
    // it and delivers every queued result. The batched reads return Bundle
    // when queued and Failed (nothing appended) outside bundle mode, on the
    // legacy adapter, or for a kind or length they do not batch.
    //
    // Batched reads deliver one slot of `data` per queued read or placeholder,
    // in queue order, from `nextIndex` on. A slot outside `data` is not
    // written; its entry is still consumed and still moves nextIndex, and the
    // flush reports Failed. Reads whose frame went out without an array
    // deliver their own bytes at the next extraction.
    //
    // setBundle: each returns the mode before the call. Switching off always
    // ends bundle mode; with no HID adapter open any more, the batch is
    // dropped (settled results still delivered) and lastStatus is Failed when
    // batched transactions or reads without their values were lost.
    bool setBundle(bool enable);
    bool setBundle(bool enable, Status& lastStatus);
    bool setBundle(bool enable, std::span<std::uint32_t> data, std::int32_t& nextIndex);
    bool setBundle(bool enable, std::span<std::uint32_t> data, std::int32_t& nextIndex,
                   Status& lastStatus);
    bool getBundle() const;
    [[nodiscard]] Status get_DataBundle(BusProtocol protocol, std::uint16_t uAddress,
                                        std::uint16_t uSlaveAddr, std::span<std::uint32_t> data,
                                        std::int32_t& nextIndex);
    [[nodiscard]] Status get_BlockBundle(std::uint16_t uAddress, std::uint32_t uSlaveAddr,
                                         std::int32_t iBytes, std::span<std::uint32_t> data,
                                         std::int32_t& nextIndex);
    // PMBus QUERY of `command` as a batched read: the block write-block read
    // process call to 0x1A that writes the command code and reads the one-byte
    // answer (bit 7 supported, bit 6 write, bit 5 read, bits 4..2 the data
    // format); its slot holds the answer byte. A device answers QUERY for a
    // command it does not support too, so queries bundle without failing the
    // frame; one that has no QUERY refuses it and fails the frame.
    [[nodiscard]] Status get_QueryBundle(std::uint8_t command, std::uint32_t uSlaveAddr,
                                         std::span<std::uint32_t> data, std::int32_t& nextIndex);
    [[nodiscard]] Status buildReadHID_Bundle(BusProtocol protocol, std::uint16_t uAddress,
                                             std::uint16_t uSlaveAddr,
                                             std::span<std::uint32_t> data,
                                             std::int32_t& nextIndex);
    [[nodiscard]] Status buildReadBlockHID_Bundle(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                                  std::int32_t iBytes,
                                                  std::span<std::uint32_t> data,
                                                  std::int32_t& nextIndex);
    [[nodiscard]] Status flushOutputBuf();
    [[nodiscard]] Status flushOutputBuf_Bundle(std::span<std::uint32_t> data,
                                               std::int32_t& nextIndex);
    void PushPlaceholder();
    void clearQueues();

    // --- Several operations as one unit -------------------------------------
    // Runs work(*this) under one hold of the process-wide operation lock: no
    // other thread's operation, on any server object, runs in between (see
    // ExclusiveBus). work returns a Status (or nothing, read as Successful);
    // an exception thrown by it ends the hold and yields Failed. When another
    // process holds the adapter's lock past the lock timeout, work does not
    // run and the result is Busy.
    template <class F>
    [[nodiscard]] Status exclusive(F&& work) noexcept;

    // --- Scaled register access ----------------------------------------------
    // Guarded. get_Literal/put_Literal: the register as LINEAR11;
    // get_Linear/put_Linear: as LINEAR16, with the exponent of VOUT_MODE read
    // under the same hold of the lock. val and rawval (the word as read) are
    // written only on Successful. put_Literal refuses NaN and put_Linear a
    // value whose mantissa no 16-bit word carries, with Failed, before the
    // register is written.
    [[nodiscard]] Status get_Literal(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double& val,
                                     std::uint32_t& rawval, BusProtocol protocol);
    [[nodiscard]] Status put_Literal(std::uint32_t uAddress, std::uint32_t uSlaveAddr,
                                     double newVal, bool bGroup, BusProtocol protocol);
    [[nodiscard]] Status get_Linear(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double& val,
                                    std::uint32_t& rawval, BusProtocol protocol);
    [[nodiscard]] Status put_Linear(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double newVal,
                                    bool bGroup, BusProtocol protocol);

private:
    friend internal::Server& internal::serverOf(Ravlon& server) noexcept;
    friend class ExclusiveBus;

    std::unique_ptr<internal::Server> server_;
};

inline internal::Server& internal::serverOf(Ravlon& server) noexcept { return *server.server_; }

// Holds the process-wide operation lock for its lifetime, so that several
// operations travel as one unit:
//
//     {
//         ExclusiveBus hold(server);
//         server.put_Data(ReadWriteByte, 0x00, address, page, false, 0);  // PAGE
//         server.get_Data(ReadWriteWord, 0x8B, address, vout);           // READ_VOUT
//     }
//
// While it lives, this thread's operations on any server object run under
// this one hold and other threads' operations wait. Holds nest within a
// thread. It must end on the thread that made it.
//
// It also holds the server's adapter's lock, so that other processes stay
// off the adapter meanwhile; an adapter closed before is opened first, as a
// guarded operation would. status() is Busy when another process held the
// lock past the server's lock timeout (the operations inside then wait for
// it each on their own).
class RAVLON_API ExclusiveBus {
public:
    explicit ExclusiveBus(Ravlon& server);
    ~ExclusiveBus();
    ExclusiveBus(const ExclusiveBus&) = delete;
    ExclusiveBus& operator=(const ExclusiveBus&) = delete;

    Ravlon& server() const noexcept { return server_; }
    Status status() const noexcept { return status_; }

private:
    Ravlon& server_;
    std::shared_ptr<internal::AdapterLock> adapterLock_;
    Status status_ = Successful;
};

template <class F>
Status Ravlon::exclusive(F&& work) noexcept {
    try {
        ExclusiveBus hold(*this);
        if (hold.status() == Busy) return Busy;
        if constexpr (std::is_void_v<std::invoke_result_t<F&&, Ravlon&>>) {
            std::forward<F>(work)(*this);
            return Successful;
        } else {
            return static_cast<Status>(std::forward<F>(work)(*this));
        }
    } catch (...) {
        return Failed;
    }
}

}  // namespace Korvane::Ravlon
