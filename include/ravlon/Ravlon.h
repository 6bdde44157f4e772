// Ravlon: host library for PMBus/SMBus devices behind a USB bus adapter.
//
// An application creates a Ravlon server object, opens the adapter with
// OpenPort() and calls its operations. Every operation returns a Status; no
// exception leaves the library.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <span>

#include "ravlon/PMBusFloatConverter.h"
#include "ravlon/Trace.h"
#include "ravlon/UsbIo.h"
#include "ravlon/detail/Fifo.h"

namespace Korvane::Ravlon {

// Result of every operation.
enum Status : std::int32_t {
    Successful = 0,
    Timeout = 1,   // the adapter did not answer within the poll limit
    Failed = 2,    // the adapter reported failure, a short transfer, or a refused request
    NoUSB = 3,     // no adapter could be opened, or the needed handle is not open
    NoChip = 4,    // part of the enumeration; never returned
    Bundle = 5,    // appended to the batch frame, not sent yet
    BadPEC = 6,    // the packet error code received did not match
};

// The enumerator's name ("Successful", "Timeout", ..., "BadPEC"); "Unknown"
// for a value outside the enumeration.
const char* statusName(Status status) noexcept;

// Writes statusName(status); a value outside the enumeration as "Status(9)".
std::ostream& operator<<(std::ostream& out, Status status);

// Bus transaction kinds. Any 32-bit value may be passed; builders refuse the
// ones they do not serve.
enum BusProtocol : std::int32_t {
    UnknownProtocol = 0,
    SendByte = 1,
    ReadWriteByte = 2,
    ReadWriteWord = 3,
    ReadWriteBlock = 4,
    ReadWriteExtended = 5,
    ReadWriteBlock1 = 6,
    ReadWriteBlock2 = 7,
    ReadWriteBlock4 = 8,
    SendControlByte = 9,
    SpecialProtocol1 = 10,
    SpecialProtocol2 = 11,
    SendByteWithPEC = 12,
    ReceiveByte = 13,
    ReceiveByteWithPEC = 14,
    ReadWriteByteWithPEC = 15,
    ReadWriteWordWithPEC = 16,
    PagePlusReadByte = 17,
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

class OperationGuard;
class PairStream;
class RavlonTestAccess;
struct PairList;
namespace legacy {
class Sequence;
}

class Ravlon {
public:
    // Uses the process-wide default USB access layer (defaultUsbIo()).
    Ravlon();
    explicit Ravlon(std::shared_ptr<UsbIo> usb);
    virtual ~Ravlon();

    Ravlon(const Ravlon&) = delete;
    Ravlon& operator=(const Ravlon&) = delete;

    // Allows the legacy adapter when no HID adapter can be opened.
    bool oldDongle = false;

    // --- Server object and connection --------------------------------------
    Status OpenPort();
    Status Reset();
    bool getHID() const;
    // Closes the connection and drops the batch: the next open starts out of
    // bundle mode with empty queues.
    virtual void Dispose();

    // --- Adapter housekeeping and diagnostics -------------------------------
    Status get_Status();
    // The detailed status behind the last result of a guarded operation (each
    // operation here that reports only Successful or Failed, and the batched
    // reads), before it was collapsed: the status of the builder or exchange
    // that decided the result (Timeout, NoUSB, BadPEC, Failed for a refused
    // request, Bundle for a write that joined the batch), or the open's
    // (NoUSB) when the open on demand failed. Successful on a fresh server.
    // The public builders return their status themselves and leave this one
    // as it was; so does the page scan.
    Status getLastStatus() const;
    Status get_Version(std::uint32_t& version);
    static LibraryVersion get();
    static Status checkFirmwareVersion(std::uint32_t& minVersion);
    Status get_Parallel(std::uint32_t& val);
    Status put_Parallel(std::uint32_t v);
    Status get_DongleVer(std::uint32_t& val);
    void CheckStartingPages();

