#pragma once

// What the board's TFTP client talks through: either a real UDP socket to
// a TFTP server, or a stand-in server that serves files from a directory
// inside this process (the default, no network needed).

#include "UniqueFd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ubootsim {

class Console;

struct TftpPacket
{
    std::vector<std::uint8_t> bytes;
    std::uint16_t sourcePort = 0;
};

class TftpLink
{
public:
    virtual ~TftpLink() = default;
    virtual bool isOpen() const = 0;
    virtual void send(const std::vector<std::uint8_t> &packet, std::uint16_t destinationPort) = 0;
    // Waits up to timeoutMs for a packet; returns early (empty) when console
    // input arrives so the caller can poll for ^C.
    virtual std::optional<TftpPacket> receive(int timeoutMs) = 0;
};

// A TFTP server (RFC 1350 with the blksize/timeout options of RFC 2347-2349)
// over the files of one directory. Names with '/' or ".." are refused as
// missing files.
class DirectoryTftpLink : public TftpLink
{
public:
    DirectoryTftpLink(Console &console, std::string directory);

    bool isOpen() const override { return true; }
    void send(const std::vector<std::uint8_t> &packet, std::uint16_t destinationPort) override;
    std::optional<TftpPacket> receive(int timeoutMs) override;

private:
    void handleReadRequest(const std::vector<std::uint8_t> &packet);
    void queueData(std::uint64_t index); // 1-based
    void queueError(std::uint16_t code, const std::string &message);

    static constexpr std::uint16_t kServerPort = 49152;

    Console &m_console;
    std::string m_directory;
    UniqueFd m_file;
    std::uint64_t m_fileSize = 0;
    unsigned m_blockSize = 512;
    std::uint64_t m_blocksSent = 0;
    bool m_lastBlockWasShort = false;
    bool m_finished = true;
    std::vector<TftpPacket> m_queue;
};

// UDP to a real server on serverIp. A board address on loopback
// (127.x.y.z) is bound as the source, so boards simulated side by side on
// one PC each fetch from an address of their own, as real boards on a
// network do; any other sends from the PC's own address.
class UdpTftpLink : public TftpLink
{
public:
    UdpTftpLink(Console &console, std::uint32_t serverIp, std::uint16_t localPort, std::uint32_t ourIp = 0);

    bool isOpen() const override { return m_socket.isValid(); }
    void send(const std::vector<std::uint8_t> &packet, std::uint16_t destinationPort) override;
    std::optional<TftpPacket> receive(int timeoutMs) override;

private:
    Console &m_console;
    std::uint32_t m_serverIp;
    UniqueFd m_socket;
};

} // namespace ubootsim
