/*
 * Passes the user's keys from standard input to the serial port. start() saves the terminal's
 * settings, turns raw mode on and arms a notifier; readInput() then handles what arrives, and the
 * destructor restores the saved settings if raw mode was set.
 */
#include "cli/ConsolePassThrough.h"

#include "platform/ResultText.h"
#include "platform/SerialPort.h"

#include <unistd.h>

namespace cli {

ConsolePassThrough::ConsolePassThrough(platform::SerialPort &serial, QObject *parent)
    : QObject(parent), m_serial(serial)
{ }

ConsolePassThrough::~ConsolePassThrough()
{
    if (m_rawMode)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
}

void ConsolePassThrough::start()
{
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &m_saved) == 0) {
        // Raw mode also turns off signal keys, so Ctrl-C reaches the board as a byte instead of
        // raising SIGINT.
        termios raw = m_saved;
        ::cfmakeraw(&raw);
        // Output processing stays: the board's LF still starts a new line.
        raw.c_oflag = m_saved.c_oflag;
        m_rawMode = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    m_input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(m_input.get(), &QSocketNotifier::activated, this, &ConsolePassThrough::readInput);
}

void ConsolePassThrough::readInput()
{
    char buffer[256];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // An input at its end stays readable, so the notifier would fire again without pause if left
    // enabled.
    if (count <= 0) {
        m_input->setEnabled(false);
        emit left();
        return;
    }
    for (ssize_t i = 0; i < count; ++i) {
        // If one read holds "ab", Ctrl-] and "c", i is 2: "ab" is sent, the rest dropped.
        if (buffer[i] == kLeaveKey) {
            // Leaving: whether the keys before it went out no longer matters.
            if (i > 0)
                static_cast<void>(m_serial.write(buffer, i));
            m_input->setEnabled(false);
            emit left();
            return;
        }
    }
    if (const base::Result<void> written = m_serial.write(buffer, count); !written)
        emit writeFailed(platform::ReasonText(written));
}

} // namespace cli
