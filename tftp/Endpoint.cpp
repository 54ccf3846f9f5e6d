/*
 * Turns a host-order IPv4 address, with or without its port, into text, shifting out the highest
 * byte first.
 */
#include "tftp/Endpoint.h"

namespace tftp {

std::string dottedQuad(std::uint32_t address)
{
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.'
        + std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

std::string Endpoint::toString() const
{
    return dottedQuad(address) + ':' + std::to_string(port);
}

} // namespace tftp
