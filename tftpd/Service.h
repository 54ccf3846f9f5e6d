#pragma once

// velmora-tftpd: one TFTP server per PC and UDP port, shared by every
// Velmora station on it. Stations talk to it over its control socket (see
// tftp/ServiceProtocol.h); it serves each registered board exactly the
// files its station passed, and ends by itself a while after its last
// station left.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace tftpd {

struct ServiceOptions
{
    std::uint16_t port = 69; // UDP; 0: any free port (tests)
    std::string socketPath;  // the control socket
    std::chrono::milliseconds idleExit{5000};
    // How often a station hears how its board's download gets on.
    std::chrono::milliseconds progressInterval{250};
};

// Runs the service until it has been idle (no station, no transfer) for
// options.idleExit. Returns 0 then, or when another service already holds
// the socket (it serves, this one is not needed); 1 when it cannot listen on
// the control socket at all. What happens goes to `log`.
int runService(const ServiceOptions &options, std::ostream &log);

} // namespace tftpd
