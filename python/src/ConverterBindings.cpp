// ravlon.PMBusFloatConverter: the library's LINEAR11 and LINEAR16 conversions.
#include "Bindings.h"
#include "ravlon/PMBusFloatConverter.h"

namespace Korvane::Ravlon::python {

// Integer arguments are taken as 64-bit values and narrowed by checkedU32 or checkedI32. A
// negative number thus gives a ValueError that names the argument: uExp = -1 is refused with "must
// be in 0..4294967295, got -1".
void bindConverter(py::module_& m) {
    using C = PMBusFloatConverter;
    py::class_<C> c(m, "PMBusFloatConverter",
                    "Conversions between real numbers and PMBus LINEAR11 words and LINEAR16 "
                    "mantissas (static methods).");
    c.def_static(
        "signExtend",
        [](std::int64_t u, std::int64_t length) {
            return C::signExtend(checkedU32(u, "u"), checkedI32(length, "length"));
        },
        py::arg("u"), py::arg("length"), "Sign-extends the low `length` bits of u to 32 bits.");
    c.def_static(
        "float2unsigned",
        [](float fIn, py::object uExp) {
            // None, and not 0, selects the LINEAR11 form, because 0 is a valid LINEAR16 exponent.
            // Negative exponents are passed as their 5-bit two's complement, since checkedU32
            // refuses a minus sign: -12 is given as 32 - 12 = 20, or 0x14.
            if (uExp.is_none()) return C::float2unsigned(fIn);
            return C::float2unsigned(fIn, checkedU32(uExp.cast<std::int64_t>(), "uExp"));
        },
        py::arg("fIn"), py::arg("uExp") = py::none(),
        "float2unsigned(fIn) -> LINEAR11 word\n"
        "float2unsigned(fIn, uExp) -> LINEAR16 mantissa, exponent in bits 4..0 of uExp");
    c.def_static(
        "LinearToUnsigned",
        [](float fIn, std::int64_t uExp) {
            // Unlike in float2unsigned, uExp has no default here, so this name cannot produce a
            // LINEAR11 word.
            return C::LinearToUnsigned(fIn, checkedU32(uExp, "uExp"));
        },
        py::arg("fIn"), py::arg("uExp"), "Second name for float2unsigned(fIn, uExp).");
    c.def_static(
        "unsigned2linear",
        [](std::int64_t uMant, std::int64_t uExp) {
            // The sign matters from 0x8000 up: with exponent 0, that mantissa is -32768 here and
            // 32768 in decodeLinear16Unsigned.
            return C::unsigned2linear(checkedU32(uMant, "uMant"), checkedU32(uExp, "uExp"));
        },
        py::arg("uMant"), py::arg("uExp"),
        "LINEAR16 mantissa (bit 15 read as a sign) and exponent to a real value.");
    c.def_static(
        "decodeLinear16Unsigned",
        [](std::int64_t word, std::int64_t voutMode) {
            return C::decodeLinear16Unsigned(checkedU32(word, "word"),
                                             checkedU32(voutMode, "voutMode"));
        },
        py::arg("word"), py::arg("voutMode"),
        "LINEAR16 as a device holds it: unsigned mantissa, exponent from bits 4..0 of voutMode.");
    c.def_static(
        "encodeLinear16Unsigned",
        [](double value, std::int64_t voutMode) {
            // The library reports success by its return value and writes the word through a
            // reference; Python gets both as a tuple. A script must look at ok before it uses
            // word.
            std::uint16_t word = 0;
            const bool ok =
                C::encodeLinear16Unsigned(value, checkedU32(voutMode, "voutMode"), word);
            return py::make_tuple(ok, word);
        },
        py::arg("value"), py::arg("voutMode"),
        "encodeLinear16Unsigned(value, voutMode) -> (ok, word): False when no unsigned "
        "16-bit mantissa carries the value.");
    c.def_static(
        "unsigned2literal",
        [](std::int64_t uIn) { return C::unsigned2literal(checkedU32(uIn, "uIn")); },
        py::arg("uIn"), "LINEAR11 word to a real value.");
}

}  // namespace Korvane::Ravlon::python
