/*
 * Batches outgoing datagrams so that a window of blocks costs few system calls. A caller picks a
 * channel with sink(), then alternates buffer() and send(), which only queue; flush() does the
 * sending. The arena and queue are shared by all channels but hold one channel's datagrams at a
 * time, so switching channels flushes first.
 */
#include "tftp/SocketNetwork.h"

#include "tftp/Packet.h"

#include <algorithm>

namespace tftp {

namespace {

// Room for a window of 64 full 1468-byte blocks, the usual Ethernet size,
// before a flush; larger blocks flush sooner.
constexpr std::size_t kArenaSize = 512 * 1024;
constexpr std::size_t kMaxQueued = 64;
constexpr int kSocketBuffer = 1024 * 1024;

} // namespace

SocketNetwork::SocketNetwork() : m_arena(std::max(kArenaSize, kMaxDatagram + kHeaderSize))
{
    m_queue.reserve(kMaxQueued);
    m_outgoing.reserve(kMaxQueued);
}

SocketNetwork::~SocketNetwork()
{
    flush();
}

base::Result<int> SocketNetwork::openChannel()
{
    base::Result<UdpSocket> bound = UdpSocket::bind(0, 0);
    if (!bound)
        return bound.failure();
    UdpSocket socket = std::move(bound).value();
    socket.setBufferSizes(kSocketBuffer, kSocketBuffer);
    const int channel = socket.descriptor();
    // The descriptor doubles as the channel number, so callers can wait on it directly.
    m_channels[channel] = std::move(socket);
    return channel;
}

void SocketNetwork::closeChannel(int channel)
{
    // Queued datagrams need their socket, so they go out before it is erased.
    if (channel == m_current)
        flush();
    m_channels.erase(channel);
}

DatagramSink &SocketNetwork::sink(int channel)
{
    if (channel != m_current) {
        flush();
        m_current = channel;
    }
    return *this;
}

std::uint8_t *SocketNetwork::buffer(std::size_t capacity)
{
    // With a 524288-byte arena, eight 65000-byte datagrams fit and a ninth request flushes first.
    if (m_queue.size() >= kMaxQueued || m_used + capacity > m_arena.size())
        flush();
    // The flush above has emptied the queue by now, so growing moves no queued bytes.
    if (capacity > m_arena.size())
        m_arena.resize(capacity);
    m_pending = m_used;
    return m_arena.data() + m_pending;
}

void SocketNetwork::send(std::size_t length, const Endpoint &to)
{
    // Only here is the space claimed: a buffer() never sent is handed out again by the next one.
    m_queue.push_back(Queued{m_pending, length, to});
    m_used = m_pending + length;
}

void SocketNetwork::flush()
{
    if (!m_queue.empty()) {
        const auto it = m_channels.find(m_current);
        if (it != m_channels.end()) {
            m_outgoing.clear();
            for (const Queued &queued : m_queue)
                m_outgoing.push_back(UdpSocket::Outgoing{m_arena.data() + queued.offset, queued.size, queued.to});
            it->second.send(m_outgoing.data(), m_outgoing.size());
        }
    }
    // Datagrams of an unknown channel are dropped here too.
    m_queue.clear();
    m_used = 0;
    m_pending = 0;
}

long SocketNetwork::receive(int channel, std::uint8_t *buffer, std::size_t capacity, Endpoint *from)
{
    const auto it = m_channels.find(channel);
    return it == m_channels.end() ? -1 : it->second.receive(buffer, capacity, from);
}

} // namespace tftp
