#pragma once

// A small serial kit over QSerialPort, in the shape of the classic Windows
// kit: CSerial (open, configure, read, write), CSerialEx (adds a listener
// that reports port events), CSerialWnd (posts those events to an owner
// window as a registered message) and CSerialMFC (the same for a dialog).
//
// Threading: call every public function from one thread, the owner's
// (the user-interface thread). Events are posted to the owner and handled
// there, one at a time and in order.

#include <QString>
#include <QtGlobal>
#include <memory>

class QObject;

namespace platform {

class SerialBackend;

class CSerial
{
public:
    enum EParity { EParNone = 0, EParOdd = 1, EParEven = 2, EParMark = 3, EParSpace = 4 };
    enum EStopBits { EStop1 = 0, EStop1_5 = 1, EStop2 = 2 };
    enum EHandshake { EHandshakeOff = 0, EHandshakeHardware = 1, EHandshakeSoftware = 2 };

    // Event bits, as the Windows communications events.
    enum EEvent : quint32 {
        EEventNone = 0x0000,
        EEventRecv = 0x0001,  // a character was received
        EEventBreak = 0x0040, // a break was detected
        EEventError = 0x0080, // a line error occurred
    };

    // Error flags, as the Windows communications errors.
    enum EError : quint32 {
        EErrorNone = 0x0000,
        EErrorRxOver = 0x0001,
        EErrorOverrun = 0x0002,
        EErrorParity = 0x0004,
        EErrorFrame = 0x0008,
        EErrorBreak = 0x0010,
        EErrorTxFull = 0x0100,
        EErrorIOE = 0x0400, // the device failed or is gone (an unplugged adapter)
    };

    // The longest a single Write() may wait unless told otherwise.
    static constexpr int kDefaultWriteTimeoutMs = 2000;

    CSerial();
    virtual ~CSerial();
    CSerial(const CSerial &) = delete;
    CSerial &operator=(const CSerial &) = delete;

    // Opens the device (a path such as /dev/ttyUSB0, or a name QSerialPort
    // knows) for reading and writing, held exclusively. Queue sizes of 0
    // leave the driver's sizes. Returns 0 on success, else an errno value;
    // GetLastErrorText() then gives the system's reason. On failure the
    // object stays closed.
    virtual long Open(const QString &device, qint64 inQueue = 0, qint64 outQueue = 0);
    virtual long Close();
    bool IsOpen() const;

    // Line parameters; parity checking is on exactly when parity != EParNone.
    long Setup(int baudrate, int dataBits, int parity, int stopBits);
    long SetupHandshaking(int handshake);

    // Returns at once with what has arrived (possibly nothing). *read is 0
    // when nothing was read, the read failed or the port is closed.
    long Read(char *buffer, qint64 maxLength, qint64 *read);

    // Writes and waits until the bytes have left for the device, at most
    // timeoutMs. Returns 0 when everything was written; else an errno value
    // (ETIMEDOUT when flow control held the line, EIO when the device is
    // gone, EBADF when the port is closed).
    long Write(const char *data, qint64 length, qint64 *written = nullptr,
               int timeoutMs = kDefaultWriteTimeoutMs);

    long GetLastError() const;
    QString GetLastErrorText() const;

    // Opens and closes the device at once; tells whether that worked.
    static bool CheckPort(const QString &device);

protected:
    // Called on the kit's own thread whenever something happened.
    virtual void OnEvent(quint32 events, quint32 errors);

    std::unique_ptr<SerialBackend> m_backend;
    long m_lastError = 0;
    QString m_lastErrorText;

    friend class SerialBackend;
};

// Adds a listener: OnEvent() runs whenever data, a break or an error arrives.
class CSerialEx : public CSerial
{
public:
    bool IsListening() const;
};

// Posts every event to an owner as a registered message.
class CSerialWnd : public CSerialEx
{
public:
    static constexpr const char *mpszDefaultWindowMessage = "CSerialWnd_DefaultComMsg";
    static int DefaultComMessage(); // the registered number of that name

    // message 0 means the default message. lParam is passed back unchanged.
    long Open(const QString &device, QObject *owner, int message = 0, qint32 lParam = 0,
              qint64 inQueue = 0, qint64 outQueue = 0);
    long Close() override;

protected:
    void OnEvent(quint32 events, quint32 errors) override;

private:
    using CSerial::Open;
    QObject *m_owner = nullptr;
    int m_message = 0;
    qint32 m_lParam = 0;
};

// The variant used by dialogs; the owner is the dialog window.
class CSerialMFC : public CSerialWnd
{
};

} // namespace platform
