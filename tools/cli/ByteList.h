// Lists of data bytes on the command line and in the output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Korvane::Ravlon::cli {

class Context;
class JsonWriter;

// Each text a byte (0..0xFF); a UsageError naming the first that is not.
std::vector<std::uint8_t> parseBytes(const std::vector<std::string>& texts);

// "0x4b 0x4f 0x52"; empty for no bytes.
std::string byteList(std::span<const std::uint8_t> bytes);

// A JSON array of the bytes as numbers.
void writeBytes(JsonWriter& json, std::span<const std::uint8_t> bytes);

// The result of a block transfer: the byte list (when `listInText`), or with
// --json the document {"address", "command", "bytes"}, with "pec" where a PEC
// byte was fetched.
void printBlock(Context& ctx, std::uint8_t address, std::uint8_t command,
                std::span<const std::uint8_t> bytes, bool listInText,
                std::optional<std::uint8_t> pec = std::nullopt);

}  // namespace Korvane::Ravlon::cli
