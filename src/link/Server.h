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

#include "bundle/Batch.h"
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

    // The public operations, as Ravlon declares and documents them.

    // --- Server object and connection --------------------------------------
    [[nodiscard]] Status OpenPort();
    [[nodiscard]] Status Reset();
    bool getHID() const;

    // --- Adapter housekeeping and diagnostics -------------------------------
    [[nodiscard]] Status get_Status();
    [[nodiscard]] Status getLastStatus() const;
    [[nodiscard]] Status get_Version(std::uint32_t& version);
    [[nodiscard]] Status get_Parallel(std::uint32_t& val);
    [[nodiscard]] Status put_Parallel(std::uint32_t v);
    [[nodiscard]] Status get_DongleVer(std::uint32_t& val);
    void CheckStartingPages();

    // --- Packet error code mode ---------------------------------------------
    void setPecOption(std::int32_t pecOption);
    std::int32_t getPecOption() const;
    std::uint8_t getRxPec() const;

    // --- Register and block operations --------------------------------------
    [[nodiscard]] Status get_Data(BusProtocol protocol, std::uint32_t uAddress, std::uint32_t uSlaveAddr,
                    std::uint32_t& val);
    [[nodiscard]] Status put_Data(BusProtocol protocol, std::uint32_t uAddress, std::uint32_t uSlaveAddr,
                    std::uint32_t newVal, bool bGroup, std::int32_t iDelay);
    [[nodiscard]] Status put_ControlByte(std::uint32_t uSlaveAddr);
    [[nodiscard]] Status get_Block(bool pec, std::uint32_t uAddress, std::uint32_t uSlaveAddr,
                     std::int32_t& iBytes, std::span<std::uint8_t> data);
    [[nodiscard]] Status put_Block(std::uint32_t uAddress, std::uint32_t uSlaveAddr, std::int32_t iBytes,
                     std::span<const std::uint8_t> data, bool Group);
    [[nodiscard]] Status get_LongBlock(std::uint32_t uAddress, std::uint32_t uSlaveAddr, std::int32_t& iBytes,
                         std::span<std::uint8_t> data);
    [[nodiscard]] Status transferMessages(std::span<const I2cMessage> messages);

    // --- Register reads over the HID adapter --------------------------------
    [[nodiscard]] Status buildReadHID(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                        std::uint32_t& uData, std::uint16_t wData);
    [[nodiscard]] Status buildReadHIDwithPEC(BusProtocol protocol, std::uint16_t uAddress,
                               std::uint16_t uSlaveAddr, std::uint32_t& uData,
                               std::uint16_t wData);

    // --- Register writes over the HID adapter -------------------------------
    [[nodiscard]] Status buildWriteHID(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                         std::uint32_t uData, bool bGroup);
    [[nodiscard]] Status buildWriteHIDwithPEC(BusProtocol protocol, std::uint16_t uAddress,
                                std::uint16_t uSlaveAddr, std::uint32_t uData, bool bGroup);

    // --- Block transfers over the HID adapter -------------------------------
    [[nodiscard]] Status buildReadBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                             std::int32_t& iBytes, std::span<std::uint8_t> data);
    [[nodiscard]] Status buildReadBlockHIDwithPEC(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                    std::int32_t& iBytes, std::span<std::uint8_t> data);
    [[nodiscard]] Status buildWriteBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                              const std::int32_t& iBytes, std::span<const std::uint8_t> data,
                              bool bGroup);
    [[nodiscard]] Status buildWriteBlockHIDwithPEC(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                     const std::int32_t& iBytes, std::span<const std::uint8_t> data,
                                     bool bGroup);
    [[nodiscard]] Status buildWriteBlockReadBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                       std::int32_t& iBytes, std::span<std::uint8_t> data,
                                       bool bGroup);
    [[nodiscard]] Status buildWriteBlockReadBlockHIDwithPEC(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                              std::int32_t& iBytes,
                                              std::span<std::uint8_t> data, bool bGroup);
    [[nodiscard]] Status WRITE_SMBALERT_MASK(std::uint16_t uSlaveAddr, std::uint16_t command,
                               const std::uint16_t& mask_byte);
    [[nodiscard]] Status READ_SMBALERT_MASK(std::uint16_t uSlaveAddr, std::uint16_t command,
                              std::uint16_t& mask_byte);

    // --- Bundle mode ---------------------------------------------------------
    bool setBundle(bool enable);
    bool setBundle(bool enable, Status& lastStatus);
    bool setBundle(bool enable, std::span<std::uint32_t> data, std::int32_t& nextIndex);
    bool setBundle(bool enable, std::span<std::uint32_t> data, std::int32_t& nextIndex,
                   Status& lastStatus);
    bool getBundle() const;
    [[nodiscard]] Status get_DataBundle(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                          std::span<std::uint32_t> data, std::int32_t& nextIndex);
    [[nodiscard]] Status get_BlockBundle(std::uint16_t uAddress, std::uint32_t uSlaveAddr, std::int32_t iBytes,
                           std::span<std::uint32_t> data, std::int32_t& nextIndex);
    [[nodiscard]] Status buildReadHID_Bundle(BusProtocol protocol, std::uint16_t uAddress,
                               std::uint16_t uSlaveAddr, std::span<std::uint32_t> data,
                               std::int32_t& nextIndex);
    [[nodiscard]] Status buildReadBlockHID_Bundle(std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                                    std::int32_t iBytes, std::span<std::uint32_t> data,
                                    std::int32_t& nextIndex);
    [[nodiscard]] Status flushOutputBuf();
    [[nodiscard]] Status flushOutputBuf_Bundle(std::span<std::uint32_t> data, std::int32_t& nextIndex);
    void PushPlaceholder();
    void clearQueues();

    // --- Scaled register access ----------------------------------------------
    [[nodiscard]] Status get_Literal(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double& val,
                       std::uint32_t& rawval, BusProtocol protocol);
    [[nodiscard]] Status put_Literal(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double newVal,
                       bool bGroup, BusProtocol protocol);
    [[nodiscard]] Status get_Linear(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double& val,
                      std::uint32_t& rawval, BusProtocol protocol);
    [[nodiscard]] Status put_Linear(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double newVal,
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
    [[nodiscard]] Status guarded(TestedHandle handle, Work&& work) noexcept;

    // Connection.
    bool ConnectUSB();
    void CloseConnection();

    // Frame exchange.
    [[nodiscard]] Status usbIo(std::span<std::uint8_t> out_buffer, std::span<std::uint8_t> in_buffer);
    [[nodiscard]] Status usbIoHID(std::span<std::uint8_t> out_buffer, std::span<std::uint8_t> in_buffer);
    [[nodiscard]] Status usbIoLegacy(std::span<std::uint8_t> out_buffer, std::span<std::uint8_t> in_buffer);

    // Ends a transaction that a failed exchange may have left holding the
    // bus: one byte read without acknowledge, then STOP. Leaves m_status alone.
    void endHeldTransaction();

    // Packet error code over data_len data slots of consecutive pairs, starting
    // at data[0] and stepping over the control bytes.
    std::uint8_t pec(std::span<const std::uint8_t> data, std::uint32_t data_len) const;
    bool pecOn() const { return pecOption > 0; }

    // Register transfers over the HID adapter: the plain and the PEC builder
    // of each direction differ only by the flag.
    [[nodiscard]] Status readRegisterHID(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                           std::uint32_t& uData, std::uint16_t wData, bool fetchPec);
    [[nodiscard]] Status writeRegisterHID(BusProtocol protocol, std::uint16_t uAddress,
                            std::uint16_t uSlaveAddr, std::uint32_t uData, bool bGroup,
                            bool addPec);
    // Appends one batched read (pairs is nullptr for a refused kind) and queues
    // the data slot of its pair resultPair as the entry's position.
    [[nodiscard]] Status queueBatchedRead(const PairList* pairs, std::int32_t threshold,
                            std::uint8_t resultPair, BusProtocol kind, std::uint16_t uAddress,
                            std::uint16_t uSlaveAddr, std::span<std::uint32_t> data,
                            std::int32_t& nextIndex);

    // Block transfers over the HID adapter: the shared bodies of the plain and
    // PEC variants.
    [[nodiscard]] Status readBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::int32_t iBytes,
                        std::span<std::uint8_t> data, bool withPec);
    [[nodiscard]] Status writeBlockHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::int32_t iBytes,
                         std::span<const std::uint8_t> data, bool bGroup, bool withPec);
    [[nodiscard]] Status processCallHID(std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::int32_t& iBytes,
                          std::span<std::uint8_t> data, bool bGroup, bool withPec);
    // The bodies of get_LongBlock and transferMessages, over either adapter.
    [[nodiscard]] Status readLongBlock(std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::int32_t& iBytes,
                         std::span<std::uint8_t> data);
    Status transferI2c(std::span<const I2cMessage> messages);
    // Puts a write transaction of `pairs` pairs into the batch's frame: at once as a
    // frame of its own, or in bundle mode appended to the batch (flushed first
    // when the batch stands beyond `threshold`). emit(frame, start) writes the
    // pairs from byte `start` on.
    template <class Emit>
    [[nodiscard]] Status placeWrite(std::size_t pairs, std::int32_t threshold, Emit&& emit);
    // In bundle mode, sends the batch before a transaction that travels
    // alone (its answer is needed at once, or it must follow what is batched).
    void sendBatchFirst();
    // Delivers the queued entries already settled (resolved reads and
    // placeholders at the front) without sending anything; Failed when a
    // slot fell outside `data`.
    [[nodiscard]] Status deliverSettled(std::span<std::uint32_t> data, std::int32_t& nextIndex);
    // Leaves bundle mode with the batch and the queues empty; false when
    // batched pairs or reads without their value were dropped.
    bool dropBatch() noexcept;
    // Exchanges one transaction on its own, built in the batch's frame from
    // `pairs` (PairTemplate list): in bundle mode the batch goes first and the
    // buffer is left empty afterwards.
    template <class Pairs, class Args>
    [[nodiscard]] Status exchangeAlone(const Pairs& pairs, const Args& args, std::span<std::uint8_t> answer);

    // Transactions over the legacy adapter.
    [[nodiscard]] Status buildRead(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                     std::uint32_t& uData);
    [[nodiscard]] Status buildWrite(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                      std::uint32_t uData, bool bGroup);
    [[nodiscard]] Status buildReadBlock(std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::int32_t& iBytes,
                          std::span<std::uint8_t> data);
    [[nodiscard]] Status buildWriteBlock(std::uint16_t uAddress, std::uint16_t uSlaveAddr, std::int32_t iBytes,
                           std::span<const std::uint8_t> data, bool bGroup);

    // Scaled register access: the plain register builder of the adapter in
    // use, whatever the PEC mode (page argument 0 on the HID adapter).
    [[nodiscard]] Status readPlain(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                     std::uint32_t& uData);
    [[nodiscard]] Status writePlain(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                      std::uint32_t uData, bool bGroup);

    // Adapter functions.
    [[nodiscard]] Status readParallel(std::uint32_t& uData);
    [[nodiscard]] Status writeParallel(std::uint32_t uData);
    [[nodiscard]] Status readDongleVer(std::uint32_t& uData);
    // Exchanges the one-pair frame of an adapter function when `handle` is
    // open; the answer lands in `answer`. Stores the result in m_status.
    [[nodiscard]] Status adapterFunction(std::intptr_t handle, std::uint8_t opcode, std::uint8_t first,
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
    // The frame being filled and the reads waiting for their values.
    Batch batch_;
    std::int32_t pecOption = 0;
    std::uint8_t rxPec = 0;
    // The public object, for its field oldDongle.
    Ravlon& owner_;
};

}  // namespace internal
}  // namespace Korvane::Ravlon
