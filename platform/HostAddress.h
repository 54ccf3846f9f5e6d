#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace platform {

// Every address below is in host order: the first octet is the most
// significant byte (192.168.1.2 is 0xC0A80102), as QHostAddress has it.

// The address a board on the bench should use to reach this PC, or 0 when
// there is none: the first address the host name resolves to outside
// 127.0.0.0/8 (Debian maps the host name to 127.0.1.1), else the first
// address of a network interface that is up and running, loopback excluded.
// The name lookup gives up after about two seconds, so a missing name
// server costs no more than that.
quint32 HostIpv4Address();

// The choice HostIpv4Address makes, without the system calls.
quint32 ChooseHostAddress(const std::vector<quint32> &resolvedAddresses,
                          const std::vector<quint32> &interfaceAddresses);

// "192.168.1.100" for an address in host order (first octet most significant).
QString DottedQuad(quint32 hostOrder);

struct InterfaceAddress
{
    quint32 address; // host order
    quint32 netmask; // host order
};

// IPv4 addresses with their netmasks of the interfaces that are up,
// loopback excluded.
std::vector<InterfaceAddress> HostInterfaceAddresses();

// The first address whose network (address & netmask) contains peer (host
// order); none when no network does or peer is 0.
std::optional<quint32> AddressOnNetworkOf(const std::vector<InterfaceAddress> &addresses, quint32 peer);

} // namespace platform
