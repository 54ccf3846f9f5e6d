/*
 * Carries TFTP packets for the client in two ways. The directory link plays the server itself:
 * send() interprets the client's packet and queues the reply, and receive() hands the queue out in
 * order. Its state is the open file, the block size and the number of the last block sent. The UDP
 * link exchanges real datagrams with a server and keeps no transfer state. Both wait through the
 * console, so typed input can end a wait.
 */
#include "TftpLink.h"

#include "Console.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace ubootsim {

namespace {

enum Opcode : std::uint16_t { Rrq = 1, Wrq = 2, Data = 3, Ack = 4, Error = 5, Oack = 6 };

std::uint16_t read16(const std::vector<std::uint8_t> &bytes, std::size_t at)
{
    // Does no bounds check; callers must make sure that two bytes exist at the offset.
    return std::uint16_t((bytes[at] << 8) | bytes[at + 1]);
}

void append16(std::vector<std::uint8_t> *bytes, std::uint16_t value)
{
    bytes->push_back(std::uint8_t(value >> 8));
    bytes->push_back(std::uint8_t(value));
}

void appendString(std::vector<std::uint8_t> *bytes, const std::string &text)
{
    bytes->insert(bytes->end(), text.begin(), text.end());
    bytes->push_back(0);
}

// NUL-terminated strings of a request after the opcode.
std::vector<std::string> requestFields(const std::vector<std::uint8_t> &packet)
{
    // Only strings closed by a NUL are returned, so an unterminated tail is dropped. "uImage",
    // "octet", "timeout" and "5" make four fields.
    std::vector<std::string> fields;
    std::string current;
    for (std::size_t i = 2; i < packet.size(); ++i) {
        if (packet[i] == 0) {
            fields.push_back(current);
            current.clear();
        } else {
            current += char(packet[i]);
        }
    }
    return fields;
}

} // namespace

DirectoryTftpLink::DirectoryTftpLink(Console &console, std::string directory)
    : m_console(console), m_directory(std::move(directory))
{ }

void DirectoryTftpLink::queueError(std::uint16_t code, const std::string &message)
{
    std::vector<std::uint8_t> packet;
    append16(&packet, Error);
    append16(&packet, code);
    appendString(&packet, message);
    m_queue.push_back({std::move(packet), kServerPort});
    // Closes the file and makes later ACKs ineffective until a new read request arrives.
    m_finished = true;
    m_file.reset();
}

