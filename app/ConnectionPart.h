#pragma once

// The dialog's "Serial Setting" group: which ports are there, Connect and
// Disconnect with the chosen line settings, and a lost adapter waited for
// and opened again when it is back.

#include <QObject>
#include <QString>

#include <memory>

#include "app/DialogContext.h"
#include "base/Result.h"

namespace console {
class PortReturnWatcher;
}

class ConnectionPart : public DialogPart
{
    Q_OBJECT

public:
    explicit ConnectionPart(const DialogContext &context);
    ~ConnectionPart() override;

    // Enables the radio of each port whose device opens, and checks the
    // saved port when it is among them (else the lowest found).
    void ProbeSerialPorts();
    void OnBnClickedConnect();
    void OnBnClickedDisconnect();

    bool isConnected() const;
    // The port connected last, 1 for COM1.
    int portNumber() const { return m_nPortNumber; }
    // The connected port was lost and its device is waited for.
    bool isWaitingForPort() const;

    // The device went away or failed under a line.
    void HandlePortLost();
    // "COMn : Can't open this port!" for a line that found the port closed.
    void ReportPortClosed();
    // "COMn : Can't write to this port!" and why; a port that failed (not
    // just held back by flow control) is also closed.
    void ReportWriteFailure(const QString &reason, bool portFailed);
    // Ends the connection (and the waiting for a lost port).
    void CloseConnection();
    // No port that comes back from now on is opened again.
    void StopWatching();

signals:
    void connected();

private:
    // Opens the device with the dialog's line settings.
    base::Result<void> OpenPort(const QString &device);
    void OnLostPortPresent(const QString &device);
    void setDisconnectTip(const QString &text);

    int m_nPortNumber = 0;
    std::unique_ptr<console::PortReturnWatcher> m_portWatcher;
    int m_lastReopenError = 0; // told once per watch
};
