/*
 * Computes the bit-reflected CRC-32 bytewise from a 256-entry table built on the first call;
 * passing an earlier result as crc continues that checksum over the next block, and 0 starts a new
 * one.
 */
#include "Crc32.h"

#include <array>

namespace ubootsim {

namespace {

std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

} // namespace

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t *data, std::size_t length)
{
    static const std::array<std::uint32_t, 256> table = makeTable();
    crc = ~crc;
    for (std::size_t i = 0; i < length; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

} // namespace ubootsim
