#pragma once

#include <cstddef>
#include <cstdint>

namespace ubootsim {

// The zlib CRC-32 U-Boot uses for the stored environment and `crc32`.
std::uint32_t crc32(std::uint32_t crc, const std::uint8_t *data, std::size_t length);

} // namespace ubootsim
