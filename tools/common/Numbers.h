// Numbers on the command line and in the output.
//
// Integers are 0x-prefixed hexadecimal or decimal; a leading zero does not
// make a number octal, so "010" is ten. Slave addresses are 7-bit addresses
// (0x03..0x77), or with --8bit the 8-bit address bytes
// (bit 0 clear) that the library takes; inside the tool they are always the
// 8-bit byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Korvane::Ravlon::cli {

std::optional<std::uint64_t> parseUnsigned(std::string_view text);

// The number in `text`, at most `max`; a UsageError naming `what` otherwise.
std::uint32_t parseBounded(std::string_view text, std::uint32_t max, std::string_view what);

// Whether addresses are read and shown in the 8-bit form (process-wide; the
// 7-bit form unless --8bit).
void setEightBitAddresses(bool eightBit);
bool eightBitAddresses();

// A slave address in the chosen form, as the library's 8-bit byte; a
// UsageError that names the likely meaning when it fits only the other form.
std::uint8_t parseAddress(std::string_view text);

// The 8-bit address byte as the chosen form shows it: "0x58" (7-bit) or "0xb0".
std::string addressText(std::uint8_t byte);
// The same; with --8bit followed by the 7-bit form, "0xb0 (7-bit 0x58)", for
// messages that a reader compares with a data sheet or i2cdetect.
std::string addressInBothForms(std::uint8_t byte);

// `text` for a one-line message: in quotes, control characters escaped (\n, \x01).
std::string inQuotes(std::string_view text);

// "1 byte", "2 bytes".
std::string counted(std::size_t n, std::string_view noun);

// A real number (decimal or exponent notation); a UsageError otherwise.
double parseReal(std::string_view text, std::string_view what);

// A signed integer in [min, max].
std::int32_t parseSigned(std::string_view text, std::int32_t min, std::int32_t max,
                         std::string_view what);

// "0x" followed by `digits` lower-case hexadecimal digits.
std::string hex(std::uint32_t value, int digits = 2);

// The shortest text that reads back as the same double ("1.19921875", "12").
std::string shortest(double value);

// A fixed number of decimals ("15.250").
std::string fixed(double value, int decimals);

}  // namespace Korvane::Ravlon::cli
