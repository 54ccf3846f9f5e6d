#pragma once

// A station's end of the shared TFTP service (velmora-tftpd, protocol in
// tftp/ServiceProtocol.h): joins it, starting it when none runs, registers
// the station's board with its open images, and reads the reports of that
// board's transfers. Single-threaded: the owner polls descriptor() and
// calls readReports() when it is readable.

#include "base/Result.h"
#include "tftp/OpenFile.h"
#include "tftp/ServedFiles.h"
#include "tftp/ServiceProtocol.h"
#include "tftp/TransferReport.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tftp::service {

// The service program: $VELMORA_TFTPD when set (set but empty: none), else
// velmora-tftpd in `besideFolder` (the running program's), else on PATH.
// Empty when there is none: then each program runs a server of its own.
std::string findServiceProgram(const std::string &besideFolder);

struct JoinOptions
{
    std::string program;     // the service program, to start it
    std::uint16_t port = 69; // UDP port it serves on
    std::string socketPath;  // its control socket
    std::string description; // this station, e.g. "COM3 (velmora-cli, pid 1234)"
    std::chrono::milliseconds patience{5000};
};

struct Report
{
    std::string kind; // started, progress, sent, failed, refused
    TransferReport report;
};

class Client
{
public:
    // Connects to the service, starting it (detached) when none answers.
    // Two stations that start it at once both end up with the same one.
    // The failure is the service's own reason when it cannot serve (e.g.
    // the UDP port cannot be bound).
    static base::Result<std::unique_ptr<Client>> join(const JoinOptions &options);

    // The UDP port the service serves on.
    std::uint16_t udpPort() const { return m_udpPort; }
    int descriptor() const { return m_connection.descriptor(); }
    bool isConnected() const { return m_connection.isOpen(); }

    // Serves `files` to the board at `boardAddress` (host order), replacing
    // what this station registered for it before. Refused when another
    // station holds the address, naming it.
    base::Result<void> registerBoard(std::uint32_t boardAddress, const ServedFiles::BoardFiles &files);
    base::Result<void> unregisterBoard(std::uint32_t boardAddress);

    // The reports that arrived, without blocking. False once the service
    // is gone (then no transfer for this station runs any more).
    bool readReports(std::vector<Report> *reports);

private:
    explicit Client(Connection connection, std::uint16_t udpPort);
    base::Result<std::vector<std::string>> awaitAnswer(const std::string &board);

    Connection m_connection;
    std::uint16_t m_udpPort = 0;
    std::vector<Report> m_pending;
};

// Starts the service program detached from this process (its own session,
// no descriptors of ours but none); returns once it is on its way.
base::Result<void> startDetached(const std::string &program, std::uint16_t port, const std::string &socketPath);

} // namespace tftp::service