    // --- Packet error code mode ---------------------------------------------
    // 0 or negative: off; positive: on; exactly 2: on, with the complemented code.
    void setPecOption(std::int32_t pecOption);
    std::int32_t getPecOption() const;
    std::uint8_t getRxPec() const;

    // --- Register and block operations --------------------------------------
    Status get_Data(BusProtocol protocol, std::uint32_t uAddress, std::uint32_t uSlaveAddr,
                    std::uint32_t& val);
    Status put_Data(BusProtocol protocol, std::uint32_t uAddress, std::uint32_t uSlaveAddr,
                    std::uint32_t newVal, bool bGroup, std::int32_t iDelay);
    Status put_ControlByte(std::uint32_t uSlaveAddr);
    Status get_Block(bool pec, std::uint32_t uAddress, std::uint32_t uSlaveAddr,
                     std::int32_t& iBytes, std::span<std::uint8_t> data);
    Status put_Block(std::uint32_t uAddress, std::uint32_t uSlaveAddr, std::int32_t iBytes,
                     std::span<const std::uint8_t> data, bool Group);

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
    Status get_LongBlock(std::uint32_t uAddress, std::uint32_t uSlaveAddr, std::int32_t& iBytes,
                         std::span<std::uint8_t> data);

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
    Status transferMessages(std::span<const I2cMessage> messages);

    // --- Register reads over the HID adapter --------------------------------
    Status buildReadHID(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                        std::uint32_t& uData, std::uint16_t wData);
    Status buildReadHIDwithPEC(BusProtocol protocol, std::uint16_t uAddress,
                               std::uint16_t uSlaveAddr, std::uint32_t& uData,
                               std::uint16_t wData);

    // --- Register writes over the HID adapter -------------------------------
    Status buildWriteHID(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                         std::uint32_t uData, bool bGroup);
    Status buildWriteHIDwithPEC(BusProtocol protocol, std::uint16_t uAddress,
                                std::uint16_t uSlaveAddr, std::uint32_t uData, bool bGroup);

    // --- Block transfers over the HID adapter -------------------------------
    Status buildReadBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                             std::int32_t& iBytes, std::span<std::uint8_t> data);
    Status buildReadBlockHIDwithPEC(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                    std::int32_t& iBytes, std::span<std::uint8_t> data);
    Status buildWriteBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                              const std::int32_t& iBytes, std::span<const std::uint8_t> data,
                              bool bGroup);
    Status buildWriteBlockHIDwithPEC(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                     const std::int32_t& iBytes, std::span<const std::uint8_t> data,
                                     bool bGroup);
    // Block write-block read process call: data holds the iBytes bytes to write
    // on entry and the bytes read on return; iBytes then holds their count.
    Status buildWriteBlockReadBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                       std::int32_t& iBytes, std::span<std::uint8_t> data,
                                       bool bGroup);
    Status buildWriteBlockReadBlockHIDwithPEC(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                              std::int32_t& iBytes,
                                              std::span<std::uint8_t> data, bool bGroup);
    Status WRITE_SMBALERT_MASK(std::uint16_t uSlaveAddr, std::uint16_t command,
                               const std::uint16_t& mask_byte);
    Status READ_SMBALERT_MASK(std::uint16_t uSlaveAddr, std::uint16_t command,
                              std::uint16_t& mask_byte);

    // --- Bundle mode ---------------------------------------------------------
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
    Status get_DataBundle(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                          std::span<std::uint32_t> data, std::int32_t& nextIndex);
    Status get_BlockBundle(std::uint16_t uAddress, std::uint32_t uSlaveAddr, std::int32_t iBytes,
                           std::span<std::uint32_t> data, std::int32_t& nextIndex);
    Status buildReadHID_Bundle(BusProtocol protocol, std::uint16_t uAddress,
                               std::uint16_t uSlaveAddr, std::span<std::uint32_t> data,
                               std::int32_t& nextIndex);
    Status buildReadBlockHID_Bundle(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                    std::int32_t iBytes, std::span<std::uint32_t> data,
                                    std::int32_t& nextIndex);
    Status flushOutputBuf();
    Status flushOutputBuf_Bundle(std::span<std::uint32_t> data, std::int32_t& nextIndex);
    void PushPlaceholder();
    void clearQueues();

    // --- Scaled register access ----------------------------------------------
    Status get_Literal(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double& val,
                       std::uint32_t& rawval, BusProtocol protocol);
    Status put_Literal(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double newVal,
                       bool bGroup, BusProtocol protocol);
    Status get_Linear(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double& val,
                      std::uint32_t& rawval, BusProtocol protocol);
    Status put_Linear(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double newVal,
                      bool bGroup, BusProtocol protocol);

