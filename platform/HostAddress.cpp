#include "HostAddress.h"

#include <QNetworkInterface>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr auto kNameLookupTimeout = std::chrono::seconds(2);

bool isLoopback(quint32 hostOrder)
{
    return (hostOrder >> 24) == 127;
}

bool isUsable(quint32 hostOrder)
{
    return hostOrder != 0 && !isLoopback(hostOrder);
}

std::vector<quint32> lookUpIPv4(const std::string &hostName)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM; // one entry per address, not one per socket type
    addrinfo *found = nullptr;
    if (::getaddrinfo(hostName.c_str(), nullptr, &hints, &found) != 0)
        return {};
    std::vector<quint32> addresses;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr) {
            const auto *socketAddress = reinterpret_cast<const sockaddr_in *>(entry->ai_addr);
            addresses.push_back(qFromBigEndian(socketAddress->sin_addr.s_addr));
        }
    }
    ::freeaddrinfo(found);
    return addresses;
}

// Result of one lookup, owned jointly by the caller and the thread so that it outlives whichever
// ends first. The mutex guards done and addresses.
struct Lookup
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::vector<quint32> addresses;
};

// A lookup left behind after its timeout goes on in its own thread; while
// it does, no second one is started, so a dead name server cannot pile up
// threads.
std::atomic<bool> lookupRunning{false};

// The host name's IPv4 addresses, or none when the lookup takes longer than
// the timeout.
std::vector<quint32> resolveHostName()
{
    // The buffer starts zeroed and gethostname is given one byte less than its size, so even a
    // truncated name stays terminated.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return {};
    // exchange tests and sets the flag in one step, so of two simultaneous callers one starts a
    // thread and the other gets an empty list at once.
    if (lookupRunning.exchange(true))
        return {};

    auto lookup = std::make_shared<Lookup>();
    try {
        // The pointer and the name are captured by value because the thread may still run after
        // this function has returned.
        std::thread([lookup, hostName = std::string(name)] {
            std::vector<quint32> addresses = lookUpIPv4(hostName);
            {
                const std::lock_guard<std::mutex> lock(lookup->mutex);
                lookup->addresses = std::move(addresses);
                lookup->done = true;
            }
            lookup->finished.notify_all();
            lookupRunning = false;
        }).detach();
    } catch (const std::system_error &) {
        // No thread started, so nothing else would clear the flag, and every later lookup would be
        // refused.
        lookupRunning = false;
        return {};
    }

    std::unique_lock<std::mutex> lock(lookup->mutex);
    // The predicate is tested before waiting and after each wake-up, which covers a thread that
    // finished early as well as spurious wake-ups. After a timeout the late result is dropped.
    if (!lookup->finished.wait_for(lock, kNameLookupTimeout, [&] { return lookup->done; }))
        return {};
    return lookup->addresses;
}

std::vector<InterfaceAddress> interfaceAddresses(QNetworkInterface::InterfaceFlags required)
{
    std::vector<InterfaceAddress> addresses;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        // Every required flag must be set, not just one of them.
        if ((flags & required) != required || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            const quint32 address = entry.ip().toIPv4Address();
            if (isUsable(address))
                addresses.push_back({address, entry.netmask().toIPv4Address()});
        }
    }
    return addresses;
}

} // namespace

quint32 ChooseHostAddress(const std::vector<quint32> &resolvedAddresses, const std::vector<quint32> &interfaceAddresses)
{
    for (const quint32 address : resolvedAddresses) {
        if (isUsable(address))
            return address;
    }
    for (const quint32 address : interfaceAddresses) {
        if (isUsable(address))
            return address;
    }
    return 0;
}

quint32 HostIpv4Address()
{
    const std::vector<quint32> resolved = resolveHostName();
    std::vector<quint32> fromInterfaces;
    for (const InterfaceAddress &entry : interfaceAddresses(QNetworkInterface::IsUp | QNetworkInterface::IsRunning))
        fromInterfaces.push_back(entry.address);
    return ChooseHostAddress(resolved, fromInterfaces);
}

std::vector<InterfaceAddress> HostInterfaceAddresses()
{
    // IsRunning is not asked for here, so this list can hold addresses that GetHostIpAddress
    // passes over.
    return interfaceAddresses(QNetworkInterface::IsUp);
}

std::optional<quint32> AddressOnNetworkOf(const std::vector<InterfaceAddress> &addresses, quint32 peer)
{
    if (peer == 0)
        return std::nullopt;
    for (const InterfaceAddress &entry : addresses) {
        if (((entry.address ^ peer) & entry.netmask) == 0)
            return entry.address;
    }
    return std::nullopt;
}

QString DottedQuad(quint32 hostOrder)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(hostOrder >> 24)
        .arg((hostOrder >> 16) & 0xFF)
        .arg((hostOrder >> 8) & 0xFF)
        .arg(hostOrder & 0xFF);
}

} // namespace platform
