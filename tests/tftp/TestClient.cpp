/*
 * Builds TFTP packets byte by byte, exchanges them over a loopback UDP socket, and runs a complete
 * read transfer on top. The packet functions return plain bytes, so a test can send them itself or
 * leave the whole exchange to download. A received datagram is decoded into a Received, whose
 * opcode tells which of the other fields were filled. download loops over receive and answers with
 * ACKs, carrying the next block wanted, the position in the window and the last ACK from one
 * datagram to the next.
 */
#include "TestClient.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tftptest {

namespace {

// Writes the high byte first, as TFTP requires: block 258 goes out as 01 02.
void appendU16(Bytes &out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// The zero byte ends the string on the wire, so a zero inside the text would make the receiver see
// two strings.
void appendString(Bytes &out, const std::string &text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

std::uint16_t u16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

} // namespace

Bytes readRequest(const std::string &name, const std::string &mode, const OptionList &options)
{
    Bytes out;
    appendU16(out, 1);
    appendString(out, name);
    appendString(out, mode);
    // Options go out in the caller's order and repeated names are kept, so a test controls the
    // exact request.
    for (const auto &option : options) {
        appendString(out, option.first);
        appendString(out, option.second);
    }
    return out;
}

Bytes writeRequest(const std::string &name, const std::string &mode)
{
    Bytes out;
    appendU16(out, 2);
    appendString(out, name);
    appendString(out, mode);
    return out;
}

Bytes ackPacket(std::uint16_t block)
{
    Bytes out;
    appendU16(out, 4);
    appendU16(out, block);
    return out;
}

Bytes errorPacket(std::uint16_t code, const std::string &message)
{
    Bytes out;
    appendU16(out, 5);
    appendU16(out, code);
    appendString(out, message);
    return out;
}

UdpClient::UdpClient(std::uint32_t localAddress)
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(localAddress);
    // The port in the address is still zero, which makes bind choose a free one; port() reads it
    // back afterwards.
    if (::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
        throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    // Room for large windows to queue up while the test is busy elsewhere. The kernel may grant
    // less than is asked for.
    const int size = 4 * 1024 * 1024;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

UdpClient::~UdpClient()
{
    ::close(m_fd);
}

std::uint16_t UdpClient::port() const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &length);
    return ntohs(local.sin_port);
}

void UdpClient::sendTo(std::uint16_t port, const Bytes &datagram)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(port);
    ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
}

std::optional<Received> UdpClient::receive(std::chrono::milliseconds timeout)
{
    pollfd fd{m_fd, POLLIN, 0};
    // Zero means the time ran out and a negative value means poll failed; the caller sees no
    // packet in both cases.
    const int ready = ::poll(&fd, 1, static_cast<int>(timeout.count()));
    if (ready <= 0)
        return std::nullopt;
    // Larger than the biggest possible UDP payload, so recvfrom cannot cut a datagram short.
    std::uint8_t buffer[70000];
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&peer), &length);
    // Four bytes hold the opcode and the number after it. The check also covers a failed read, and
    // it keeps the size - 4 below from wrapping.
    if (n < 4)
        return std::nullopt;
    Received packet;
    packet.fromPort = ntohs(peer.sin_port);
    packet.opcode = u16(buffer);
    const auto size = static_cast<std::size_t>(n);
    if (packet.opcode == 3) {
        packet.block = u16(buffer + 2);
        packet.payload.assign(buffer + 4, buffer + size);
    } else if (packet.opcode == 5) {
        packet.errorCode = u16(buffer + 2);
        const char *text = reinterpret_cast<const char *>(buffer + 4);
        // Bounded by the datagram, so a message that lacks its final zero is not read past the
        // end.
        packet.errorMessage.assign(text, strnlen(text, size - 4));
    } else if (packet.opcode == 6) {
        std::size_t pos = 2;
        // Takes one zero-terminated string at pos and steps past it, or returns false if the zero
        // is not inside the datagram. With 00 06 'a' 00 '1' 00, pos goes from 2 to 4 to 6, which
        // is the size, and the loop ends.
        auto next = [&](std::string &out) {
            const char *start = reinterpret_cast<const char *>(buffer + pos);
            const std::size_t len = strnlen(start, size - pos);
            if (pos + len >= size)
                return false;
            out.assign(start, len);
            pos += len + 1;
            return true;
        };
        std::string name, value;
        // A name without a complete value is dropped, and a repeated name keeps its last value.
        while (pos < size && next(name) && next(value))
            packet.options[name] = value;
    }
    return packet;
}

