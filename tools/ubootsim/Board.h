#pragma once

// The simulated board: its hardware (console, NAND) lives as long as the
// process; the firmware (U-Boot with its environment, RAM contents, line
// editor and command table) starts afresh at every power-on or reset.

#include "BoardConfig.h"

namespace ubootsim {

class Console;
class NandChip;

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
