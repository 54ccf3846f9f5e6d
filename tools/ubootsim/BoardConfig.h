#pragma once

// What the simulated board is started with, and the signal that restarts
// its firmware.

#include <cstdint>
#include <optional>
#include <string>

namespace ubootsim {

struct BoardConfig
{
    std::string tftpDirectory;
    bool tftpOverNetwork = false;
    std::uint16_t tftpPort = 69;
    int bootDelay = 3; // CONFIG_BOOTDELAY: the default environment's value
    std::string environmentPath;
    // Faults for tests. The byte at this offset into every TFTP download
    // lands inverted in RAM, while the transfer still reports success.
    std::optional<std::uint32_t> damageDownloadAt;
    // A build without CONFIG_CMD_CRC32.
    bool withoutCrc32 = false;
};

// Thrown by `reset` and by a power cycle (SIGUSR1): the firmware restarts.
struct ResetRequested
{ };

} // namespace ubootsim
