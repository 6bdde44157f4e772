// The library's PMBus vocabulary (command table, status
// flags, numeric formats), which ravlon.pmbus builds on.
#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "Bindings.h"
#include "ravlon/PacketErrorCode.h"
#include "ravlon/Pmbus.h"
#include "ravlon/SetPoints.h"

namespace Korvane::Ravlon::python {

namespace {

namespace pm = pmbus;

// Transaction, format and access names are the vocabulary's own
// (pmbus::transactionName, formatName, accessName).

// A refused conversion as ValueError with the library's sentence.
void check(pm::FormatError error) {
    // Callers hand over the error of a conversion that fills an out-parameter. The throw comes
    // before their return, so the 0 they start from is not given out as a result.
    if (error != pm::FormatError::None) throw py::value_error(std::string(pm::describe(error)));
}

// Gathers what a VOUT word needs to be read or written, for decode_vout, encode_vout and
// plan_set_point alike. The VID table and the coefficients are taken whenever they are given,
// whatever kind the mode byte names; a missing one leaves the format's initial value.
pm::VoutFormat voutFormat(std::int64_t mode, bool isSigned, std::optional<std::string> vid,
                          std::optional<std::tuple<int, int, int>> coefficients) {
    pm::VoutFormat format;
    format.mode = pm::voutMode(checkedByte(mode, "vout_mode"));
    format.signedMantissa = isSigned;
    if (vid) {
        // The lookup answers an unknown name with None; refusing it here keeps a misspelt table
        // from passing as no table.
        format.vid = pm::vidTableByName(*vid);
        if (format.vid == pm::VidTable::None)
            throw py::value_error("vid_table: \"5mV\" or \"10mV\" expected");
    }
    if (coefficients) {
        const auto [m, b, R] = *coefficients;
        // m and b must fit 16 signed bits and R 8, checked before the casts: an m of 40000 would
        // otherwise wrap to -25536 and scale wrongly.
        format.coefficients = {
            static_cast<std::int16_t>(checkedRange(m, "m", INT16_MIN, INT16_MAX)),
            static_cast<std::int16_t>(checkedRange(b, "b", INT16_MIN, INT16_MAX)),
            static_cast<std::int8_t>(checkedRange(R, "R", -128, 127))};
        format.haveCoefficients = true;
    }
    return format;
}

pm::Coefficients coefficientsArg(std::int64_t m, std::int64_t b, std::int64_t R) {
    return {static_cast<std::int16_t>(checkedRange(m, "m", INT16_MIN, INT16_MAX)),
            static_cast<std::int16_t>(checkedRange(b, "b", INT16_MIN, INT16_MAX)),
            static_cast<std::int8_t>(checkedRange(R, "R", -128, 127))};
}

// The Python objects for commands, registers and flags refer to rows in the library's tables and
// are not copies: the rows must stay in place for as long as a script may hold one. Their strings
// are copied into Python on each access.
void bindTables(py::module_& p) {
    py::class_<pm::Command>(p, "Command", "One PMBus command of the library's table.")
        .def_property_readonly("code", [](const pm::Command& c) { return c.code; })
        .def_property_readonly("name", [](const pm::Command& c) { return std::string(c.name); })
        .def_property_readonly(
            "transaction",
            [](const pm::Command& c) { return std::string(transactionName(c.transaction)); },
            "send_byte, byte, word, block, block_process_call or unknown")
        .def_property_readonly(
            "format", [](const pm::Command& c) { return std::string(formatName(c.format)); },
            "none, linear11, vout, direct, raw, block, text or status")
        .def_property_readonly("unit", [](const pm::Command& c) { return std::string(c.unit); })
        .def_property_readonly(
            "access", [](const pm::Command& c) { return std::string(accessName(c.access)); },
            "rw, r, w or send")
        .def_property_readonly("signed_mantissa",
                               [](const pm::Command& c) { return c.signedMantissa; })
        .def("__repr__", [](const pm::Command& c) {
            // Two hexadecimal digits, high half first: for code 0x8B, the shift gives 8 and the
            // mask gives 11, printed as B, so the text is "<Command 0x8B READ_VOUT>".
            return "<Command 0x" + std::string(1, "0123456789ABCDEF"[c.code >> 4]) +
                   std::string(1, "0123456789ABCDEF"[c.code & 15]) + " " + std::string(c.name) +
                   ">";
        });
    // For a returned pointer pybind11 would by default take ownership and delete it with the
    // Python object. These point into tables, so the lookups below pass `reference`. A null
    // pointer becomes None.
    const auto ref = py::return_value_policy::reference;
    p.def(
        "commands",
        [] {
            py::list all;
            for (const pm::Command& c : pm::commands())
                all.append(py::cast(&c, py::return_value_policy::reference));
            return all;
        },
        "Every command of the table, standard ones by code, then MFR_SPECIFIC_D0..FD.");
    p.def(
        "command_by_code",
        [](std::int64_t code) { return pm::commandByCode(checkedByte(code, "code")); },
        py::arg("code"), ref, "The command with that code, or None for a reserved code.");
    p.def(
        "command_by_name", [](const std::string& name) { return pm::commandByName(name); },
        py::arg("name"), ref, "The command of that name (any case), or None.");
    p.def(
        "closest_command_name",
        [](const std::string& name) { return std::string(pm::closestCommandName(name)); },
        py::arg("name"), "The known name a misspelt `name` most likely means, or \"\".");

    py::class_<pm::StatusFlag>(p, "StatusFlag", "One flag of a status register.")
        .def_property_readonly("name", [](const pm::StatusFlag& f) { return std::string(f.name); })
        .def_property_readonly("mask", [](const pm::StatusFlag& f) { return f.mask; })
        .def_property_readonly(
            "severity",
            [](const pm::StatusFlag& f) { return std::string(pm::severityName(f.severity)); })
        .def_property_readonly(
            "detail", [](const pm::StatusFlag& f) { return f.detail; },
            "The code of the register that explains this flag; 0: none.");
    py::class_<pm::StatusRegister>(p, "StatusRegister", "A status register and its flags.")
        .def_property_readonly("code", [](const pm::StatusRegister& r) { return r.code; })
        .def_property_readonly("name",
                               [](const pm::StatusRegister& r) { return std::string(r.name); })
        .def_property_readonly("word", [](const pm::StatusRegister& r) { return r.word; })
        .def_property_readonly(
            "flags",
            [](const pm::StatusRegister& r) {
                py::list flags;
                for (const pm::StatusFlag& f : r.flags)
                    flags.append(py::cast(&f, py::return_value_policy::reference));
                return flags;
            },
            "From the highest bit down.");
    p.def(
        "status_registers",
        [] {
            py::list all;
            for (const pm::StatusRegister& r : pm::statusRegisters())
                all.append(py::cast(&r, py::return_value_policy::reference));
            return all;
        },
        "STATUS_BYTE, STATUS_WORD and the detail registers, in code order.");
    p.def(
        "status_register",
        [](std::int64_t code) { return pm::statusRegister(checkedByte(code, "code")); },
        py::arg("code"), ref, "The status register with that code, or None.");
}

void bindFormats(py::module_& p) {
    p.def(
        "vout_mode",
        [](std::int64_t byte) {
            // For example 0x17 has the top three bits 000, absolute linear, and the low five bits
            // 10111, which as a two's complement number are 23 - 32 = -9: a step of 2^-9 V.
            const pm::VoutMode m = pm::voutMode(checkedByte(byte, "vout_mode"));
            py::dict d;
            d["kind"] = std::string(pm::voutModeKindName(m.kind));
            d["relative"] = m.relative;
            d["parameter"] = m.parameter;
            d["exponent"] = m.exponent;
            return d;
        },
        py::arg("vout_mode"), "VOUT_MODE taken apart: kind, relative, parameter, exponent.");
    p.def(
        "decode_vout",
        [](std::int64_t word, std::int64_t mode, bool isSigned, std::optional<std::string> vid,
           std::optional<std::tuple<int, int, int>> coefficients) {
            // The format is put together first, so a bad mode, table name or coefficient is
            // reported before the word is looked at. With mode 0x17 (exponent -9), word 0x0200 is
            // 512 / 512 = 1 V.
            const pm::VoutFormat format = voutFormat(mode, isSigned, std::move(vid), coefficients);
            double value = 0;
            check(pm::decodeVout(checkedWord(word, "word"), format, value));
            return value;
        },
        py::arg("word"), py::arg("vout_mode"), py::kw_only(), py::arg("signed") = false,
        py::arg("vid_table") = py::none(), py::arg("coefficients") = py::none(),
        "Volts of a VOUT-format word under the VOUT_MODE byte (linear: unsigned mantissa unless "
        "signed; VID: vid_table \"5mV\"/\"10mV\"; direct: coefficients (m, b, R)).");
    p.def(
        "encode_vout",
        [](double value, std::int64_t mode, bool isSigned, std::optional<std::string> vid,
           std::optional<std::tuple<int, int, int>> coefficients) {
            const pm::VoutFormat format = voutFormat(mode, isSigned, std::move(vid), coefficients);
            std::uint16_t word = 0;
            // The way back: 1 V under mode 0x17 is 1 * 512, word 0x0200.
            check(pm::encodeVout(value, format, word));
            return word;
        },
        py::arg("value"), py::arg("vout_mode"), py::kw_only(), py::arg("signed") = false,
        py::arg("vid_table") = py::none(), py::arg("coefficients") = py::none(),
        "The VOUT-format word of `value` volts; ValueError when no word carries it.");
    p.def(
        "plan_set_point",
        [](double value, std::int64_t mode, bool isSigned, std::optional<std::string> vid,
           std::optional<std::tuple<int, int, int>> coefficients, std::optional<double> voutMax,
           bool force) {
            const pm::VoutFormat format = voutFormat(mode, isSigned, std::move(vid), coefficients);
            // Only computes; sending the word is left to the caller. With mode 0x17 a step is
            // 1/512 V: 0.9 V is 460.8 steps, so the nearest word is 461, which carries 0.900390625
            // V. That is about 0.04 % off, within the 1 % limit, and the difference goes into the
            // note.
            const pm::SetPoint point = pm::planSetPoint(value, format, voutMax);
            // An empty reason means the word may be written. The hint at force is added just where
            // a word exists but was refused; where the conversion itself failed (point.error set),
            // force has nothing to write.
            if (const std::string why = pm::refusalReason(point, force); !why.empty()) {
                throw py::value_error(
                    why +
                    (point.error == pm::FormatError::None ? "; force=True writes it anyway" : "") +
                    "; nothing written");
            }
            return py::make_tuple(point.word, point.written, pm::roundingNote(point, force));
        },
        py::arg("value"), py::arg("vout_mode"), py::kw_only(), py::arg("signed") = false,
        py::arg("vid_table") = py::none(), py::arg("coefficients") = py::none(),
        py::arg("vout_max") = py::none(), py::arg("force") = false,
        "The set-point rule: (word, the value it carries, a note when that is not the value asked "
        "for, else \"\"); ValueError (nothing to write) when no word carries it, or unless forced, "
        "when the nearest step misses it by more than 1 % or lies above vout_max.");
    // Takes a Command object, not a name. pybind11 refuses None for a reference with a TypeError,
    // so the result of command_by_name must be tested first.
    p.def(
        "limited_by_vout_max", [](const pm::Command& c) { return pm::limitedByVoutMax(c); },
        py::arg("command"),
        "Whether writes of the command are held to the device's VOUT_MAX: the set-points "
        "VOUT_COMMAND, VOUT_MARGIN_HIGH and VOUT_MARGIN_LOW, not the limits.");
    // Needs no check: each 16-bit word is a number in this format, five bits of exponent and
    // eleven of mantissa, both signed. 0xF819 has exponent 11111 = -1 and mantissa 25, so 25 / 2 =
    // 12.5.
    p.def(
        "decode_linear11",
        [](std::int64_t word) { return pm::decodeLinear11(checkedWord(word, "word")); },
        py::arg("word"), "The value of a LINEAR11 word.");
    p.def(
        "encode_linear11",
        [](double value) {
            std::uint16_t word = 0;
            check(pm::encodeLinear11(value, word));
            return word;
        },
        py::arg("value"), "The nearest LINEAR11 word; ValueError when no word carries the value.");
    p.def(
        "decode_direct",
        [](std::int64_t word, std::int64_t m, std::int64_t b, std::int64_t R) {
            double value = 0;
            // Direct format solves X = (Y * 10^-R - b) / m for the signed word Y: with m = 2, b =
            // 0 and R = 1, word 250 gives 250 * 0.1 / 2 = 12.5.
            check(pm::decodeDirect(checkedWord(word, "word"), coefficientsArg(m, b, R), value));
            return value;
        },
        py::arg("word"), py::arg("m"), py::arg("b"), py::arg("R"),
        "The value of a direct-format word.");
    p.def(
        "encode_direct",
        [](double value, std::int64_t m, std::int64_t b, std::int64_t R) {
            std::uint16_t word = 0;
            // The inverse, Y = (m * X + b) * 10^R: 12.5 with m = 2, b = 0 and R = 1 is 25 * 10 =
            // 250.
            check(pm::encodeDirect(value, coefficientsArg(m, b, R), word));
            return word;
        },
        py::arg("value"), py::arg("m"), py::arg("b"), py::arg("R"),
        "The direct-format word of a value.");
    // Half precision has a sign bit, five exponent bits and ten fraction bits: 0x3C00 is 1.0 and
    // 0xC000 is -2.0. No word is refused, so there is no error to check.
    p.def(
        "decode_half", [](std::int64_t word) { return pm::decodeHalf(checkedWord(word, "word")); },
        py::arg("word"), "The value of an IEEE half-precision word.");
    p.def(
        "encode_half",
        [](double value) {
            std::uint16_t word = 0;
            check(pm::encodeHalf(value, word));
            return word;
        },
        py::arg("value"), "The IEEE half-precision word of a value.");
}

}  // namespace

// The command codes the vocabulary names (pmbus::kPage, ...), under their
// command's name.
void bindCommandCodes(py::module_& p) {
    const std::pair<const char*, std::uint8_t> codes[] = {
        {"PAGE", pm::kPage},
        {"OPERATION", pm::kOperation},
        {"CLEAR_FAULTS", pm::kClearFaults},
        {"PAGE_PLUS_WRITE", pm::kPagePlusWrite},
        {"PAGE_PLUS_READ", pm::kPagePlusRead},
        {"SMBALERT_MASK", pm::kSmbalertMask},
        {"VOUT_MODE", pm::kVoutMode},
        {"VOUT_COMMAND", pm::kVoutCommand},
        {"VOUT_MAX", pm::kVoutMax},
        {"COEFFICIENTS", pm::kCoefficients},
        {"STATUS_BYTE", pm::kStatusByte},
        {"STATUS_WORD", pm::kStatusWord},
        {"STATUS_CML", pm::kStatusCml},
        {"READ_VOUT", pm::kReadVout},
    };
    // Sets plain integers on the module, so a script can pass them wherever a code is expected.
    // The numbers come from the library's constants and are not repeated here.
    for (const auto& [name, code] : codes) p.attr(name) = code;
}

void bindPmbus(py::module_& m) {
    // At the top of the extension module; ravlon.pmbus is their public home.
    bindTables(m);
    // After bindTables: limited_by_vout_max takes a Command, and pybind11 can write the Python
    // name of that class into the generated signature only if it is registered by then.
    bindFormats(m);
    bindCommandCodes(m);
    // The library's own packet error code, the one its transactions compare.
    m.def(
        "smbus_pec",
        [](py::handle data, std::int64_t crc) {
            // `bytes` must live until smbusPec has run over its span. `crc` is the start value:
            // passing the PEC of one part continues it over the next, so the PEC of a + b is that
            // of b started from that of a. The nine ASCII digits 123456789 give 0xF4.
            const ByteArgument bytes(data, "data");
            return smbusPec(bytes.bytes(), checkedByte(crc, "crc"));
        },
        py::arg("data"), py::arg("crc") = 0,
        "CRC-8 (polynomial 0x07) of the bytes: the SMBus PEC.");
}

}  // namespace Korvane::Ravlon::python
