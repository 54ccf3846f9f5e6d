#include "platform/Serial.h"

#include "platform/Message.h"
#include "platform/SerialBackend.h"
#include "platform/ThreadHandOver.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <functional>

namespace platform {

// Carries a port's messages to its owner. Close() deletes it, and with it
// every message still queued, so nothing reaches the owner afterwards
// without the owner having to check anything.
//
// An owner may stop reading before it has read all that waits and return
// to its event loop (so that its window keeps answering while a device
// floods the line): once it has returned, it is told again about the rest.
// Only when no other message is on its way, so that one message follows
// the other; data that comes after the owner's last read is told by the
// listener as usual.
class SerialMessageRelay : public QObject
{
public:
    // How much the owner has read so far, and whether its last read left
    // some; only asked while the relay is attached.
    SerialMessageRelay(QObject *owner, std::function<qint64()> taken, std::function<bool()> leftSome)
        : m_owner(owner), m_taken(std::move(taken)), m_leftSome(std::move(leftSome))
    { }

    void detach() { m_owner = nullptr; }
    bool isDelivering() const { return m_delivering > 0; }
    // Posts a message for the owner; safe from any thread.
    void post(int message, quint32 wParam, qint32 lParam)
    {
        ++m_queued;
        PostMessage(this, message, wParam, lParam);
    }

protected:
    bool event(QEvent *event) override
    {
        TakeOver(event); // posted by the listener
        if (event->type() != MessageEventType())
            return QObject::event(event);
        --m_queued;
        const auto *message = static_cast<const MessageEvent *>(event);
        if (!m_owner)
            return true;
        if (m_owner->thread() != QThread::currentThread()) {
            PostMessage(m_owner, message->message(), message->wParam(), message->lParam());
            return true;
        }
        // The owner may close the port while handling this one.
        ++m_delivering;
        const qint64 takenBefore = m_taken();
        MessageEvent copy(message->message(), message->wParam(), message->lParam());
        QCoreApplication::sendEvent(m_owner, &copy);
        --m_delivering;
        if (m_owner && m_queued == 0 && m_taken() != takenBefore && m_leftSome())
            post(message->message(), CSerial::EEventRecv, message->lParam());
        return true;
    }

private:
    QPointer<QObject> m_owner;
    std::function<qint64()> m_taken;
    std::function<bool()> m_leftSome;
    std::atomic<int> m_queued{0};
    int m_delivering = 0;
};

namespace {

SerialResult closedFailure()
{
    return {EBADF, QStringLiteral("The port is not open")};
}

} // namespace

CSerial::CSerial() = default;

CSerial::~CSerial()
{
    CSerial::Close();
}

long CSerial::Open(const QString &device, qint64 inQueue, qint64 outQueue)
{
    // Linux drivers keep their own queue sizes, and the kit buffers what
    // arrives in memory anyway.
    Q_UNUSED(inQueue);
    Q_UNUSED(outQueue);
    if (m_backend)
        return remember({EBUSY, QStringLiteral("The port is already open")});
    // In place before the listener starts: its first OnEvent() may come
    // before open() returns, and may read at once.
    m_backend = std::make_unique<SerialBackend>([this](quint32 events, quint32 errors) { OnEvent(events, errors); });
    const SerialResult result = m_backend->open(device);
    if (result.error != 0) {
        m_backend.reset();
        return remember(result);
    }
    return remember({});
}

long CSerial::Close()
{
    if (m_backend && m_backend->isListenerThread()) {
        // The listener cannot wait for its own end.
        return remember({EDEADLK, QStringLiteral("The port cannot be closed from its own OnEvent()")});
    }
    SerialResult result;
    if (m_backend) {
        result = m_backend->close();
        m_backend.reset();
    }
    return remember(result);
}

bool CSerial::IsOpen() const
{
    return m_backend != nullptr;
}

long CSerial::Setup(int baudrate, int dataBits, int parity, int stopBits)
{
    if (!m_backend)
        return remember(closedFailure());
    return remember(m_backend->setLine(baudrate, dataBits, parity, stopBits));
}

long CSerial::SetupHandshaking(int handshake)
{
    if (!m_backend)
        return remember(closedFailure());
    return remember(m_backend->setHandshaking(handshake));
}

long CSerial::Read(char *buffer, qint64 maxLength, qint64 *read)
{
    if (read)
        *read = 0;
    if (!m_backend)
        return remember(closedFailure());
    if (maxLength < 0 || (!buffer && maxLength > 0))
        return remember({EINVAL, QStringLiteral("Invalid read buffer")});
    const qint64 count = m_backend->read(buffer, maxLength);
    if (read)
        *read = count;
    return remember({});
}

long CSerial::Write(const char *data, qint64 length, qint64 *written, int timeoutMs)
{
    if (written)
        *written = 0;
    if (!m_backend)
        return remember(closedFailure());
    if (length < 0 || (!data && length > 0))
        return remember({EINVAL, QStringLiteral("Invalid data to write")});
    return remember(m_backend->write(data, length, written, timeoutMs));
}

long CSerial::GetOutputQueue(qint64 *queued)
{
    if (queued)
        *queued = 0;
    if (!m_backend)
        return remember(closedFailure());
    return remember(m_backend->outputQueue(queued));
}

long CSerial::PurgeOutput()
{
    if (!m_backend)
        return remember(closedFailure());
    return remember(m_backend->purgeOutput());
}

long CSerial::remember(const SerialResult &result)
{
    QMutexLocker lock(&m_errorMutex);
    m_lastError = result.error;
    m_lastErrorText = result.text;
    return result.error;
}

long CSerial::GetLastError() const
{
    QMutexLocker lock(&m_errorMutex);
    return m_lastError;
}

QString CSerial::GetLastErrorText() const
{
    QMutexLocker lock(&m_errorMutex);
    return m_lastErrorText;
}

bool CSerial::CheckPort(const QString &device)
{
    return SerialBackend::check(device).error == 0;
}

// The plain kit has no one to tell.
void CSerial::OnEvent(quint32, quint32)
{ }

bool CSerialEx::IsListening() const
{
    return m_backend && m_backend->isListening();
}

int CSerialWnd::DefaultComMessage()
{
    static const int message = RegisterWindowMessage(mpszDefaultWindowMessage);
    return message;
}

CSerialWnd::CSerialWnd() = default;

CSerialWnd::~CSerialWnd()
{
    CSerialWnd::Close();
}

long CSerialWnd::Open(const QString &device, QObject *owner, int message, qint32 lParam, qint64 inQueue,
                      qint64 outQueue)
{
    if (IsOpen())
        return CSerial::Open(device, inQueue, outQueue); // says it is already open
    if (!owner) {
        return remember({EINVAL, QStringLiteral("No owner for the port's messages")});
    }
    {
        QMutexLocker lock(&m_relayMutex);
        m_relay = std::make_unique<SerialMessageRelay>(
            owner, [this] { return m_backend ? m_backend->taken() : 0; },
            [this] { return m_backend && m_backend->leftSome(); });
        m_message = message != 0 ? message : DefaultComMessage();
        m_lParam = lParam;
    }
    const long result = CSerial::Open(device, inQueue, outQueue);
    if (result != 0)
        DetachOwner();
    return result;
}

long CSerialWnd::Close()
{
    if (m_backend && m_backend->isListenerThread())
        return CSerial::Close(); // refuses; the owner stays attached
    DetachOwner();
    return CSerial::Close();
}

void CSerialWnd::DetachOwner()
{
    std::unique_ptr<SerialMessageRelay> relay;
    {
        QMutexLocker lock(&m_relayMutex);
        relay = std::move(m_relay);
    }
    if (!relay)
        return;
    relay->detach();
    // Deleting the relay drops its queued messages. When the owner closes
    // while handling one of them, the relay is still on the stack: delete
    // it once that delivery has unwound.
    if (relay->isDelivering())
        relay.release()->deleteLater();
}

void CSerialWnd::OnEvent(quint32 events, quint32 errors)
{
    QMutexLocker lock(&m_relayMutex);
    if (m_relay)
        m_relay->post(m_message, events | (errors << 16), m_lParam);
}

} // namespace platform
