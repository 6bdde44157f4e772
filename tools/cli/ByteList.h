// Lists of data bytes on the command line and in the output.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Korvane::Ravlon::cli {

class JsonWriter;

// Each text a byte (0..0xFF); a UsageError naming the first that is not.
std::vector<std::uint8_t> parseBytes(const std::vector<std::string>& texts);

// "0x4b 0x4f 0x52"; empty for no bytes.
std::string byteList(std::span<const std::uint8_t> bytes);

// A JSON array of the bytes as numbers.
void writeBytes(JsonWriter& json, std::span<const std::uint8_t> bytes);

}  // namespace Korvane::Ravlon::cli
