// The reasons a bus operation fails, with the errno Linux's I2C stack gives
// each, and the diagnosis that tells a missing device from a refused byte.
#include "ravlon/BusFaults.h"

#include <array>
#include <cerrno>

namespace Korvane::Ravlon::pmbus {

namespace {

// Not every platform's <cerrno> has every name Linux uses; the others read
// as EIO there, which is what a caller that knows only EIO expects.
#ifdef EREMOTEIO
constexpr int kRemoteIo = EREMOTEIO;
#else
constexpr int kRemoteIo = EIO;
#endif
#ifdef EPROTO
constexpr int kProtocol = EPROTO;
#else
constexpr int kProtocol = EIO;
#endif
#ifdef EBADMSG
constexpr int kBadMessage = EBADMSG;
#else
constexpr int kBadMessage = EIO;
#endif

using F = BusFault;

// Indexed by the enumerator's value.
constexpr std::array<BusFaultInfo, 11> kFaults{{
    {F::None, "ok", "", 0, "success"},
    {F::AddressNack, "address_nack", "ENXIO", ENXIO, "no device acknowledges the address"},
    {F::DataNack, "data_nack", "EREMOTEIO", kRemoteIo,
     "a command or data byte was not acknowledged"},
    {F::Failed, "failed", "EIO", EIO,
     "the address was acknowledged, then a byte was refused or the adapter failed the transfer"},
    {F::BadPec, "bad_pec", "EBADMSG", kBadMessage, "bad PEC"},
    {F::Timeout, "timeout", "ETIMEDOUT", ETIMEDOUT, "timeout: the adapter did not answer in time"},
    {F::NoAdapter, "no_adapter", "ENODEV", ENODEV,
     "no adapter: it could not be opened or went away"},
    {F::BusBusy, "bus_busy", "EAGAIN", EAGAIN, "the bus or the adapter is busy"},
    {F::BlockTooLong, "block_too_long", "EPROTO", kProtocol,
     "the device announced a block longer than the room for it"},
    {F::InvalidArgument, "invalid_argument", "EINVAL", EINVAL,
     "refused before anything reached the bus"},
    {F::AdapterBusy, "adapter_busy", "EBUSY", EBUSY, "adapter busy: another process holds it"},
}};

}  // namespace

std::span<const BusFaultInfo> busFaults() { return kFaults; }

const BusFaultInfo& busFaultInfo(BusFault fault) {
    const auto i = static_cast<std::size_t>(fault);
    return i < kFaults.size() ? kFaults[i] : kFaults[static_cast<std::size_t>(F::Failed)];
}

BusFault busFaultOf(Status status) {
    switch (status) {
        case Successful: return F::None;
        case Timeout: return F::Timeout;
        case NoUSB: return F::NoAdapter;
        case BadPEC: return F::BadPec;
        case Busy: return F::AdapterBusy;
        default: return F::Failed;
    }
}

BusFault diagnoseFailure(Ravlon& server, Status status, std::uint32_t uSlaveAddr) {
    if (status == Failed) {
        const Status behind = server.getLastStatus();
        if (behind != Successful && behind != Bundle) status = behind;
    }
    const BusFault fault = busFaultOf(status);
    return fault == F::Failed ? probeFailure(server, uSlaveAddr) : fault;
}

BusFault probeFailure(Ravlon& server, std::uint32_t uSlaveAddr) {
    // The adapter answers a firmware read whenever it is there: a failure
    // here means it went away (an unplug mid-session fails the same way).
    std::uint32_t firmware = 0;
    if (server.get_DongleVer(firmware) != Successful) return F::NoAdapter;
    // A quick write: START, the address, STOP. No command code goes out, so a
    // PMBus device flags nothing in STATUS_CML for it.
    const I2cMessage quick[] = {{uSlaveAddr & 0xFEu, false, {}}};
    return server.transferMessages(quick) == Successful ? F::Failed : F::AddressNack;
}

}  // namespace Korvane::Ravlon::pmbus
