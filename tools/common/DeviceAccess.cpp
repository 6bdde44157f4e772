/*
 * Turns PMBus command codes into bus transactions, and the words they carry into values and back.
 * The command table's transaction picks the read or write, and its format picks the decoding:
 * LINEAR11 words stand alone, while VOUT words also need the device's VOUT_MODE. voutFormat
 * fetches that mode and keeps it in format_, which real, step and encode share, so pageChanged
 * must be called after a change of PAGE or words are scaled by the former page's format. A refused
 * read comes back as nullopt, a refused write as false.
 */
#include "DeviceAccess.h"

#include <array>
#include <cctype>

#include "Numbers.h"
#include "RegisterTarget.h"
#include "Values.h"
#include "ravlon/SetPoints.h"

namespace Korvane::Ravlon::cli {

namespace {

// Maps the table's transaction to the bus protocol; nullopt marks the kinds raw and write cannot
// carry, which they refuse before touching the bus.
std::optional<BusProtocol> kindOf(pmbus::Transaction t) {
    switch (t) {
        case pmbus::Transaction::Byte: return ReadWriteByte;
        case pmbus::Transaction::Word: return ReadWriteWord;
        case pmbus::Transaction::SendByte: return SendByte;
        default: return std::nullopt;
    }
}

}  // namespace

const pmbus::Command& pmbusCommand(std::uint8_t code) {
    // Stands in for codes the table lacks, so callers get a reference and not a null; static, so
    // that reference stays valid after the return.
    static const pmbus::Command unknown{};
    const pmbus::Command* c = pmbus::commandByCode(code);
    return c ? *c : unknown;
}

std::optional<std::uint16_t> DeviceAccess::raw(const pmbus::Command& command) {
    const auto kind = kindOf(command.transaction);
    // A send byte carries no data, so there is nothing to read back.
    if (!kind || *kind == SendByte) return std::nullopt;
    std::uint32_t value = 0;
    if (server_.get_Data(checkedKind(server_, *kind), command.code, address_, value) !=
        Successful) {
        return std::nullopt;
    }
    // A byte command keeps only the low 8 bits: a value of 0x1234 gives 0x34.
    return static_cast<std::uint16_t>(value & (*kind == ReadWriteByte ? 0xFF : 0xFFFF));
}

std::optional<std::uint16_t> DeviceAccess::raw(std::uint8_t code) {
    return raw(pmbusCommand(code));
}

std::optional<std::vector<std::uint8_t>> DeviceAccess::block(std::uint8_t code) {
    std::array<std::uint8_t, 255> bytes{};
    std::int32_t length = 0;
    if (server_.get_LongBlock(code, address_, length, bytes) != Successful || length < 0)
        return std::nullopt;
    return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + length);
}

std::optional<std::string> DeviceAccess::text(std::uint8_t code) {
    const auto bytes = block(code);
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
    // Checked after the padding is dropped, so trailing NULs do not force the hex form; one other
    // unprintable byte does. An empty text counts as printable and is returned empty.
    const bool printable = std::all_of(text.begin(), text.end(), [](char c) {
        return std::isprint(static_cast<unsigned char>(c)) != 0;
    });
    if (printable) return text;
    std::string shown;
    // Built from the untrimmed bytes, so trailing NULs and spaces show here.
    for (const std::uint8_t b : *bytes) shown += (shown.empty() ? "" : " ") + hex(b);
    return shown;
}

std::optional<pmbus::VoutFormat> DeviceAccess::voutFormat() {
    if (format_) return *format_;
    // The outer optional says the device was asked, the inner one whether it answered. Setting it
    // before the read makes a refusal stick: later calls return nullopt without another bus read
    // until pageChanged.
    format_.emplace(std::nullopt);
    const auto mode = raw(pmbus::kVoutMode);
    if (!mode) return std::nullopt;
    pmbus::VoutFormat f;
    f.mode = pmbus::voutMode(static_cast<std::uint8_t>(*mode));
    // Direct mode scales by coefficients the device holds itself. When they cannot be read the
    // format is still kept, without haveCoefficients being set here.
    if (f.mode.kind == pmbus::VoutModeKind::Direct) {
        if (const auto c = readCoefficients(server_, address_, pmbus::kVoutCommand)) {
            f.coefficients = *c;
            f.haveCoefficients = true;
        }
    }
    *format_ = f;
    return f;
}

std::optional<double> DeviceAccess::real(const pmbus::Command& command, std::uint16_t word) {
    if (command.format == pmbus::DataFormat::Linear11) return pmbus::decodeLinear11(word);
    if (command.format != pmbus::DataFormat::Vout) return std::nullopt;
    auto f = voutFormat();
    if (!f) return std::nullopt;
    // Signedness belongs to the command, not the page, so it is set on this copy and the cached
    // format stays neutral.
    f->signedMantissa = command.signedMantissa;
    double volts = 0;
    if (pmbus::decodeVout(word, *f, volts) != pmbus::FormatError::None) return std::nullopt;
    return volts;
}

double DeviceAccess::step(const pmbus::Command& command, std::uint16_t word) {
    if (command.format == pmbus::DataFormat::Linear11) return linear11Step(word);
    if (command.format != pmbus::DataFormat::Vout) return 0;
    auto f = voutFormat();
    if (!f) return 0;
    f->signedMantissa = command.signedMantissa;
    return pmbus::voutStep(word, *f);
}

std::optional<double> DeviceAccess::value(std::uint8_t code) {
    const pmbus::Command& c = pmbusCommand(code);
    const auto word = raw(c);
    // A refused read and an undecodable word both end as nullopt here; call raw and real
    // separately to tell them apart.
    return word ? real(c, *word) : std::nullopt;
}

std::optional<std::uint16_t> DeviceAccess::encode(const pmbus::Command& command, double value,
                                                  std::string& why) {
    std::uint16_t word = 0;
    pmbus::FormatError error = pmbus::FormatError::None;
    if (command.format == pmbus::DataFormat::Linear11) {
        error = pmbus::encodeLinear11(value, word);
    } else if (command.format == pmbus::DataFormat::Vout) {
        auto f = voutFormat();
        if (!f) {
            why = "the device gives no VOUT_MODE";
            return std::nullopt;
        }
        f->signedMantissa = command.signedMantissa;
        error = pmbus::encodeVout(value, *f, word);
    } else {
        why = std::string(command.name) + " takes no value in a unit";
        return std::nullopt;
    }
    if (error != pmbus::FormatError::None) {
        why = std::string(pmbus::describe(error));
        return std::nullopt;
    }
    return word;
}

bool DeviceAccess::write(const pmbus::Command& command, std::uint16_t word) {
    const auto kind = kindOf(command.transaction);
    if (!kind) return false;
    return server_.put_Data(checkedKind(server_, *kind), command.code, address_,
                            *kind == SendByte ? 0 : word, false, 0) == Successful;
}

// write takes the transaction from the table, so a Byte or Word code passed here would have 0
// written to it.
bool DeviceAccess::send(std::uint8_t code) { return write(pmbusCommand(code), 0); }

std::string shownValue(DeviceAccess& device, const pmbus::Command& command, std::uint16_t word) {
    if (const auto v = device.real(command, word))
        return withUnit(*v, command.unit, device.step(command, word));
    // Reached when real gives no value; the digits follow the transaction's width, four for a word
    // and two otherwise.
    return hex(word, command.transaction == pmbus::Transaction::Word ? 4 : 2);
}

}  // namespace Korvane::Ravlon::cli