DownloadResult download(std::uint16_t serverPort, const std::string &name, const DownloadOptions &options)
{
    UdpClient client;
    return download(client, serverPort, name, options);
}

DownloadResult download(UdpClient &client, std::uint16_t serverPort, const std::string &name,
                        const DownloadOptions &options)
{
    DownloadResult result;
    std::size_t blockSize = 512;
    std::size_t window = 1;
    std::uint64_t expected = 1; // next block wanted; wire numbers wrap to 0
    std::size_t inWindow = 0;
    std::uint16_t lastAck = 0;
    bool pinned = false;

    const Bytes request = readRequest(name, options.mode, options.options);
    client.sendTo(serverPort, request);
    // Remembers the block so that a time-out can repeat the same ACK. It sends to
    // result.serverPort, so the port must be pinned before the first call.
    auto ack = [&](std::uint16_t block) {
        lastAck = block;
        client.sendTo(result.serverPort, ackPacket(block));
        if (options.ackTwice)
            client.sendTo(result.serverPort, ackPacket(block));
    };

    for (;;) {
        const std::optional<Received> packet = client.receive(options.receiveTimeout);
        if (!packet) {
            // Counts over the whole transfer and is not reset by progress. With maxTimeouts at 5,
            // the sixth wait without a packet returns a result that is neither complete nor an
            // error.
            if (++result.timeouts > static_cast<std::size_t>(options.maxTimeouts))
                return result;
            if (pinned)
                ack(lastAck);
            else
                client.sendTo(serverPort, request);
            continue;
        }
        // A datagram from another port belongs to a different transfer, for instance one started
        // by a repeated request. It is refused without disturbing this one.
        if (pinned && packet->fromPort != result.serverPort) {
            client.sendTo(packet->fromPort, errorPacket(5, "Unknown transfer ID"));
            continue;
        }
        // A TFTP server answers from a port of its own for each transfer, so the first answer
        // decides where everything after the request goes.
        if (!pinned) {
            pinned = true;
            result.serverPort = packet->fromPort;
        }
        if (packet->opcode == 5) {
            result.error = std::make_pair(packet->errorCode, packet->errorMessage);
            return result;
        }
        if (packet->opcode == 6) {
            // An OACK counts once, and just before any data; a later one must not change the block
            // size halfway through.
            if (result.optionAck || expected != 1)
                continue;
            result.optionAck = packet->options;
            if (const auto it = packet->options.find("blksize"); it != packet->options.end())
                blockSize = std::stoul(it->second);
            if (const auto it = packet->options.find("windowsize"); it != packet->options.end())
                window = std::stoul(it->second);
            // ACK 0 accepts the options and asks for block 1.
            ack(0);
            continue;
        }
        if (packet->opcode != 3)
            continue;
        ++result.dataPackets;
        // The 16-bit distance back from the last block held separates old blocks from gaps, also
        // across the wrap. With expected at 5, block 3 gives 4 - 3 = 1, a duplicate; block 7 gives
        // 65533, which is past the half-way mark and so a gap.
        if (packet->block != static_cast<std::uint16_t>(expected & 0xFFFF)) {
            // A block we already have, or one past a gap: say where we are.
            if (static_cast<std::uint16_t>(expected - 1 - packet->block) < 0x8000)
                ++result.duplicateData;
            inWindow = 0;
            ack(static_cast<std::uint16_t>((expected - 1) & 0xFFFF));
            continue;
        }
        result.data.insert(result.data.end(), packet->payload.begin(), packet->payload.end());
        ++expected;
        // A short block ends the file, and its ACK goes out even if the window is not full. 1024
        // bytes at block size 512 therefore end with an empty block 3.
        if (packet->payload.size() < blockSize) {
            ack(packet->block);
            result.complete = true;
            return result;
        }
        if (++inWindow == window) {
            inWindow = 0;
            ack(packet->block);
        }
    }
}

} // namespace tftptest
