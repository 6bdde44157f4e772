// The FunctionFS descriptor and string blobs of the legacy form: one
// vendor-specific interface with one bulk OUT and one bulk IN endpoint, at
// full speed (64-byte packets) and high speed (512-byte packets).
//
// The endpoint files appear in descriptor order: ep1 is the OUT endpoint,
// ep2 the IN endpoint. The host may see other endpoint numbers; it reads them
// from the configuration descriptor.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace Korvane::Ravlon::virtual_adapter {

inline constexpr const char* kFfsOutEndpointFile = "ep1";
inline constexpr const char* kFfsInEndpointFile = "ep2";
inline constexpr std::uint16_t kFullSpeedPacket = 64;
inline constexpr std::uint16_t kHighSpeedPacket = 512;

std::vector<std::uint8_t> ffsDescriptors();
std::vector<std::uint8_t> ffsStrings(std::string_view interfaceName);

}  // namespace Korvane::Ravlon::virtual_adapter
