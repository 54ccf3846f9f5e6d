/*
 * Opens the serial device and turns its message events into calls of the data handler, or into
 * lost() when the device fails.
 */
#include "cli/BoardPort.h"

#include "platform/Message.h"

namespace cli {

namespace {
constexpr qint64 kReadChunk = 4096;
}

BoardPort::BoardPort(DataHandler onData, QObject *parent) : QObject(parent), m_onData(std::move(onData))
{ }

BoardPort::~BoardPort()
{
    close();
}

long BoardPort::open(const QString &device, const console::LineSettings &line)
{
    const long error = m_serial.Open(device, this);
    if (error != 0)
        return error;
    m_serial.Setup(line.baudRate, line.dataBits, line.parity, line.stopBits);
    m_serial.SetupHandshaking(line.handshake);
    return 0;
}

void BoardPort::close()
{
    if (m_serial.IsOpen())
        m_serial.Close();
}

bool BoardPort::event(QEvent *event)
{
    if (event->type() != platform::MessageEventType())
        return QObject::event(event);
    const quint32 wParam = static_cast<platform::MessageEvent *>(event)->wParam();
    // The low 16 bits carry the event flags and the high 16 the error flags.
    const quint32 events = wParam & 0xFFFF;
    const quint32 errors = wParam >> 16;
    if (events & platform::CSerial::EEventRecv)
        readAll();
    if ((events & platform::CSerial::EEventError) && (errors & platform::CSerial::EErrorIOE)) {
        // Drained first, so the board's last output reaches the handler before lost() is emitted.
        readAll();
        emit lost();
    }
    return true;
}

void BoardPort::readAll()
{
    char buffer[kReadChunk];
    for (;;) {
        qint64 read = 0;
        m_serial.Read(buffer, kReadChunk, &read);
        if (read <= 0)
            return;
        m_onData(buffer, read);
        // A short read means nothing more is waiting; a full 4096 bytes means another read.
        if (read < kReadChunk)
            return;
    }
}

} // namespace cli
