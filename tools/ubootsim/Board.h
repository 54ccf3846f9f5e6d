#pragma once

// The simulated board: its hardware (console, NAND) lives as long as the
// process; the firmware (U-Boot with its environment, RAM contents, line
// editor and command table) starts afresh at every power-on or reset.

#include <cstdint>
#include <string>

namespace ubootsim {

class Console;
class NandChip;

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

class Board
{
public:
    Board(Console &console, NandChip &nand, BoardConfig config);

    // Boots and serves the console until ShutdownRequested escapes.
    void run();

private:
    Console &m_console;
    NandChip &m_nand;
    BoardConfig m_config;
};

} // namespace ubootsim
