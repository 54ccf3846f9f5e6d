#include "platform/HostAddress.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

#include <gtest/gtest.h>

#include <optional>

using platform::AddressOnNetworkOf;
using platform::ChooseHostAddress;
using platform::InterfaceAddress;

namespace {

constexpr quint32 ip(quint32 a, quint32 b, quint32 c, quint32 d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

TEST(HostAddress, ChoiceSkipsLoopbackAndFallsBackToInterfaces)
{
    struct Case
    {
        const char *what;
        std::vector<quint32> resolved;
        std::vector<quint32> interfaces;
        quint32 expected;
    };
    const Case cases[] = {
        {"nothing at all", {}, {}, 0},
        {"first resolved wins", {ip(192, 168, 0, 2), ip(10, 0, 0, 2)}, {ip(172, 16, 0, 1)}, ip(192, 168, 0, 2)},
        {"Debian's 127.0.1.1 skipped", {ip(127, 0, 1, 1), ip(10, 0, 0, 2)}, {ip(172, 16, 0, 1)}, ip(10, 0, 0, 2)},
        {"only loopback resolved",
         {ip(127, 0, 1, 1), ip(127, 0, 0, 1)},
         {ip(172, 16, 0, 1), ip(10, 1, 1, 1)},
         ip(172, 16, 0, 1)},
        {"nothing resolved", {}, {ip(10, 1, 1, 1)}, ip(10, 1, 1, 1)},
        {"zero is no address", {0}, {0, ip(10, 1, 1, 1)}, ip(10, 1, 1, 1)},
        {"loopback interfaces skipped", {ip(127, 0, 1, 1)}, {ip(127, 0, 0, 1), ip(192, 168, 7, 1)}, ip(192, 168, 7, 1)},
        {"only loopback anywhere", {ip(127, 0, 1, 1)}, {ip(127, 0, 0, 1)}, 0},
        {"128.0.0.1 is no loopback", {ip(128, 0, 0, 1)}, {}, ip(128, 0, 0, 1)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChooseHostAddress(c.resolved, c.interfaces), c.expected) << c.what;
}

// The host's address comes in host order, first octet most significant, as
// Qt has it: it is one of the addresses Qt finds on this machine. An address
// the name lookup gave and no interface carries is looked up again through Qt.
TEST(HostAddress, HostIpv4AddressIsInHostOrder)
{
    EXPECT_EQ(QHostAddress(ip(192, 168, 1, 2)).toString(), QStringLiteral("192.168.1.2"));
    EXPECT_EQ(platform::DottedQuad(ip(192, 168, 1, 2)), QStringLiteral("192.168.1.2"));

    const quint32 address = platform::HostIpv4Address();
    if (address == 0)
        return; // a machine with loopback only: nothing to compare
    QList<QHostAddress> own = QNetworkInterface::allAddresses();
    if (!own.contains(QHostAddress(address)))
        own += QHostInfo::fromName(QHostInfo::localHostName()).addresses();
    EXPECT_TRUE(own.contains(QHostAddress(address))) << qPrintable(platform::DottedQuad(address));
}

TEST(HostAddress, AddressOnNetworkOfPeer)
{
    const std::vector<InterfaceAddress> addresses{
        {ip(10, 0, 0, 5), ip(255, 0, 0, 0)},
        {ip(192, 168, 1, 10), ip(255, 255, 255, 0)},
        {ip(192, 168, 0, 10), ip(255, 255, 0, 0)},
    };
    struct Case
    {
        quint32 peer;
        std::optional<quint32> expected;
    };
    const Case cases[] = {
        {ip(10, 200, 3, 4), ip(10, 0, 0, 5)},
        {ip(192, 168, 1, 77), ip(192, 168, 1, 10)}, // the first network that holds it
        {ip(192, 168, 2, 77), ip(192, 168, 0, 10)},
        {ip(172, 16, 0, 1), std::nullopt},
        {ip(11, 0, 0, 5), std::nullopt},
        {0, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AddressOnNetworkOf(addresses, c.peer), c.expected) << std::hex << c.peer;
    EXPECT_EQ(AddressOnNetworkOf({}, ip(10, 0, 0, 1)), std::nullopt);
}

TEST(HostAddress, InterfaceAddressesHaveNoLoopback)
{
    for (const InterfaceAddress &entry : platform::HostInterfaceAddresses()) {
        EXPECT_NE(entry.address >> 24, 127u) << std::hex << entry.address;
        EXPECT_NE(entry.address, 0u);
    }
}

// The real thing depends on the machine: only check that it returns and
// gives no loopback address. The name lookup is bounded inside.
TEST(HostAddress, HostIpv4AddressIsNeverLoopback)
{
    const quint32 address = platform::HostIpv4Address();
    if (address != 0) {
        EXPECT_NE(address >> 24, 127u) << std::hex << address;
    }
    // A second call behaves the same (no state left by the first).
    EXPECT_EQ(platform::HostIpv4Address(), address);
}

} // namespace
