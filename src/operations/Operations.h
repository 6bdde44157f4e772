// The operations layer: the guarded public operations of one server object.
//
// Each operation is a locked entry point: it runs as a guarded operation
// (OperationGuard.h: the operation lock held, the adapter opened on demand,
// the result collapsed to Successful or Failed) around an unlocked worker of
// the layers below (a builder of Transactions, a function of the Link). The
// workers take no lock and expect to run inside a guard; the operations
// choose the worker by the adapter in use and the PEC mode.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "bundle/BundleMode.h"
#include "link/Link.h"
#include "ravlon/Ravlon.h"
#include "transactions/Transactions.h"

namespace Korvane::Ravlon::internal {

// The public operations take addresses and command codes as 32-bit values;
// they reach the builders cut to 16 bits.
constexpr std::uint16_t cut(std::uint32_t v) noexcept { return static_cast<std::uint16_t>(v); }

class Operations {
public:
    Operations(Link& link, BundleMode& bundle, Transactions& transactions) noexcept
        : link_(link), bundle_(bundle), transactions_(transactions) {}

    Operations(const Operations&) = delete;
    Operations& operator=(const Operations&) = delete;

    // --- Adapter housekeeping and diagnostics -----------------------------------
    [[nodiscard]] Status get_Status();
    [[nodiscard]] Status getLastStatus() const noexcept {
        return lastStatus_.load(std::memory_order_relaxed);
    }
    [[nodiscard]] Status get_Version(std::uint32_t& version);
    [[nodiscard]] Status get_Parallel(std::uint32_t& value);
    [[nodiscard]] Status put_Parallel(std::uint32_t value);
    [[nodiscard]] Status get_DongleVer(std::uint32_t& version);
    void CheckStartingPages();

    // --- Register and block operations ------------------------------------------
    [[nodiscard]] Status get_Data(BusProtocol protocol, std::uint32_t command,
                                  std::uint32_t slaveAddr, std::uint32_t& value);
    [[nodiscard]] Status put_Data(BusProtocol protocol, std::uint32_t command,
                                  std::uint32_t slaveAddr, std::uint32_t value, bool group,
                                  std::int32_t delayMs);
    [[nodiscard]] Status put_ControlByte(std::uint32_t slaveAddr);
    [[nodiscard]] Status get_Block(std::uint32_t command, std::uint32_t slaveAddr,
                                   std::int32_t& count, std::span<std::uint8_t> data);
    [[nodiscard]] Status put_Block(std::uint32_t command, std::uint32_t slaveAddr,
                                   std::int32_t count, std::span<const std::uint8_t> data,
                                   bool group);
    [[nodiscard]] Status get_LongBlock(std::uint32_t command, std::uint32_t slaveAddr,
                                       std::int32_t& count, std::span<std::uint8_t> data);
    [[nodiscard]] Status transferMessages(std::span<const I2cMessage> messages);

    // --- Batched reads ------------------------------------------------------------
    [[nodiscard]] Status get_DataBundle(BusProtocol protocol, std::uint16_t command,
                                        std::uint16_t slaveAddr, std::span<std::uint32_t> data,
                                        std::int32_t& nextIndex);
    [[nodiscard]] Status get_BlockBundle(std::uint16_t command, std::uint32_t slaveAddr,
                                         std::int32_t count, std::span<std::uint32_t> data,
                                         std::int32_t& nextIndex);
    [[nodiscard]] Status get_QueryBundle(std::uint8_t command, std::uint32_t slaveAddr,
                                         std::span<std::uint32_t> data, std::int32_t& nextIndex);

    // --- Scaled register access: LINEAR11 (get/put_Literal), LINEAR16 (get/put_Linear)
    [[nodiscard]] Status get_Literal(std::uint32_t command, std::uint32_t slaveAddr, double& value,
                                     std::uint32_t& raw, BusProtocol protocol);
    [[nodiscard]] Status put_Literal(std::uint32_t command, std::uint32_t slaveAddr, double value,
                                     bool group, BusProtocol protocol);
    [[nodiscard]] Status get_Linear(std::uint32_t command, std::uint32_t slaveAddr, double& value,
                                    std::uint32_t& raw, BusProtocol protocol);
    [[nodiscard]] Status put_Linear(std::uint32_t command, std::uint32_t slaveAddr, double value,
                                    bool group, BusProtocol protocol);

private:
    // Runs work() as a guarded operation (see OperationGuard.h).
    template <class Work>
    [[nodiscard]] Status guarded(TestedHandle handle, Work&& work) noexcept;
    // Runs a batched read's builder as a guarded read, handing back the
    // builder's own status where the guard lets it through.
    template <class Build>
    [[nodiscard]] Status queuedRead(Build&& build) noexcept;

    // The unlocked workers of the LINEAR16 accessors (VOUT_MODE and the
    // register under one hold), run inside their guard.
    Status readLinear16(std::uint16_t command, std::uint16_t slaveAddr, double& value,
                        std::uint32_t& raw, BusProtocol protocol);
    Status writeLinear16(std::uint16_t command, std::uint16_t slaveAddr, double value, bool group,
                         BusProtocol protocol);

    Link& link_;
    BundleMode& bundle_;
    Transactions& transactions_;
    // The last guarded operation's status before the collapse; atomic so that
    // it can be asked for without the lock.
    std::atomic<Status> lastStatus_{Successful};
};

}  // namespace Korvane::Ravlon::internal
