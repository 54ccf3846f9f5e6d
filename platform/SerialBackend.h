#pragma once

// The machinery behind CSerial. Each open port has a listener thread that
// owns the QSerialPort (which may only be used from its own thread): it
// opens and configures the port, keeps reading it into a SerialInbox and
// reports events. Writes go straight to a duplicate of the device's file
// descriptor from the caller's thread, so a write never waits for the
// listener and its time limit is exact.

#include <QByteArray>
#include <QMutex>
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

// An errno value and the reason in words; error 0 means success.
struct SerialResult
{
    long error = 0;
    QString text;
};

// Line settings in QSerialPort's terms.
struct SerialLine
{
    qint32 baudrate = 9600;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;

    // From CSerial's codes, which the caller has checked.
    static SerialLine fromCodes(int baudrate, int dataBits, int parity, int stopBits);
    // What the port has now.
    static SerialLine of(const QSerialPort &port);
};

QSerialPort::FlowControl flowControlFromCode(int handshake);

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

    // Called on the listener's thread with the event bits and error flags
    // of whatever happened on the port.
    using EventHandler = std::function<void(quint32 events, quint32 errors)>;

    explicit SerialBackend(EventHandler onEvent);
    ~SerialBackend();
    SerialBackend(const SerialBackend &) = delete;
    SerialBackend &operator=(const SerialBackend &) = delete;

    SerialResult open(const QString &device);
    // Waits (within the bound above) until what was written has left, and
    // never drops what has: an error only when output had to be dropped.
    SerialResult close();

    SerialResult setLine(int baudrate, int dataBits, int parity, int stopBits);
    SerialResult setHandshaking(int handshake);
    qint64 read(char *buffer, qint64 maxLength);
    // How much was read so far, and whether the last read left some.
    qint64 taken() const { return m_inbox.taken(); }
    bool leftSome() const { return m_inbox.leftSome(); }
    SerialResult write(const char *data, qint64 length, qint64 *written, int timeoutMs);
    SerialResult outputQueue(qint64 *queued) const;
    // Drops output the driver still holds. A pseudo-terminal holds none:
    // what was written is on the other side already, and its flush would
    // take that back, so there it drops nothing.
    SerialResult purgeOutput();

    bool isListening() const { return m_listening && !m_gone; }
    // True on the listener's own thread, that is inside OnEvent().
    bool isListenerThread() const;

    // Opens the device and closes it again.
    static SerialResult check(const QString &device);

private:
    void runListener(SerialThread &thread, const QString &device, std::promise<SerialResult> &opened);
    void report(quint32 events, quint32 errors);
    // Queues a job for the listener; false when it has ended.
    bool post(std::function<void(SerialListener &)> job);
    SerialResult call(std::function<SerialResult(SerialListener &)> job);

    const EventHandler m_onEvent;
    SerialInbox m_inbox{kInboxLimit};
    std::unique_ptr<SerialThread> m_thread;
    int m_writeFd = -1;         // set by the listener before open() returns
    bool m_isPty = false;       // likewise
    SerialResult m_closeResult; // set by the listener as it ends
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_gone{false};

    QMutex m_listenerMutex; // guards m_listener against its end
    SerialListener *m_listener = nullptr;
};

} // namespace platform
