// Why a bus operation failed, in the words an I2C/SMBus user knows: one
// reason per kind of failure, each with the errno that Linux's I2C stack
// reports for it, a short name (for metrics labels and JSON) and a sentence
// (for messages). The tool, the Python package and the dashboard all take
// their reasons from this one table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ravlon/Export.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::pmbus {

enum class BusFault : std::uint8_t {
    None,             // the operation succeeded
    AddressNack,      // ENXIO: no device acknowledged the address
    DataNack,         // EREMOTEIO: a command or data byte was not acknowledged
    Failed,           // EIO: the adapter reported failure without saying which byte
    BadPec,           // EBADMSG: the PEC received does not match
    Timeout,          // ETIMEDOUT: the adapter did not answer in time
    NoAdapter,        // ENODEV: no adapter, or it went away
    BusBusy,          // EAGAIN: the bus or the adapter is in use
    BlockTooLong,     // EPROTO: the device announced a block longer than the room for it
    InvalidArgument,  // EINVAL: refused before any byte reached the bus
    AdapterBusy,      // EBUSY: another process held the adapter's lock past the lock timeout
};

struct BusFaultInfo {
    BusFault fault = BusFault::None;
    std::string_view name;       // "address_nack", "timeout", ...
    std::string_view errnoName;  // "ENXIO", ...; "" for None
    int errnoValue = 0;          // this platform's value of errnoName (EIO where it has none)
    std::string_view text;       // "no device acknowledges the address", ...
};

// Every reason, in enumeration order.
RAVLON_API std::span<const BusFaultInfo> busFaults();

RAVLON_API const BusFaultInfo& busFaultInfo(BusFault fault);

// The reason a status stands for, without looking at the bus: Timeout,
// NoUSB, BadPEC and Busy have their own; Failed (and any other failure) is the
// adapter's plain failure.
RAVLON_API BusFault busFaultOf(Status status);

// The reason behind a failed operation on the device at the 8-bit address
// byte `uSlaveAddr`. A Failed from a guarded operation is first replaced by
// getLastStatus(). Where that is still a plain failure, the adapter is asked
// for its firmware version (no answer: it went away) and the address is
// probed once with a quick write (no acknowledge: the address is absent),
// so a missing device, a missing adapter and a refused byte are told apart.
// The probe writes no command code, so it sets no STATUS_CML flag.
RAVLON_API BusFault diagnoseFailure(Ravlon& server, Status status, std::uint32_t uSlaveAddr);

// The probe alone, for a plain failure whose status needs no resolving (a
// public builder's own): NoAdapter, AddressNack or Failed.
RAVLON_API BusFault probeFailure(Ravlon& server, std::uint32_t uSlaveAddr);

}  // namespace Korvane::Ravlon::pmbus