private:
    friend class OperationGuard;
    friend class PairStream;
    friend class RavlonTestAccess;
    friend class legacy::Sequence;

    // Which handle a guarded operation tests before it decides to open.
    enum class TestedHandle { Read, Write };

    // Control-byte vocabulary of the adapter frame.
    static constexpr std::int32_t CMD_WRITE = 0;
    static constexpr std::int32_t CMD_READ = 1;
    static constexpr std::int32_t PA_BLANK = 0;
    static constexpr std::int32_t PA_START = 8;
    static constexpr std::int32_t PA_STOP = 16;
    static constexpr std::int32_t PA_ACK = 8;
    static constexpr std::int32_t PA_NACK = 0;
    static constexpr std::int32_t OP_WRITEI2C = 0;
    static constexpr std::int32_t OP_READI2C = 1;
    static constexpr std::int32_t OP_WRITEPAR = 2;
    static constexpr std::int32_t OP_READPAR = 3;
    static constexpr std::int32_t OP_READFW = 4;

    // A handle holds 0 before the first open and -1 when closed or forgotten.
    static constexpr bool isOpen(std::intptr_t handle) noexcept {
        return handle != 0 && handle != -1;
    }

    // Runs work() as a guarded operation (see OperationGuard.h).
    template <class Work>
    Status guarded(TestedHandle handle, Work&& work) noexcept;

    // Connection.
    bool ConnectUSB();
    void CloseConnection();

    // Frame exchange.
    Status usbIo(std::span<std::uint8_t> out_buffer, std::span<std::uint8_t> in_buffer);
    Status usbIoHID(std::span<std::uint8_t> out_buffer, std::span<std::uint8_t> in_buffer);
    Status usbIoLegacy(std::span<std::uint8_t> out_buffer, std::span<std::uint8_t> in_buffer);

    // Ends a transaction that a failed exchange may have left holding the
    // bus: one byte read without acknowledge, then STOP. Leaves m_status alone.
    void endHeldTransaction();

    // Packet error code over data_len data slots of consecutive pairs, starting
    // at data[0] and stepping over the control bytes.
    std::uint8_t pec(std::span<const std::uint8_t> data, std::uint32_t data_len) const;
    bool pecOn() const { return pecOption > 0; }

    // Register transfers over the HID adapter: the plain and the PEC builder
    // of each direction differ only by the flag.
    Status readRegisterHID(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                           std::uint32_t& uData, std::uint16_t wData, bool fetchPec);
    Status writeRegisterHID(BusProtocol protocol, std::uint16_t uAddress,
                            std::uint16_t uSlaveAddr, std::uint32_t uData, bool bGroup,
                            bool addPec);
    // Appends one batched read (pairs is nullptr for a refused kind) and queues
    // the data slot of its pair resultPair as the entry's position.
    Status queueBatchedRead(const PairList* pairs, std::int32_t threshold,
                            std::uint8_t resultPair, BusProtocol kind, std::uint16_t uAddress,
                            std::uint16_t uSlaveAddr, std::span<std::uint32_t> data,
                            std::int32_t& nextIndex);

    // Block transfers over the HID adapter: the shared bodies of the plain and
    // PEC variants.
    Status readBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::int32_t iBytes,
                        std::span<std::uint8_t> data, bool withPec);
    Status writeBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::int32_t iBytes,
                         std::span<const std::uint8_t> data, bool bGroup, bool withPec);
    Status processCallHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::int32_t& iBytes,
                          std::span<std::uint8_t> data, bool bGroup, bool withPec);
    // The bodies of get_LongBlock and transferMessages, over either adapter.
    Status readLongBlock(std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::int32_t& iBytes,
                         std::span<std::uint8_t> data);
    Status transferI2c(std::span<const I2cMessage> messages);
    // Puts a write transaction of `pairs` pairs into outBuffer: at once as a
    // frame of its own, or in bundle mode appended to the batch (flushed first
    // when the batch stands beyond `threshold`). emit(frame, start) writes the
    // pairs from byte `start` on.
    template <class Emit>
    Status placeWrite(std::size_t pairs, std::int32_t threshold, Emit&& emit);
    // Delivers the queued entries already settled (resolved reads and
    // placeholders at the front) without sending anything; Failed when a
    // slot fell outside `data`.
    Status deliverSettled(std::span<std::uint32_t> data, std::int32_t& nextIndex);
    // Leaves bundle mode with the batch and the queues empty; false when
    // batched pairs or reads without their value were dropped.
    bool dropBatch() noexcept;
    // Exchanges one transaction on its own, built in outBuffer from
    // `pairs` (PairTemplate list): in bundle mode the batch goes first and the
    // buffer is left empty afterwards.
    template <class Pairs, class Args>
    Status exchangeAlone(const Pairs& pairs, const Args& args, std::span<std::uint8_t> answer);

    // Transactions over the legacy adapter.
    Status buildRead(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                     std::uint32_t& uData);
    Status buildWrite(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                      std::uint32_t uData, bool bGroup);
    Status buildReadBlock(std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::int32_t& iBytes,
                          std::span<std::uint8_t> data);
    Status buildWriteBlock(std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::int32_t iBytes,
                           std::span<const std::uint8_t> data, bool bGroup);

    // Scaled register access: the plain register builder of the adapter in
    // use, whatever the PEC mode (page argument 0 on the HID adapter).
    Status readPlain(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                     std::uint32_t& uData);
    Status writePlain(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                      std::uint32_t uData, bool bGroup);

    // Adapter functions.
    Status readParallel(std::uint32_t& uData);
    Status writeParallel(std::uint32_t uData);
    Status readDongleVer(std::uint32_t& uData);
    // Exchanges the one-pair frame of an adapter function when `handle` is
    // open; the answer lands in `answer`. Stores the result in m_status.
    Status adapterFunction(std::intptr_t handle, std::uint8_t opcode, std::uint8_t first,
                           std::uint8_t extra, std::span<std::uint8_t> answer);

    static std::mutex MonitorObject;
    static std::mutex MonitorObjectII;

    std::shared_ptr<UsbIo> m_usb;
    std::uint32_t g_in_report_buflen = 0;
    std::uint32_t g_out_report_buflen = 0;
    std::intptr_t m_hUSBWrite = 0;
    std::intptr_t m_hUSBRead = 0;
    Status m_status = Successful;
    // The last guarded operation's status before the collapse; atomic so that
    // it can be asked for without the lock.
    std::atomic<Status> m_lastStatus{Successful};
    bool m_bUsbHID = false;
    bool m_bBundle = false;
    std::array<std::uint8_t, 64> outBuffer{};
    std::int32_t outBufPos = 1;
    detail::Fifo<std::int32_t> index_queue;
    detail::Fifo<BusProtocol> prot_queue;
    // Values of queued reads whose frame went out without result extraction,
    // in queue order; they belong to the front entries of the two queues.
    detail::Fifo<std::uint32_t> resolved_values;
    std::int32_t pecOption = 0;
    std::uint8_t rxPec = 0;
};

}  // namespace Korvane::Ravlon
