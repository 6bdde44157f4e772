// Scaled register access: guarded operations that read or write one register
// and convert between its LINEAR11 or LINEAR16 word and a real value.
//
// They always use the plain builders: the PEC mode has no effect here, and only
// a kind that carries its own PEC reads or writes one. LINEAR16 takes its
// exponent from the device's VOUT_MODE register, read under the same hold of
// the lock as the register itself, so no other operation can change the
// device's page or mode between the two transactions.
#include <cmath>

#include "link/OperationGuard.h"
#include "ravlon/PMBusFloatConverter.h"
#include "link/Server.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

namespace {

constexpr std::uint16_t kVoutMode = 0x20;

// Addresses and command codes reach the builders cut to 16 bits.
constexpr std::uint16_t cut(std::uint32_t v) { return static_cast<std::uint16_t>(v); }

bool passed(Status s) { return OperationGuard::collapse(s) == Successful; }

// A LINEAR16 mantissa (32-bit two's complement) that a register word carries,
// read as signed or as unsigned: -0x8000..0xFFFF.
bool fitsSixteenBits(std::uint32_t mantissa) {
    const auto v = static_cast<std::int32_t>(mantissa);
    return v >= -0x8000 && v <= 0xFFFF;
}

}  // namespace

Status Server::readPlain(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                         std::uint32_t& uData) {
    return m_bUsbHID ? readRegisterHID(protocol, uAddress, uSlaveAddr, uData, 0, false)
                     : buildRead(protocol, uAddress, uSlaveAddr, uData);
}

Status Server::writePlain(BusProtocol protocol, std::uint16_t uAddress, std::uint16_t uSlaveAddr,
                          std::uint32_t uData, bool bGroup) {
    return m_bUsbHID ? writeRegisterHID(protocol, uAddress, uSlaveAddr, uData, bGroup, false)
                     : buildWrite(protocol, uAddress, uSlaveAddr, uData, bGroup);
}

Status Server::get_Literal(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double& val,
                           std::uint32_t& rawval, BusProtocol protocol) {
    return guarded(TestedHandle::Read, [&] {
        std::uint32_t raw = 0;
        const Status s = readPlain(protocol, cut(uAddress), cut(uSlaveAddr), raw);
        if (!passed(s)) return s;
        val = PMBusFloatConverter::unsigned2literal(raw);
        rawval = raw;
        return s;
    });
}

// A NaN has no meaning as a set-point: it is refused before the adapter is
// touched, so nothing is written.
Status Server::put_Literal(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double newVal,
                           bool bGroup, BusProtocol protocol) {
    if (std::isnan(newVal)) return Failed;
    return guarded(TestedHandle::Write, [&] {
        const std::uint32_t w = PMBusFloatConverter::float2unsigned(static_cast<float>(newVal));
        return writePlain(protocol, cut(uAddress), cut(uSlaveAddr), w, bGroup);
    });
}

Status Server::get_Linear(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double& val,
                          std::uint32_t& rawval, BusProtocol protocol) {
    return guarded(TestedHandle::Read, [&] {
        std::uint32_t mode = 0;
        Status s = readPlain(ReadWriteByte, kVoutMode, cut(uSlaveAddr), mode);
        if (!passed(s)) return s;
        const std::uint32_t exponent = PMBusFloatConverter::signExtend(mode, 5);
        std::uint32_t raw = 0;
        s = readPlain(protocol, cut(uAddress), cut(uSlaveAddr), raw);
        if (!passed(s)) return s;
        val = PMBusFloatConverter::unsigned2linear(raw, exponent);
        rawval = raw;
        return s;
    });
}

// The encoder hands back the mantissa as computed; one that no 16-bit word
// carries (NaN and infinities included) is refused after the VOUT_MODE read
// instead of being written cut to its low bits. Mantissas 0x8000..0xFFFF are
// written as they are: that is the word a device reads as the value.
Status Server::put_Linear(std::uint32_t uAddress, std::uint32_t uSlaveAddr, double newVal,
                          bool bGroup, BusProtocol protocol) {
    return guarded(TestedHandle::Write, [&] {
        std::uint32_t mode = 0;
        const Status s = readPlain(ReadWriteByte, kVoutMode, cut(uSlaveAddr), mode);
        if (!passed(s)) return s;
        const auto narrowed = static_cast<float>(newVal);
        const std::uint32_t w = PMBusFloatConverter::float2unsigned(narrowed, mode);
        if (!std::isfinite(narrowed) || !fitsSixteenBits(w)) return Failed;
        return writePlain(protocol, cut(uAddress), cut(uSlaveAddr), w, bGroup);
    });
}

}  // namespace Korvane::Ravlon::internal
