#include "platform/SerialPort.h"

#include "platform/SerialBackend.h"

#include <cerrno>
#include <utility>

namespace platform {

namespace {

base::Failure notOpen()
{
    return {"The port is not open", ENOTCONN};
}

} // namespace

SerialPort::SerialPort(QObject *parent) : QObject(parent)
{ }

SerialPort::~SerialPort()
{
    static_cast<void>(close());
}

base::Result<void> SerialPort::open(const QString &device)
{
    if (m_backend)
        return base::Failure{"The port is already open", EBUSY};
    // In place before the listener starts: its first news may come before
    // open() returns.
    SerialTeller::Owner owner;
    owner.dataArrived = [this] { emit dataArrived(); };
    owner.deviceLost = [this] { emit deviceLost(); };
    owner.taken = [this] { return m_backend ? m_backend->taken() : 0; };
    owner.leftSome = [this] { return m_backend && m_backend->leftSome(); };
    m_teller = std::make_unique<SerialTeller>(std::move(owner), this);
    m_backend = std::make_unique<SerialBackend>([teller = m_teller.get()](ListenerNews news) { teller->tell(news); });
    base::Result<void> opened = m_backend->open(device);
    if (!opened) {
        m_backend.reset();
        dropTeller();
    }
    return opened;
}

base::Result<void> SerialPort::open(const QString &device, const LineSettings &settings)
{
    // Settings that cannot be right leave the device alone.
    if (base::Result<void> checked =
            SerialBackend::checkLine(settings.baudRate, settings.dataBits, settings.parity, settings.stopBits);
        !checked)
        return checked;
    if (base::Result<void> checked = SerialBackend::checkHandshake(settings.handshake); !checked)
        return checked;

    if (base::Result<void> opened = open(device); !opened)
        return opened;
    base::Result<void> line = setLine(settings.baudRate, settings.dataBits, settings.parity, settings.stopBits);
    const bool framingKeptByPty = !line && line.systemError() == EINVAL && m_backend->isPseudoTerminal();
    if (!line && !framingKeptByPty)
        return closeAfter(std::move(line));
    if (base::Result<void> handshake = setHandshake(settings.handshake); !handshake)
        return closeAfter(std::move(handshake));
    return {};
}

base::Result<void> SerialPort::closeAfter(base::Result<void> failure)
{
    static_cast<void>(close()); // nothing was written yet that could be held up
    return failure;
}

base::Result<void> SerialPort::close()
{
    if (!m_backend)
        return {};
    // Once the listener has ended nothing more is told; what was told and
    // is still queued goes with the teller.
    base::Result<void> closed = m_backend->close();
    m_backend.reset();
    dropTeller();
    return closed;
}

void SerialPort::dropTeller()
{
    std::unique_ptr<SerialTeller> teller = std::move(m_teller);
    if (!teller)
        return;
    teller->detach();
    // When the owner closes while handling one of its calls, the teller is
    // still on the stack: it goes once that call has unwound, and the port
    // may be gone by then.
    if (teller->isDelivering()) {
        teller->setParent(nullptr);
        teller.release()->deleteLater();
    }
}

bool SerialPort::isOpen() const
{
    return m_backend != nullptr;
}

bool SerialPort::isListening() const
{
    return m_backend && m_backend->isListening();
}

base::Result<void> SerialPort::setLine(qint32 baudRate, int dataBits, Parity parity, StopBits stopBits)
{
    if (!m_backend)
        return notOpen();
    return m_backend->setLine(baudRate, dataBits, parity, stopBits);
}

base::Result<void> SerialPort::setHandshake(Handshake handshake)
{
    if (!m_backend)
        return notOpen();
    return m_backend->setHandshake(handshake);
}

base::Result<qint64> SerialPort::read(char *buffer, qint64 maxLength)
{
    if (!m_backend)
        return notOpen();
    if (maxLength < 0 || (!buffer && maxLength > 0))
        return base::Failure{"Invalid read buffer", EINVAL};
    return m_backend->read(buffer, maxLength);
}

base::Result<void> SerialPort::write(const char *data, qint64 length, qint64 *written, int timeoutMs)
{
    if (written)
        *written = 0;
    if (!m_backend)
        return notOpen();
    if (length < 0 || (!data && length > 0))
        return base::Failure{"Invalid data to write", EINVAL};
    return m_backend->write(data, length, written, timeoutMs);
}

base::Result<qint64> SerialPort::outputQueue() const
{
    if (!m_backend)
        return notOpen();
    return m_backend->outputQueue();
}

base::Result<void> SerialPort::purgeOutput()
{
    if (!m_backend)
        return notOpen();
    return m_backend->purgeOutput();
}

base::Result<void> SerialPort::checkAvailable(const QString &device)
{
    return SerialBackend::check(device);
}

} // namespace platform