void DirectoryTftpLink::queueData(std::uint64_t index)
{
    // The index starts at 1 and is kept in 64 bits, while the packet carries its low 16 bits. A
    // 1024-byte file in 512-byte blocks needs a third, empty block, because only a short block
    // ends a transfer; for it the remaining length is 0.
    const std::uint64_t offset = (index - 1) * m_blockSize;
    const std::uint64_t left = offset < m_fileSize ? m_fileSize - offset : 0;
    const std::size_t length = std::size_t(left < m_blockSize ? left : m_blockSize);
    std::vector<std::uint8_t> packet;
    append16(&packet, Data);
    append16(&packet, std::uint16_t(index));
    const std::size_t header = packet.size();
    packet.resize(header + length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(m_file.get(), packet.data() + header + done, length - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // Reading nothing before the block is full means the file shrank after its size was taken.
        // The client gets an error instead of a block that looks like the last one.
        if (n <= 0) {
            queueError(0, "Read error");
            return;
        }
        done += std::size_t(n);
    }
    m_blocksSent = index;
    m_lastBlockWasShort = length < m_blockSize;
    m_queue.push_back({std::move(packet), kServerPort});
}

void DirectoryTftpLink::handleReadRequest(const std::vector<std::uint8_t> &packet)
{
    const std::vector<std::string> fields = requestFields(packet);
    if (fields.size() < 2) {
        queueError(4, "Illegal TFTP operation");
        return;
    }
    const std::string &name = fields[0];
    // Refused names are reported like missing ones. What remains is a single path component, so
    // the path opened below is the directory plus that one name.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
        queueError(1, "File not found");
        return;
    }
    m_file.reset(::open((m_directory + '/' + name).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st
    { };
    if (!m_file.isValid() || ::fstat(m_file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // Only a failed open can count as denied. A directory may open but is no regular file, so
        // it is reported as not found.
        const bool denied = !m_file.isValid() && errno == EACCES;
        if (denied)
            queueError(2, "Access violation");
        else
            queueError(1, "File not found");
        return;
    }
    m_fileSize = std::uint64_t(st.st_size);
    // Set anew for each request, so a repeated request starts over with default options at the
    // first block.
    m_blockSize = 512;
    m_blocksSent = 0;
    m_finished = false;

    // Options come in name/value pairs after filename and mode.
    std::vector<std::uint8_t> oack;
    append16(&oack, Oack);
    // Only accepted options are echoed. "windowsize" is not among them, so the client stays at a
    // window of 1 with this link, matching the single block sent per ACK.
    for (std::size_t i = 2; i + 1 < fields.size(); i += 2) {
        const std::string &option = fields[i];
        const std::string &value = fields[i + 1];
        if (strcasecmp(option.c_str(), "blksize") == 0) {
            const long requested = std::strtol(value.c_str(), nullptr, 10);
            // Sizes below 8 are left unanswered and the default of 512 stays; larger ones are
            // limited to 65464.
            if (requested >= 8) {
                m_blockSize = unsigned(requested > 65464 ? 65464 : requested);
                appendString(&oack, option);
                appendString(&oack, std::to_string(m_blockSize));
            }
        } else if (strcasecmp(option.c_str(), "timeout") == 0) {
            // Echoed unchanged because the client rejects an OACK whose timeout differs from its
            // own.
            appendString(&oack, option);
            appendString(&oack, value);
        } else if (strcasecmp(option.c_str(), "tsize") == 0) {
            appendString(&oack, option);
            appendString(&oack, std::to_string(m_fileSize));
        }
    }
    // More than the two opcode bytes means an option was accepted. Block 1 then waits for the
    // client's ACK 0; otherwise it goes out right away.
    if (oack.size() > 2)
        m_queue.push_back({std::move(oack), kServerPort});
    else
        queueData(1);
}

void DirectoryTftpLink::send(const std::vector<std::uint8_t> &packet, std::uint16_t)
{
    if (packet.size() < 2)
        return;
    switch (read16(packet, 0)) {
    case Rrq:
        // Replies still queued for an earlier request must not reach the client as answers to this
        // one.
        m_queue.clear();
        handleReadRequest(packet);
        break;
    case Ack: {
        if (m_finished || packet.size() < 4)
            break;
        // ACK 0 answers the OACK; ACK n (mod 2^16) the last DATA sent.
        if (read16(packet, 2) != std::uint16_t(m_blocksSent))
            break;
        // The count is tested first because the short-block flag may still hold the value of an
        // earlier transfer until block 1 has been queued.
        if (m_blocksSent > 0 && m_lastBlockWasShort) {
            m_finished = true;
            m_file.reset();
            break;
        }
        queueData(m_blocksSent + 1);
        break;
    }
    case Error:
        m_finished = true;
        m_file.reset();
        break;
    default:
        break;
    }
}

std::optional<TftpPacket> DirectoryTftpLink::receive(int timeoutMs)
{
    if (m_queue.empty()) {
        // No reply can appear while waiting, since replies are produced only inside send(). The
        // wait just passes the time until the timeout or console input.
        m_console.waitForInput(timeoutMs);
        return std::nullopt;
    }
    TftpPacket packet = std::move(m_queue.front());
    m_queue.erase(m_queue.begin());
    return packet;
}

UdpTftpLink::UdpTftpLink(Console &console, std::uint32_t serverIp, std::uint16_t localPort, std::uint32_t ourIp)
    : m_console(console)
    , m_serverIp(serverIp)
    , m_socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
{
    if (!m_socket.isValid())
        return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    const bool onLoopback = (ourIp >> 24) == 127;
    local.sin_addr.s_addr = htonl(onLoopback ? ourIp : INADDR_ANY);
    local.sin_port = htons(localPort);
    // A constructor returns no status, so a failed bind is shown by leaving the socket invalid.
    if (::bind(m_socket.get(), reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
        m_socket.reset();
}

void UdpTftpLink::send(const std::vector<std::uint8_t> &packet, std::uint16_t destinationPort)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(m_serverIp);
    to.sin_port = htons(destinationPort);
    // A lost datagram is what the timeouts are for.
    (void)::sendto(m_socket.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

std::optional<TftpPacket> UdpTftpLink::receive(int timeoutMs)
{
    if (!m_console.waitForFdOrInput(m_socket.get(), timeoutMs))
        return std::nullopt;
    // Larger than any UDP payload, so a datagram is not cut off.
    std::vector<std::uint8_t> buffer(65536);
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n =
        ::recvfrom(m_socket.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
    // A failed read is reported as no packet, and the client's timer decides what happens next.
    if (n < 0)
        return std::nullopt;
    buffer.resize(std::size_t(n));
    return TftpPacket{std::move(buffer), ntohs(from.sin_port)};
}

} // namespace ubootsim
