// The main dialog's port discovery and connection.

#include "app/VelmoraDlg.h"

#include "console/PortMap.h"
#include "console/PortReturnWatcher.h"
#include "platform/FailureText.h"
#include "platform/MessageBox.h"
#include "provisioning/SequenceRunner.h"
#include "resources/Resource.h"
#include "settings/Settings.h"

#include <cerrno>

using namespace platform;

namespace {

QString portName(int portNumber)
{
    return QStringLiteral("COM%1").arg(portNumber);
}

// How the pane names a port while it is away.
QString portAndDevice(int portNumber, const QString &device)
{
    return QStringLiteral("%1 (%2)").arg(portName(portNumber), device);
}

const QString kPortLostReason = QStringLiteral("the port was lost");

void setControlTip(const CWnd &control, const QString &text)
{
    if (QWidget *widget = control.widget())
        widget->setToolTip(text);
}

} // namespace

void CVelmoraDlg::ProbeSerialPorts()
{
    for (int k = 10; k >= 1; --k) {
        const QString device = console::DeviceForPort(k, g_szIniPath);
        if (QWidget *radio = GetDlgItem(IDC_GRP_PORT + k))
            radio->setToolTip(device.isEmpty() ? QStringLiteral("no device") : device);
        if (device.isEmpty() || !SerialPort::checkAvailable(device))
            continue;
        EnableItem(IDC_GRP_PORT + k, true);
        m_nPortIndex = k - 1;
    }

    const int saved = settings::Read(settings::kSerialPortKey, m_nPortIndex);
    const QString savedDevice = console::DeviceForPort(saved + 1, g_szIniPath);
    if (!savedDevice.isEmpty() && SerialPort::checkAvailable(savedDevice))
        m_nPortIndex = saved;
}

void CVelmoraDlg::OnBnClickedConnect()
{
    // A group without a checked button (a hand-edited settings file) has
    // just been reported by the exchange; its index would point outside
    // its table.
    if (!UpdateData(true))
        return;

    m_nPortNumber = m_nPortIndex + 1;
    const QString device = console::DeviceForPort(m_nPortNumber, g_szIniPath);
    const base::Result<void> opened =
        device.isEmpty() ? base::Failure{"no device is mapped to this port", ENOENT} : OpenPort(device);
    if (!opened) {
        QString text = portName(m_nPortNumber) + QStringLiteral(": Can't open this port!");
        text += QStringLiteral("\n%1: %2").arg(device.isEmpty() ? portName(m_nPortNumber) : device, ReasonText(opened));
        if (opened.systemError() == EACCES)
            text += QLatin1Char('\n') + console::OpenPermissionHint(device);
        AfxMessageBox(text, MB_ICONERROR | MB_OK, this);
        return;
    }

    m_noCrc32Told = false; // another board, perhaps
    m_btnConnect.EnableWindow(false);
    m_btnDisconnect.EnableWindow(true);
    for (int id = IDC_RADIO_COM1; id <= IDC_RADIO_FLOW_LAST; ++id)
        EnableItem(id, false);
    StartConsoleLog();
}

base::Result<void> CVelmoraDlg::OpenPort(const QString &device)
{
    LineSettings line;
    line.baudRate = m_anBaudRates[m_nBaudIndex];
    line.dataBits = m_anDataBits[m_nDataBitsIndex];
    line.parity = m_anParity[m_nParityIndex];
    line.stopBits = m_anStopBits[m_nStopBitsIndex];
    line.handshake = m_anHandshake[m_nFlowIndex];
    base::Result<void> opened = m_serial.open(device, line);
    if (opened)
        m_portDevice = device;
    return opened;
}

void CVelmoraDlg::CloseConnection()
{
    // Nothing of a running sequence may follow on another connection.
    m_runner->abort();
    m_portWatcher->stop();
    setControlTip(m_btnDisconnect, QString());
    // Closing waits for what was sent; output flow control held past the
    // bound is dropped, and the log still gets to say so.
    if (m_serial.isOpen()) {
        if (const base::Result<void> closed = m_serial.close(); !closed)
            ShowLocalLine(QStringLiteral("%1: %2").arg(portName(m_nPortNumber), ReasonText(closed)));
    }
    StopConsoleLog();
    m_btnConnect.EnableWindow(true);
    m_btnDisconnect.EnableWindow(false);
    ProbeSerialPorts();
    for (int id = IDC_RADIO_BAUD_FIRST; id <= IDC_RADIO_FLOW_LAST; ++id)
        EnableItem(id, true);
}

void CVelmoraDlg::OnBnClickedDisconnect()
{
    CloseConnection();
}

bool CVelmoraDlg::IsWaitingForPort() const
{
    return m_portWatcher->isWatching();
}

void CVelmoraDlg::HandlePortLost()
{
    if (!m_serial.isOpen())
        return; // already handled, or the user disconnected meanwhile
    // A sequence cut off here is not taken up again on the port that comes
    // back: the board may have restarted meanwhile.
    m_runner->abort(kPortLostReason);
    if (!console::ReconnectsLostPort(g_szIniPath)) {
        CloseConnection();
        AfxMessageBox(portName(m_nPortNumber)
                          + QStringLiteral(": The port was lost (the adapter was unplugged or the device failed). "
                                           "Connect again when it is back."),
                      MB_ICONERROR | MB_OK, this);
        return;
    }

    // The port controls stay as while connected (the line settings stay
    // fixed for the return), and Disconnect stops the waiting.
    static_cast<void>(m_serial.close()); // nothing more can leave for a lost device
    m_lastReopenError = 0;
    m_portWatcher->watch(m_portDevice);
    setControlTip(m_btnDisconnect, QStringLiteral("Stop waiting for %1 to come back").arg(portName(m_nPortNumber)));
    ShowLocalLine(QStringLiteral("%1 was lost: waiting for it to come back (Disconnect stops waiting)")
                      .arg(portAndDevice(m_nPortNumber, m_portDevice)));
}

void CVelmoraDlg::OnLostPortPresent(const QString &device)
{
    const base::Result<void> opened = OpenPort(device);
    if (!opened) {
        // udev may not have given the device its permissions yet, or another
        // program has it: the next look tries again. What the user could
        // do something about is told once.
        const long error = opened.systemError();
        if ((error == EACCES || error == EBUSY || error == EINVAL) && error != m_lastReopenError)
            ShowLocalLine(QStringLiteral("%1 is there but does not open yet (%2); trying again")
                              .arg(portAndDevice(m_nPortNumber, device), ReasonText(opened)));
        m_lastReopenError = error;
        return;
    }
    m_portWatcher->stop();
    setControlTip(m_btnDisconnect, QString());
    ShowLocalLine(QStringLiteral("%1 is back: connected again at %2 baud")
                      .arg(portAndDevice(m_nPortNumber, device))
                      .arg(m_anBaudRates[m_nBaudIndex]));
}
