/*
 * Wraps a serial port for the command line and pushes what arrives to a handler given at
 * construction. Data and loss both end in readAll(), which drains the port on the caller's event
 * loop, so the handler has to be callable for as long as the port is open.
 */
#include "cli/BoardPort.h"

namespace cli {

namespace {
constexpr qint64 kReadChunk = 4096;
}

BoardPort::BoardPort(DataHandler onData, QObject *parent) : QObject(parent), m_onData(std::move(onData))
{
    connect(&m_serial, &platform::SerialPort::dataArrived, this, &BoardPort::readAll);
    // Drained before lost() is emitted, so that the board's last words reach the handler ahead of
    // the news of the loss.
    connect(&m_serial, &platform::SerialPort::deviceLost, this, [this] {
        readAll();
        emit lost();
    });
}

BoardPort::~BoardPort()
{
    close();
}

base::Result<void> BoardPort::open(const QString &device, const console::LineSettings &line)
{
    return m_serial.open(device, line);
}

void BoardPort::close()
{
    // What could not leave in time is lost with the command line's end anyway.
    static_cast<void>(m_serial.close());
}

void BoardPort::readAll()
{
    // A short read means the port is empty for now. 10000 waiting bytes come as 4096, 4096 and
    // 1808, and the third ends the loop; with exactly 8192 a third read returns 0 and ends it. A
    // failed read counts as 0.
    char buffer[kReadChunk];
    for (;;) {
        const base::Result<qint64> taken = m_serial.read(buffer, kReadChunk);
        const qint64 read = taken ? taken.value() : 0;
        if (read <= 0)
            return;
        m_onData(buffer, read);
        if (read < kReadChunk)
            return;
    }
}

} // namespace cli
