/*
 * Wraps IPv4 UDP calls and a pipe that can interrupt a wait for datagrams. Addresses and ports
 * stay in host order in Endpoint and are swapped only where a sockaddr_in is built or read. A
 * caller binds a socket, waits in waitForReadable() on its descriptor together with that of a
 * WakeSignal, then reads with receive(), which does not block; sends pass no such flag and may
 * wait for buffer space. Interrupted reads and sends are repeated here, so callers need not handle
 * EINTR.
 */
#include "tftp/UdpSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tftp {

namespace {

sockaddr_in toSockaddr(const Endpoint &endpoint)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.address);
    address.sin_port = htons(endpoint.port);
    return address;
}

Endpoint fromSockaddr(const sockaddr_in &address)
{
    return Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

} // namespace

UdpSocket::~UdpSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

UdpSocket::UdpSocket(UdpSocket &&other) noexcept : m_fd(other.m_fd)
{
    // The source must give up the descriptor, or both destructors would close the same number.
    other.m_fd = -1;
}

UdpSocket &UdpSocket::operator=(UdpSocket &&other) noexcept
{
    // Without this test a self-assignment would close the descriptor it is about to keep.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

base::Result<UdpSocket> UdpSocket::bind(std::uint32_t address, std::uint16_t port)
{
    auto failure = [](const char *what) {
        // Saved first: building the string may allocate and change errno.
        const int saved = errno;
        return base::Failure{std::string(what) + ": " + std::strerror(saved), saved};
    };
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failure("cannot create a UDP socket");
    // Owns fd from here on, so a failed bind closes it on return, after the failure has captured
    // errno.
    UdpSocket socket(fd);
    const sockaddr_in local = toSockaddr(Endpoint{address, port});
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0)
        return failure("cannot bind the UDP socket");
    return socket;
}

std::uint16_t UdpSocket::localPort() const
{
    // Asks the kernel, since a socket bound to port 0 gets its real number only there. 0 means no
    // socket or a failed call.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

void UdpSocket::setBufferSizes(int sendBytes, int receiveBytes)
{
    if (m_fd < 0)
        return;
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &sendBytes, sizeof sendBytes);
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof receiveBytes);
}

// A result of 0 is an empty datagram, not an end of stream. A datagram longer than capacity is cut
// to fit and the rest is lost.
long UdpSocket::receive(std::uint8_t *buffer, std::size_t capacity, Endpoint *from)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    for (;;) {
        const ssize_t n =
            ::recvfrom(m_fd, buffer, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&peer), &length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || length < sizeof peer || peer.sin_family != AF_INET)
            return -1;
        if (from)
            *from = fromSockaddr(peer);
        return static_cast<long>(n);
    }
}

bool UdpSocket::sendTo(const std::uint8_t *data, std::size_t size, const Endpoint &to)
{
    const sockaddr_in peer = toSockaddr(to);
    for (;;) {
        const ssize_t n = ::sendto(m_fd, data, size, 0, reinterpret_cast<const sockaddr *>(&peer), sizeof peer);
        if (n < 0 && errno == EINTR)
            continue;
        return n == static_cast<ssize_t>(size);
    }
}

std::size_t UdpSocket::send(const Outgoing *datagrams, std::size_t count)
{
    if (m_fd < 0)
        return 0;
    if (count == 1) // the usual case in step-by-step transfers: the plainer call
        return sendTo(datagrams[0].data, datagrams[0].size, datagrams[0].to) ? 1 : 0;
#ifdef __linux__
    // The arrays below live on the stack, so a call covers at most 64 datagrams: 150 go out as 64,
    // 64 and 22.
    constexpr std::size_t kBatch = 64;
    std::size_t sent = 0;
    while (sent < count) {
        const std::size_t n = std::min(kBatch, count - sent);
        mmsghdr messages[kBatch];
        iovec vectors[kBatch];
        sockaddr_in peers[kBatch];
        for (std::size_t i = 0; i < n; ++i) {
            const Outgoing &datagram = datagrams[sent + i];
            peers[i] = toSockaddr(datagram.to);
            vectors[i].iov_base = const_cast<std::uint8_t *>(datagram.data);
            vectors[i].iov_len = datagram.size;
            // The array starts uninitialised; clearing the entry leaves no stray control data or
            // flags for the kernel to read.
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_name = &peers[i];
            messages[i].msg_hdr.msg_namelen = sizeof peers[i];
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // May take fewer than n. The next pass resumes at the first one not taken, so an error
        // reported here belongs to datagrams[sent].
        const int done = ::sendmmsg(m_fd, messages, static_cast<unsigned>(n), 0);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            // This datagram is refused (an unreachable peer, say); the
            // others may still go. The transfer's timer covers the loss.
            ++sent;
            continue;
        }
        sent += static_cast<std::size_t>(done);
    }
    return sent;
#else
    std::size_t sent = 0;
    for (std::size_t i = 0; i < count; ++i)
        sent += sendTo(datagrams[i].data, datagrams[i].size, datagrams[i].to) ? 1 : 0;
    return sent;
#endif
}

WakeSignal::WakeSignal()
{
    int fds[2];
    // On failure both ends stay -1: isValid() is false, and notify() and drain() do nothing.
    if (::pipe(fds) != 0)
        return;
    for (int fd : fds) {
        // Both ends need this: notify() must not stall on a full pipe, and drain() stops when a
        // read finds the pipe empty.
        setNonBlocking(fd);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    m_read = fds[0];
    m_write = fds[1];
}

WakeSignal::~WakeSignal()
{
    if (m_read >= 0)
        ::close(m_read);
    if (m_write >= 0)
        ::close(m_write);
}

void WakeSignal::notify()
{
    if (m_write < 0)
        return;
    const char byte = 1;
    // A full pipe already wakes the reader: nothing to do on EAGAIN.
    while (::write(m_write, &byte, 1) < 0 && errno == EINTR) { }
}

// Several notify() calls collapse into one wake-up. Drain before looking at the shared data, so
// that a later notify() leaves a byte for the next wait.
void WakeSignal::drain()
{
    char bytes[64];
    while (m_read >= 0 && ::read(m_read, bytes, sizeof bytes) > 0) { }
}

bool waitForReadable(const std::vector<int> &descriptors, std::vector<bool> &ready, int timeoutMs)
{
    std::vector<pollfd> fds(descriptors.size());
    for (std::size_t i = 0; i < descriptors.size(); ++i)
        fds[i] = pollfd{descriptors[i], POLLIN, 0};
    ready.assign(descriptors.size(), false);
    const int n = ::poll(fds.data(), fds.size(), timeoutMs);
    // An interruption counts as a wait in which nothing became ready: true, with every flag false.
    if (n < 0)
        return errno == EINTR;
    // Errors and hang-ups count as ready too, so the caller goes to read and meets them there.
    // poll() ignores negative descriptors, which therefore stay false.
    for (std::size_t i = 0; i < descriptors.size(); ++i)
        ready[i] = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    return true;
}

} // namespace tftp
