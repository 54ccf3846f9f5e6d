#pragma once

// A serial port over QSerialPort, as a board's console needs it.
//
// Threading: create the port and call it from one thread, the owner's. Its
// signals come in that thread, one at a time and in order, and none comes
// after close() (or the port's end) until the port is opened again.
//
// While the port is open, a listener thread of the port keeps reading the
// device into memory, so nothing is lost while the owner's thread is busy;
// read() takes from that memory and returns at once. write() hands the bytes
// to the device from the calling thread, within a time limit.
//
// When the device goes away (an unplugged adapter), deviceLost() comes once
// and the listener ends. The port stays open until close(): read() then
// returns what was still buffered and after that nothing; write() and the
// settings fail with EIO.
//
// Failures carry the system's words and, in systemError, an errno value:
// ENOENT, EACCES and EBUSY from open(), EINVAL for settings the device does
// not take, ETIMEDOUT for a line that flow control holds, EIO for a device
// that failed or is gone, ENOTCONN while the port is not open.

#include "base/Result.h"

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace platform {

class SerialBackend;
class SerialTeller;

enum class Parity { None, Odd, Even, Mark, Space };
// Linux drivers have no 1.5 stop bits: OneAndHalf sets 2, the nearest, which
// a receiver expecting 1.5 still accepts.
enum class StopBits { One, OneAndHalf, Two };
enum class Handshake { Off, Hardware, Software };

struct LineSettings
{
    qint32 baudRate = 115200;
    int dataBits = 8; // 5 to 8
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    Handshake handshake = Handshake::Off;
};

class SerialPort : public QObject
{
    Q_OBJECT

public:
    // The longest a single write() waits unless told otherwise.
    static constexpr int kDefaultWriteTimeoutMs = 2000;

    explicit SerialPort(QObject *parent = nullptr);
    ~SerialPort() override; // closes the port like close()
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // Opens the device (a path such as /dev/ttyUSB0, or a name QSerialPort
    // knows) for reading and writing, held exclusively. EBUSY when another
    // program or port holds it, or this one is open already. On failure the
    // port stays as it was.
    base::Result<void> open(const QString &device);
    // The same, then the line and the handshake. A setting the device
    // refuses fails the open (the port is closed again), with EINVAL;
    // invalid settings fail before the device is touched. A pseudo-terminal
    // has no line: its kernel keeps 8 data bits without parity whatever it
    // is told and passes every byte whole, so there a refused framing keeps
    // the line as it was and the port opens.
    base::Result<void> open(const QString &device, const LineSettings &settings);
    // Waits a bounded while for what was written to leave and drops none of
    // it; the port is closed either way. ETIMEDOUT when output that could
    // not leave in time (flow control held the line) was dropped, the
    // reason saying how much.
    base::Result<void> close();
    bool isOpen() const;
    // True while the port is open and its listener runs (false once the
    // device is gone).
    bool isListening() const;

    // Sets all of it or, when the device refuses a part, none of it.
    // Parity checking is on exactly when there is parity.
    base::Result<void> setLine(qint32 baudRate, int dataBits, Parity parity, StopBits stopBits);
    base::Result<void> setHandshake(Handshake handshake);

    // What has arrived, at most maxLength bytes (possibly none); never waits.
    base::Result<qint64> read(char *buffer, qint64 maxLength);
    // Writes and waits until the bytes have left for the device, at most
    // timeoutMs (0 or less: only what the device takes at once). *written
    // tells how much went out, also on failure; the rest is not sent later.
    base::Result<void> write(const char *data, qint64 length, qint64 *written = nullptr,
                             int timeoutMs = kDefaultWriteTimeoutMs);
    // How many written bytes the driver still holds (not yet on the wire).
    base::Result<qint64> outputQueue() const;
    // Drops whatever written bytes have not left yet.
    base::Result<void> purgeOutput();

    // Opens and closes the device at once: whether it can be had, and if
    // not, why (as open() says it).
    static base::Result<void> checkAvailable(const QString &device);

signals:
    // Arrived data is told once per batch: after a tell the next comes when
    // data arrives after a read(), and while data keeps arriving not more
    // often than every few dozen milliseconds. An owner that leaves data
    // unread when it returns from the signal (to keep its window answering)
    // is told again about the rest once its event loop has run.
    void dataArrived();
    // Once; what arrived before it was told first.
    void deviceLost();

private:
    void dropTeller();
    base::Result<void> closeAfter(base::Result<void> failure);

    std::unique_ptr<SerialBackend> m_backend;
    std::unique_ptr<SerialTeller> m_teller; // a child of the port while it is open
};

} // namespace platform
