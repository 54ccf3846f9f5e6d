#pragma once

// The machinery behind SerialPort, its private implementation (the tests
// reach it to watch the listener). Each open port has a listener thread that
// owns the QSerialPort (which may only be used from its own thread): it
// opens and configures the port, keeps reading it into a SerialInbox and
// tells what happened. Writes go straight to a duplicate of the device's
// file descriptor from the caller's thread, so a write never waits for the
// listener and its time limit is exact.

#include "base/Result.h"
#include "platform/SerialPort.h"
#include "platform/ThreadHandOver.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>

namespace platform {

class SerialListener;

// What the listener tells, on its own thread.
enum class ListenerNews { DataArrived, DeviceLost };

// Line settings in QSerialPort's terms.
struct SerialLine
{
    qint32 baudrate = 9600;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;

    // From SerialPort's terms, which the caller has checked.
    static SerialLine from(qint32 baudrate, int dataBits, Parity parity, StopBits stopBits);
    // What the port has now.
    static SerialLine of(const QSerialPort &port);
};

QSerialPort::FlowControl flowControlFor(Handshake handshake);

// What the listener has read and the owner has not taken yet, in arrival
// order. Above `limit` bytes the listener stops reading (the driver and
// flow control then hold the rest) until the owner has taken half.
class SerialInbox
{
public:
    explicit SerialInbox(qint64 limit);

    // False while the inbox is too full to take more.
    bool admit();
    // Adds what arrived; true when the owner is to be told, that is when
    // nothing was told since its last take().
    bool push(QByteArray data);
    // Takes up to maxLength bytes. *resume is set when reading was paused
    // and may go on again.
    qint64 take(char *buffer, qint64 maxLength, bool *resume);
    qint64 size() const;
    // Bytes taken since the inbox was made.
    qint64 taken() const;
    // Whether the last take() left bytes behind.
    bool leftSome() const;

private:
    mutable QMutex m_mutex;
    std::deque<QByteArray> m_chunks;
    qsizetype m_frontOffset = 0; // bytes of the first chunk already taken
    qint64 m_taken = 0;
    bool m_leftSome = false;
    qint64 m_size = 0;
    const qint64 m_limit;
    bool m_ownerTold = false;
    bool m_paused = false;
};

// A thread whose body gets to run the thread's event loop.
class SerialThread : public QThread
{
public:
    explicit SerialThread(std::function<void(SerialThread &)> body);
    void runEventLoop() { exec(); }

protected:
    void run() override;

private:
    std::function<void(SerialThread &)> m_body;
};

class SerialBackend
{
public:
    // The owner's memory for arrived data; reading pauses above it.
    static constexpr qint64 kInboxLimit = qint64(64) << 20;
    // Arrived data is told to the owner at most this often. A board printing
    // at line rate comes in a USB packet every few milliseconds; told in
    // batches, the owner wakes a few dozen times a second instead of
    // hundreds, and the delay stays below what the eye notices.
    static constexpr int kTellIntervalMs = 40;
    // Closing waits at least this long for output to leave (more when the
    // driver holds more than the line sends in that time), then drops it
    // and says so: with flow control holding the line and nobody reading,
    // waiting would never end.
    static constexpr int kCloseDrainMinMs = 2000;

    // Called on the listener's thread with whatever happened on the port.
    using NewsHandler = std::function<void(ListenerNews news)>;

    explicit SerialBackend(NewsHandler onNews);
    ~SerialBackend();
    SerialBackend(const SerialBackend &) = delete;
    SerialBackend &operator=(const SerialBackend &) = delete;

    base::Result<void> open(const QString &device);
    // Waits (within the bound above) until what was written has left, and
    // never drops what has: an error only when output had to be dropped.
    // Refused (EDEADLK) on the listener's own thread, which cannot wait for
    // its own end.
    base::Result<void> close();

    // Whether the settings are possible at all, before any device is asked.
    static base::Result<void> checkLine(qint32 baudrate, int dataBits, Parity parity, StopBits stopBits);
    static base::Result<void> checkHandshake(Handshake handshake);
    base::Result<void> setLine(qint32 baudrate, int dataBits, Parity parity, StopBits stopBits);
    base::Result<void> setHandshake(Handshake handshake);
    qint64 read(char *buffer, qint64 maxLength);
    // How much was read so far, and whether the last read left some.
    qint64 taken() const { return m_inbox.taken(); }
    bool leftSome() const { return m_inbox.leftSome(); }
    base::Result<void> write(const char *data, qint64 length, qint64 *written, int timeoutMs);
    base::Result<qint64> outputQueue() const;
    // Drops output the driver still holds. A pseudo-terminal holds none:
    // what was written is on the other side already, and its flush would
    // take that back, so there it drops nothing.
    base::Result<void> purgeOutput();

    bool isListening() const { return m_listening && !m_gone; }
    // True on the listener's own thread, that is inside the news handler.
    bool isListenerThread() const;
    // The device is a pseudo-terminal slave (known once open() succeeded).
    bool isPseudoTerminal() const { return m_isPty; }

    // Opens the device and closes it again.
    static base::Result<void> check(const QString &device);

private:
    void runListener(SerialThread &thread, const QString &device, std::promise<base::Result<void>> &opened);
    // Queues a job for the listener; false when it has ended.
    bool post(std::function<void(SerialListener &)> job);
    base::Result<void> call(std::function<base::Result<void>(SerialListener &)> job);

    const NewsHandler m_onNews;
    SerialInbox m_inbox{kInboxLimit};
    std::unique_ptr<SerialThread> m_thread;
    int m_writeFd = -1;               // set by the listener before open() returns
    bool m_isPty = false;             // likewise
    base::Result<void> m_closeResult; // set by the listener as it ends
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_gone{false};

    QMutex m_listenerMutex; // guards m_listener against its end
    SerialListener *m_listener = nullptr;
};

// Carries the listener's news to the thread the teller lives in, the port's,
// as queued signals: tell() emits them on the listener's thread, and they
// come out there as the owner's calls, one at a time and in order.
// Destroying the teller drops the news still queued, so nothing reaches the
// owner afterwards without the owner having to check anything.
//
// An owner may stop reading before it has read all that waits and return
// to its event loop (so that its window keeps answering while a device
// floods the line): once it has returned, it is told again about the rest.
// Only when no other news is on its way, so that one tell follows the other;
// data that comes after the owner's last read is told by the listener as
// usual.
class SerialTeller : public QObject
{
    Q_OBJECT

public:
    struct Owner
    {
        std::function<void()> dataArrived;
        std::function<void()> deviceLost;
        std::function<qint64()> taken;  // how much the owner has read so far
        std::function<bool()> leftSome; // whether its last read left some
    };

    explicit SerialTeller(Owner owner, QObject *parent = nullptr);

    // Queues the news for the teller's thread; safe from any thread.
    void tell(ListenerNews news);
    // From now on the owner hears nothing, and is not asked anything.
    void detach();
    // Inside a call to the owner: the teller is on the stack.
    bool isDelivering() const { return m_delivering > 0; }
    // News queued and not yet delivered.
    int queued() const { return m_queued; }

signals:
    // Emitted where tell() is called, delivered where the teller lives.
    void dataArrivedQueued(const platform::HandOverMark &mark, QPrivateSignal);
    void deviceLostQueued(const platform::HandOverMark &mark, QPrivateSignal);

protected:
    bool event(QEvent *event) override;

private:
    void deliverArrival();
    void deliverLoss();

    Owner m_owner;
    std::atomic<int> m_queued{0};
    int m_delivering = 0;
    bool m_detached = false;
};

} // namespace platform
