#pragma once

// A small TFTP client for the tests, written apart from the server's own
// packet code so the two cannot share a mistake. It talks to 127.0.0.1.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tftptest {

using Bytes = std::vector<std::uint8_t>;
using OptionList = std::vector<std::pair<std::string, std::string>>;

Bytes readRequest(const std::string &name, const std::string &mode = "octet", const OptionList &options = {});
Bytes writeRequest(const std::string &name, const std::string &mode = "octet");
Bytes ackPacket(std::uint16_t block);
Bytes errorPacket(std::uint16_t code, const std::string &message);

struct Received
{
    std::uint16_t fromPort = 0;
    std::uint16_t opcode = 0;
    std::uint16_t block = 0;                    // DATA
    std::uint16_t errorCode = 0;                // ERROR
    std::string errorMessage;                   // ERROR
    Bytes payload;                              // DATA
    std::map<std::string, std::string> options; // OACK
};

// A UDP socket on 127.0.0.1 (or another loopback address, host order,
// to stand for one of several boards) with an ephemeral port.
class UdpClient
{
public:
    explicit UdpClient(std::uint32_t localAddress = 0x7F000001);
    ~UdpClient();
    UdpClient(const UdpClient &) = delete;
    UdpClient &operator=(const UdpClient &) = delete;

    std::uint16_t port() const;
    void sendTo(std::uint16_t port, const Bytes &datagram);
    // The next datagram, or none when nothing arrives within `timeout`.
    std::optional<Received> receive(std::chrono::milliseconds timeout);

private:
    int m_fd = -1;
};

struct DownloadOptions
{
    OptionList options;
    std::string mode = "octet";
    bool ackTwice = false; // every ACK goes out twice, back to back
    std::chrono::milliseconds receiveTimeout{3000};
    int maxTimeouts = 5;
};

struct DownloadResult
{
    bool complete = false;
    std::optional<std::pair<std::uint16_t, std::string>> error; // code, message
    Bytes data;
    std::optional<std::map<std::string, std::string>> optionAck;
    std::size_t dataPackets = 0;   // every DATA that arrived
    std::size_t duplicateData = 0; // DATA for a block already received
    std::size_t timeouts = 0;      // waits that ended without a packet
    std::uint16_t serverPort = 0;  // the transfer's port
};

// Fetches `name` from 127.0.0.1:serverPort: RFC 1350 with the options
// asked for, windowsize included (ACK after each full window or on a gap).
DownloadResult download(std::uint16_t serverPort, const std::string &name, const DownloadOptions &options = {});
// The same, over a socket the caller already has.
DownloadResult download(UdpClient &client, std::uint16_t serverPort, const std::string &name,
                        const DownloadOptions &options = {});

} // namespace tftptest
