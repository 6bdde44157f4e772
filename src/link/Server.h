// The server object's state and work, behind the public class Ravlon.
//
// Ravlon forwards each public operation to its Server. Everything a Server
// holds (the adapter handles, the batch frame and its queues, the PEC state)
// is internal; the public header shows only the API. The operations are
// implemented by layer: link/ (connection, frame exchange, housekeeping),
// transactions/ (the builders), bundle/ (the batch) and numeric/ (the scaled
// accessors).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "base/Fifo.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon {

struct PairList;

namespace internal {

class Server {
public:
    Server(Ravlon& owner, std::shared_ptr<UsbIo> usb);
    ~Server();

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Closes the connection and drops a batch still waiting.
    void Dispose();



    // --- Server object and connection --------------------------------------
    Status OpenPort();
    Status Reset();
    bool getHID() const;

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

    Status get_LongBlock(std::uint32_t uAddress, std::uint32_t uSlaveAddr, std::int32_t& iBytes,
                         std::span<std::uint8_t> data);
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
    // setBundle: each returns the mode before the call.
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


    // --- Internal ------------------------------------------------------------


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
    // The public object, for its field oldDongle.
    Ravlon& owner_;
};

}  // namespace internal
}  // namespace Korvane::Ravlon
