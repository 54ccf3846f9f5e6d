#include "Board.h"

#include "Firmware.h"

namespace ubootsim {

Board::Board(Console &console, NandChip &nand, BoardConfig config)
    : m_console(console), m_nand(nand), m_config(std::move(config))
{ }

void Board::run()
{
    for (;;) {
        try {
            Firmware firmware(m_console, m_nand, m_config);
            firmware.run();
        } catch (const ResetRequested &) {
            // the next pass boots from scratch: RAM, environment and
            // history are gone, the NAND and the stored environment stay
        }
    }
}

} // namespace ubootsim
