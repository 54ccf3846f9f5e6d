#pragma once

// A small serial kit over QSerialPort, in the shape of the classic Windows
// kit: CSerial (open, configure, read, write), CSerialEx (adds a listener
// that reports port events), CSerialWnd (posts those events to an owner
// window as a registered message) and CSerialMFC (the same for a dialog).
//
// Threading: call every public function from one thread, the owner's
// (the user-interface thread). Events are posted to the owner and handled
// there, one at a time and in order.
//
// While a port is open, a listener thread of the kit keeps reading it into
// memory, so nothing is lost while the owner's thread is busy; Read() takes
// from that memory. Write() hands the bytes to the device from the calling
// thread. When the device goes away (an unplugged adapter), OnEvent() gets
// EEventError with EErrorIOE once and the listener ends; the object stays
// open until Close(): Read() then returns what was still buffered and
// after that nothing, Write() and Setup() fail with EIO. QSerialPort reports
// no breaks and no parity or framing errors on Linux, so EEventBreak and
// those error flags do not occur there.

#include "platform/SerialCodes.h"

#include <QMutex>
#include <QString>
#include <QtGlobal>
#include <memory>

class QObject;

namespace platform {

class SerialBackend;
struct SerialResult;
class SerialMessageRelay;

class CSerial : public SerialCodes
{
public:
    // The longest a single Write() may wait unless told otherwise.
    static constexpr int kDefaultWriteTimeoutMs = 2000;

    CSerial();
    virtual ~CSerial();
    CSerial(const CSerial &) = delete;
    CSerial &operator=(const CSerial &) = delete;

    // Opens the device (a path such as /dev/ttyUSB0, or a name QSerialPort
    // knows) for reading and writing, held exclusively. Queue sizes of 0
    // leave the driver's sizes (Linux keeps its own sizes whatever is asked).
    // Returns 0 on success, else an errno value (ENOENT, EACCES, EBUSY when
    // another program or object holds the port or this one is already open,
    // EIO); GetLastErrorText() then gives the system's reason. On failure
    // the object stays as it was.
    virtual long Open(const QString &device, qint64 inQueue = 0, qint64 outQueue = 0);
    // Waits a bounded while for what was written to leave and drops none
    // of it; the port is closed either way. ETIMEDOUT when output that
    // could not leave in time (flow control held the line) was dropped,
    // with GetLastErrorText() saying how much.
    virtual long Close();
    bool IsOpen() const;

    // Line parameters; parity checking is on exactly when parity != EParNone.
    long Setup(int baudrate, int dataBits, int parity, int stopBits);
    long SetupHandshaking(int handshake);

    // Returns at once with what has arrived (possibly nothing). *read is 0
    // when nothing was read, the read failed or the port is closed.
    long Read(char *buffer, qint64 maxLength, qint64 *read);

    // Writes and waits until the bytes have left for the device, at most
    // timeoutMs (0 or less: only what the device takes at once). Returns 0
    // when everything was written; else an errno value (ETIMEDOUT when flow
    // control held the line, EIO when the device is gone, EBADF when the
    // port is closed); *written then tells how much went out, and the rest
    // is not sent later.
    long Write(const char *data, qint64 length, qint64 *written = nullptr, int timeoutMs = kDefaultWriteTimeoutMs);

    // How many written bytes the driver still holds (not yet on the wire).
    // Returns 0 or an errno value like Write().
    long GetOutputQueue(qint64 *queued);
    // Drops whatever written bytes have not left yet.
    long PurgeOutput();

    long GetLastError() const;
    QString GetLastErrorText() const;

    // Opens and closes the device at once; tells whether that worked.
    static bool CheckPort(const QString &device);

protected:
    // Called on the kit's own thread whenever something happened. Arrived
    // data is told once per batch: after EEventRecv the next one comes when
    // data arrives after a Read(), and while data keeps arriving, not more
    // often than every few dozen milliseconds. A subclass that overrides
    // this calls Close() in its destructor, so that no call reaches a
    // half-destroyed object.
    virtual void OnEvent(quint32 events, quint32 errors);

    // Records the outcome of a call as the last error and returns its code.
    long remember(const SerialResult &result);

    std::unique_ptr<SerialBackend> m_backend;

private:
    // A subclass's OnEvent() may call the kit on the listener thread while
    // the owner's thread asks for the last error.
    mutable QMutex m_errorMutex;
    long m_lastError = 0;
    QString m_lastErrorText;
};

// Adds a listener: OnEvent() runs whenever data, a break or an error arrives.
class CSerialEx : public CSerial
{
public:
    // True while the port is open and its listener runs (false once the
    // device is gone).
    bool IsListening() const;
};

// Posts every event to an owner as a registered message. An owner that
// leaves data unread when it returns from a message (to keep its window
// answering) gets another EEventRecv message for the rest, queued behind
// whatever else waits in its event loop.
class CSerialWnd : public CSerialEx
{
public:
    static constexpr const char *mpszDefaultWindowMessage = "CSerialWnd_DefaultComMsg";
    static int DefaultComMessage(); // the registered number of that name

    CSerialWnd();
    ~CSerialWnd() override; // closes the port like Close()

    // message 0 means the default message. lParam is passed back unchanged.
    // The owner lives in the calling thread; wParam carries the event bits
    // in its low word and the error flags in its high word.
    long Open(const QString &device, QObject *owner, int message = 0, qint32 lParam = 0, qint64 inQueue = 0,
              qint64 outQueue = 0);
    // Also drops messages still queued for the owner: none arrives after.
    long Close() override;

protected:
    void OnEvent(quint32 events, quint32 errors) override;

private:
    using CSerial::Open;
    void DetachOwner();

    QMutex m_relayMutex; // OnEvent() posts from the listener thread
    std::unique_ptr<SerialMessageRelay> m_relay;
    int m_message = 0;
    qint32 m_lParam = 0;
};

// The variant used by dialogs; the owner is the dialog window.
class CSerialMFC : public CSerialWnd
{ };

} // namespace platform
