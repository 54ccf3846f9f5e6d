#pragma once

// The few socket calls the server needs, behind one small interface so the
// rest stays free of platform headers.

#include "base/Result.h"
#include "tftp/Endpoint.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tftp {

class UdpSocket
{
public:
    struct Outgoing
    {
        const std::uint8_t *data = nullptr;
        std::size_t size = 0;
        Endpoint to;
    };

    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket &&other) noexcept;
    UdpSocket &operator=(UdpSocket &&other) noexcept;
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;

    // A socket bound to address:port (address in host order, 0 for all
    // IPv4 addresses; port 0 for any free port). A failure carries the
    // errno value, so the caller can say what to do about it.
    static base::Result<UdpSocket> bind(std::uint32_t address, std::uint16_t port);

    bool isValid() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    std::uint16_t localPort() const;

    // Asks for larger kernel buffers; best effort.
    void setBufferSizes(int sendBytes, int receiveBytes);

    // One waiting datagram, without blocking: its size, or -1 when none waits.
    long receive(std::uint8_t *buffer, std::size_t capacity, Endpoint *from);
    // Sends the datagrams, in order, with as few system calls as the
    // platform allows. Returns how many the kernel took.
    std::size_t send(const Outgoing *datagrams, std::size_t count);
    bool sendTo(const std::uint8_t *data, std::size_t size, const Endpoint &to);

private:
    explicit UdpSocket(int fd) : m_fd(fd) { }
    int m_fd = -1;
};

// Wakes a thread that waits in waitForReadable() from another thread.
class WakeSignal
{
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal &) = delete;
    WakeSignal &operator=(const WakeSignal &) = delete;

    bool isValid() const { return m_read >= 0; }
    int descriptor() const { return m_read; }
    void notify();
    void drain();

private:
    int m_read = -1;
    int m_write = -1;
};

// Waits until one of the descriptors can be read, or timeoutMs passes (-1:
// no limit). ready[i] tells about descriptors[i]. Returns false on an error
// other than an interruption.
bool waitForReadable(const std::vector<int> &descriptors, std::vector<bool> &ready, int timeoutMs);

} // namespace tftp
