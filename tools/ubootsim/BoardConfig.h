#pragma once

// What the simulated board is started with, and the signal that restarts
// its firmware.

#include <cstdint>
#include <string>

namespace ubootsim {

struct BoardConfig
{
    std::string tftpDirectory;
    bool tftpOverNetwork = false;
    std::uint16_t tftpPort = 69;
    int bootDelay = 3; // CONFIG_BOOTDELAY: the default environment's value
    std::string environmentPath;
};

// Thrown by `reset` and by a power cycle (SIGUSR1): the firmware restarts.
struct ResetRequested
{ };

} // namespace ubootsim
