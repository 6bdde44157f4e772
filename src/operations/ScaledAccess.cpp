// Scaled register access: guarded operations that read or write one register
// and convert between its word and a real value. get/put_Literal carry the
// value as LINEAR11 (5-bit exponent, 11-bit mantissa in the word itself);
// get/put_Linear as LINEAR16 (a 16-bit mantissa whose exponent is the
// device's VOUT_MODE).
//
// They always use the plain builders: the PEC mode has no effect here, and only
// a kind that carries its own PEC reads or writes one. LINEAR16 takes its
// exponent from VOUT_MODE, read under the same hold of the lock as the
// register itself, so no other operation can change the device's page or mode
// between the two transactions.
#include <cmath>

#include "operations/OperationGuard.h"
#include "operations/Operations.h"
#include "ravlon/PMBusFloatConverter.h"
#include "ravlon/Pmbus.h"
#include "ravlon/Ravlon.h"

namespace Korvane::Ravlon::internal {

namespace {

bool passed(Status s) { return OperationGuard::collapse(s) == Successful; }

// A LINEAR16 mantissa (32-bit two's complement) that a register word carries,
// read as signed or as unsigned: -0x8000..0xFFFF.
bool fitsSixteenBits(std::uint32_t mantissa) {
    const auto v = static_cast<std::int32_t>(mantissa);
    return v >= -0x8000 && v <= 0xFFFF;
}

}  // namespace

Status Operations::get_Literal(std::uint32_t command, std::uint32_t slaveAddr, double& value,
                               std::uint32_t& raw, BusProtocol protocol) {
    return guarded(TestedHandle::Read, [&] {
        std::uint32_t word = 0;
        const Status s =
            transactions_.readRegister(protocol, cut(command), cut(slaveAddr), word, false);
        if (!passed(s)) return s;
        value = PMBusFloatConverter::unsigned2literal(word);
        raw = word;
        return s;
    });
}

// A NaN has no meaning as a set-point: it is refused before the adapter is
// touched, so nothing is written.
Status Operations::put_Literal(std::uint32_t command, std::uint32_t slaveAddr, double value,
                               bool group, BusProtocol protocol) {
    if (std::isnan(value)) return Failed;
    return guarded(TestedHandle::Write, [&] {
        const std::uint32_t word = PMBusFloatConverter::float2unsigned(static_cast<float>(value));
        return transactions_.writeRegister(protocol, cut(command), cut(slaveAddr), word, group,
                                           false);
    });
}

Status Operations::get_Linear(std::uint32_t command, std::uint32_t slaveAddr, double& value,
                              std::uint32_t& raw, BusProtocol protocol) {
    return guarded(TestedHandle::Read, [&] {
        return readLinear16(cut(command), cut(slaveAddr), value, raw, protocol);
    });
}

Status Operations::readLinear16(std::uint16_t command, std::uint16_t slaveAddr, double& value,
                                std::uint32_t& raw, BusProtocol protocol) {
    std::uint32_t mode = 0;
    Status s = transactions_.readRegister(ReadWriteByte, pmbus::kVoutMode, slaveAddr, mode, false);
    if (!passed(s)) return s;
    const std::uint32_t exponent = PMBusFloatConverter::signExtend(mode, 5);
    std::uint32_t word = 0;
    s = transactions_.readRegister(protocol, command, slaveAddr, word, false);
    if (!passed(s)) return s;
    value = PMBusFloatConverter::unsigned2linear(word, exponent);
    raw = word;
    return s;
}

Status Operations::put_Linear(std::uint32_t command, std::uint32_t slaveAddr, double value,
                              bool group, BusProtocol protocol) {
    return guarded(TestedHandle::Write, [&] {
        return writeLinear16(cut(command), cut(slaveAddr), value, group, protocol);
    });
}

// The encoder hands back the mantissa as computed; one that no 16-bit word
// carries (NaN and infinities included) is refused after the VOUT_MODE read
// instead of being written cut to its low bits. Mantissas 0x8000..0xFFFF are
// written as they are: that is the word a device reads as the value.
Status Operations::writeLinear16(std::uint16_t command, std::uint16_t slaveAddr, double value,
                                 bool group, BusProtocol protocol) {
    std::uint32_t mode = 0;
    const Status s =
        transactions_.readRegister(ReadWriteByte, pmbus::kVoutMode, slaveAddr, mode, false);
    if (!passed(s)) return s;
    const auto narrowed = static_cast<float>(value);
    const std::uint32_t word = PMBusFloatConverter::float2unsigned(narrowed, mode);
    if (!std::isfinite(narrowed) || !fitsSixteenBits(word)) return Failed;
    return transactions_.writeRegister(protocol, command, slaveAddr, word, group, false);
}

}  // namespace Korvane::Ravlon::internal
