#pragma once

// The Network of a real server: one UDP socket per channel, and datagrams
// queued and sent in batches (a window of blocks goes out in one system
// call where the platform has one).

#include "tftp/ServerCore.h"
#include "tftp/UdpSocket.h"

#include <map>
#include <vector>

namespace tftp {

class SocketNetwork : public Network, private DatagramSink
{
public:
    SocketNetwork();
    ~SocketNetwork() override;

    base::Result<int> openChannel() override;
    void closeChannel(int channel) override;
    DatagramSink &sink(int channel) override;

    // Sends everything queued.
    void flush();
    // Reads one waiting datagram of a channel; -1 when none waits.
    long receive(int channel, std::uint8_t *buffer, std::size_t capacity, Endpoint *from);

private:
    std::uint8_t *buffer(std::size_t capacity) override;
    void send(std::size_t length, const Endpoint &to) override;

    struct Queued
    {
        std::size_t offset;
        std::size_t size;
        Endpoint to;
    };

    std::map<int, UdpSocket> m_channels;
    int m_current = -1; // the channel the queue belongs to
    std::vector<std::uint8_t> m_arena;
    std::size_t m_used = 0;
    std::size_t m_pending = 0; // offset of the buffer handed out last
    std::vector<Queued> m_queue;
    std::vector<UdpSocket::Outgoing> m_outgoing;
};

} // namespace tftp
