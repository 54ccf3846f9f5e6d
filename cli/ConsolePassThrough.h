#pragma once

// The board's console on the user's terminal, as a serial terminal shows
// it: the terminal in raw mode, every key to the board, every byte of the
// board to the screen, until Ctrl-] (or the end of an input that is no
// terminal).

#include <QObject>
#include <QSocketNotifier>

#include <memory>
#include <termios.h>

namespace platform {
class SerialPort;
}

namespace cli {

class ConsolePassThrough : public QObject
{
    Q_OBJECT

public:
    static constexpr char kLeaveKey = '\x1d'; // Ctrl-]

    explicit ConsolePassThrough(platform::SerialPort &serial, QObject *parent = nullptr);
    // Puts the terminal back as it was.
    ~ConsolePassThrough() override;

    void start();

signals:
    void left();
    // A write to the board failed: the system's words.
    void writeFailed(const QString &reason);

private:
    void readInput();

    platform::SerialPort &m_serial;
    std::unique_ptr<QSocketNotifier> m_input;
    bool m_rawMode = false;
    termios m_saved = {};
};

} // namespace cli
