/*
 * Creates a tap device with an address of its own inside a private network namespace, so tests
 * leave the host's interfaces alone. The constructor goes step by step and stops at the first
 * failure with a text in m_error; the descriptor and interface name are stored only when every
 * step has worked. Later networks in the process reuse the namespace but get a new device.
 */
#include "GuestNetwork.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Once per process: later networks share the namespace the first one made.
bool enterPrivateNamespace(QString *error)
{
    static bool entered = false;
    if (entered)
        return true;
    if (::unshare(CLONE_NEWNET) != 0) {
        *error = systemError("cannot make a private network namespace (needs root or CAP_NET_ADMIN)");
        return false;
    }
    // Set only on success, so a later network tries again after a failure.
    entered = true;
    return true;
}

class ControlSocket
{
public:
    ControlSocket() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) { }
    ~ControlSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ControlSocket(const ControlSocket &) = delete;
    ControlSocket &operator=(const ControlSocket &) = delete;

    bool setAddress(const char *interface, unsigned long request, in_addr address) const
    {
        ifreq ifr = requestFor(interface);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr = address;
        std::memcpy(&ifr.ifr_addr, &in, sizeof in);
        return ::ioctl(m_fd, request, &ifr) == 0;
    }

    bool bringUp(const char *interface) const
    {
        ifreq ifr = requestFor(interface);
        if (::ioctl(m_fd, SIOCGIFFLAGS, &ifr) != 0)
            return false;
        // The current flags are read first and kept, as the second call replaces the whole set.
        ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
        return ::ioctl(m_fd, SIOCSIFFLAGS, &ifr) == 0;
    }

private:
    static ifreq requestFor(const char *interface)
    {
        ifreq ifr{};
        // Copies at most IFNAMSIZ - 1 bytes, so the zeroed structure keeps its terminator.
        std::memcpy(ifr.ifr_name, interface, std::min(std::strlen(interface), std::size_t(IFNAMSIZ - 1)));
        return ifr;
    }

    int m_fd;
};

} // namespace

GuestNetwork::GuestNetwork()
{
    if (!enterPrivateNamespace(&m_error))
        return;
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        m_error = systemError("cannot open /dev/net/tun");
        return;
    }
    // Not persistent: the link goes when the last descriptor closes.
    ifreq ifr{};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    // The kernel replaces %d with a free number and writes the name, such as velmora0, back into
    // ifr.
    std::memcpy(ifr.ifr_name, "velmora%d", sizeof "velmora%d");
    if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
        // Built before the close, which could change errno.
        m_error = systemError("cannot make a tap device");
        ::close(fd);
        return;
    }
    in_addr host{};
    ::inet_pton(AF_INET, kHostAddress, &host);
    // For a prefix of 24 the shift is 8, giving 255.255.255.0.
    const in_addr netmask{htonl(~in_addr_t(0) << (32 - kPrefixLength))};
    const ControlSocket control;
    if (!control.bringUp("lo") || !control.setAddress(ifr.ifr_name, SIOCSIFADDR, host)
        || !control.setAddress(ifr.ifr_name, SIOCSIFNETMASK, netmask) || !control.bringUp(ifr.ifr_name)) {
        m_error = systemError("cannot set up the tap device");
        ::close(fd);
        return;
    }
    m_tapFd = fd;
    m_interfaceName = QString::fromLatin1(ifr.ifr_name);
}

GuestNetwork::~GuestNetwork()
{
    if (m_tapFd >= 0)
        ::close(m_tapFd);
}

} // namespace testsupport
