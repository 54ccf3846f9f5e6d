#pragma once

// Which program holds a UDP port, from /proc, to tell the user what to
// stop. Only processes the user may look into are found.

#include <cstdint>
#include <string>

namespace tftp {

// "in.tftpd (process 812)"; empty when no holder can be seen.
std::string udpPortHolder(std::uint16_t port);

} // namespace tftp
