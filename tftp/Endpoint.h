#pragma once

#include <cstdint>
#include <string>

namespace tftp {

// An IPv4 UDP address. The address is in host order (192.168.1.2 is
// 0xC0A80102).
struct Endpoint
{
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    bool operator==(const Endpoint &other) const { return address == other.address && port == other.port; }
    bool operator!=(const Endpoint &other) const { return !(*this == other); }

    // "192.168.1.2:4321"
    std::string toString() const;
};

// "192.168.1.2" for an address in host order.
std::string dottedQuad(std::uint32_t address);

} // namespace tftp
