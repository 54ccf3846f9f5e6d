// The main dialog's port discovery and connection.

#include "app/VelmoraDlg.h"

#include "console/PortMap.h"
#include "provisioning/SequenceRunner.h"
#include "platform/MessageBox.h"
#include "resources/Resource.h"
#include "settings/Settings.h"

#include <QFileInfo>

#include <cerrno>

using namespace platform;

namespace {

QString portName(int portNumber)
{
    return QStringLiteral("COM%1").arg(portNumber);
}

} // namespace

void CVelmoraDlg::ProbeSerialPorts()
{
    for (int k = 10; k >= 1; --k) {
        const QString device = console::DeviceForPort(k, g_szIniPath);
        if (QWidget *radio = GetDlgItem(IDC_GRP_PORT + k))
            radio->setToolTip(device.isEmpty() ? QStringLiteral("no device") : device);
        if (device.isEmpty() || !CSerial::CheckPort(device))
            continue;
        EnableItem(IDC_GRP_PORT + k, true);
        m_nPortIndex = k - 1;
    }

    const int saved = settings::ReadInt("Serial Port", m_nPortIndex);
    const QString savedDevice = console::DeviceForPort(saved + 1, g_szIniPath);
    if (!savedDevice.isEmpty() && CSerial::CheckPort(savedDevice))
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
    const long error = device.isEmpty() ? ENOENT : m_serial.Open(device, this, 0, 0, 0, 0);
    if (error != 0) {
        QString text = portName(m_nPortNumber) + QStringLiteral(": Can't open this port!");
#ifndef Q_OS_WIN
        const QString reason = device.isEmpty() ? QStringLiteral("no device is mapped to this port")
                                                : m_serial.GetLastErrorText();
        text += QStringLiteral("\n%1: %2").arg(device.isEmpty() ? portName(m_nPortNumber) : device, reason);
        if (error == EACCES) {
            const QString group = QFileInfo(device).group();
            text += QStringLiteral("\nYour user must be in the group that owns the device (%1) to use it.")
                        .arg(group.isEmpty() ? QStringLiteral("usually dialout") : group);
        }
#endif
        AfxMessageBox(text, MB_ICONERROR | MB_OK, this);
        return;
    }

    m_serial.Setup(m_anBaudRates[m_nBaudIndex], m_anDataBits[m_nDataBitsIndex], m_anParity[m_nParityIndex],
                   m_anStopBits[m_nStopBitsIndex]);
    m_serial.SetupHandshaking(m_anHandshake[m_nFlowIndex]);

    m_btnConnect.EnableWindow(false);
    m_btnDisconnect.EnableWindow(true);
    for (int id = IDC_RADIO_COM1; id <= IDC_RADIO_FLOW_LAST; ++id)
        EnableItem(id, false);
    StartConsoleLog();
}

void CVelmoraDlg::CloseConnection()
{
    // Nothing of a running sequence may follow on another connection.
    m_runner->abort();
    if (m_serial.IsOpen())
        m_serial.Close();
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

void CVelmoraDlg::HandlePortLost()
{
    if (!m_serial.IsOpen())
        return; // already handled, or the user disconnected meanwhile
    CloseConnection();
    AfxMessageBox(portName(m_nPortNumber)
                      + QStringLiteral(": The port was lost (the adapter was unplugged or the device failed). "
                                       "Connect again when it is back."),
                  MB_ICONERROR | MB_OK, this);
}
