#include "app/ConnectionPart.h"

#include "app/BoardConsole.h"
#include "app/DialogExchange.h"
#include "app/DialogForm.h"
#include "app/Prompts.h"
#include "console/LineSettings.h"
#include "console/PortMap.h"
#include "console/PortReturnWatcher.h"
#include "platform/ResultText.h"
#include "platform/SerialPort.h"
#include "resources/Resource.h"
#include "settings/Settings.h"
#include "station/Station.h"

#include <QAbstractButton>

#include <cerrno>

namespace {

// How the pane names a port while it is away.
QString portAndDevice(int portNumber, const QString &device)
{
    return QStringLiteral("%1 (%2)").arg(console::PortName(portNumber), device);
}

} // namespace

ConnectionPart::ConnectionPart(const DialogContext &context)
    : DialogPart(context), m_portWatcher(std::make_unique<console::PortReturnWatcher>())
{
    connect(m_form.widget<QAbstractButton>(IDC_BTN_CONNECT), &QAbstractButton::clicked, this,
            &ConnectionPart::OnBnClickedConnect);
    connect(m_form.widget<QAbstractButton>(IDC_BTN_DISCONNECT), &QAbstractButton::clicked, this,
            &ConnectionPart::OnBnClickedDisconnect);
    connect(m_portWatcher.get(), &console::PortReturnWatcher::present, this, &ConnectionPart::OnLostPortPresent);
    connect(&m_station, &station::Station::portLost, this, &ConnectionPart::HandlePortLost);
}

ConnectionPart::~ConnectionPart() = default;

void ConnectionPart::ProbeSerialPorts()
{
    for (int k = console::kPortCount; k >= 1; --k) {
        const QString device = console::DeviceForPort(k, g_szIniPath);
        if (QWidget *radio = m_form.widget(IDC_RADIO_COM1 + k - 1))
            radio->setToolTip(device.isEmpty() ? QStringLiteral("no device") : device);
        if (device.isEmpty() || !platform::SerialPort::checkAvailable(device))
            continue;
        m_form.setEnabled(IDC_RADIO_COM1 + k - 1, true);
        m_values.m_nPortIndex = k - 1;
    }

    const int saved = settings::Read(settings::kSerialPortKey, m_values.m_nPortIndex);
    const QString savedDevice = console::DeviceForPort(saved + 1, g_szIniPath);
    if (!savedDevice.isEmpty() && platform::SerialPort::checkAvailable(savedDevice))
        m_values.m_nPortIndex = saved;
}

void ConnectionPart::OnBnClickedConnect()
{
    // A group without a checked button (a hand-edited settings file) has
    // just been told by the exchange; its index would point outside its table.
    if (!m_exchange.Read(m_values))
        return;

    m_nPortNumber = m_values.m_nPortIndex + 1;
    const QString device = console::DeviceForPort(m_nPortNumber, g_szIniPath);
    const base::Result<void> opened =
        device.isEmpty() ? base::Failure{"no device is mapped to this port", ENOENT} : OpenPort(device);
    if (!opened) {
        const QString portName = console::PortName(m_nPortNumber);
        QString text = portName + QStringLiteral(": Can't open this port!");
        text += QStringLiteral("\n%1: %2").arg(device.isEmpty() ? portName : device, platform::ReasonText(opened));
        if (opened.systemError() == EACCES)
            text += QLatin1Char('\n') + console::OpenPermissionHint(device);
        prompts::tell(m_dialog, text);
        return;
    }

    emit connected();
    m_form.setEnabled(IDC_BTN_CONNECT, false);
    m_form.setEnabled(IDC_BTN_DISCONNECT, true);
    for (int id = IDC_RADIO_COM1; id <= IDC_RADIO_FLOW_LAST; ++id)
        m_form.setEnabled(id, false);
    m_console.StartConsoleLog(m_nPortNumber);
}

base::Result<void> ConnectionPart::OpenPort(const QString &device)
{
    return m_station.open(console::PortName(m_nPortNumber), device,
                          console::LineSettingsAt(m_values.m_nBaudIndex, m_values.m_nDataBitsIndex,
                                                  m_values.m_nParityIndex, m_values.m_nStopBitsIndex,
                                                  m_values.m_nFlowIndex));
}

bool ConnectionPart::isConnected() const
{
    return m_station.isOpen();
}

void ConnectionPart::CloseConnection()
{
    m_portWatcher->stop();
    setDisconnectTip(QString());
    // Closing waits for what was sent (and ends a running job first);
    // output flow control held past the bound is dropped, and the log
    // still gets to say so.
    if (const base::Result<void> closed = m_station.close(); !closed)
        m_console.showLocalLine(
            QStringLiteral("%1: %2").arg(console::PortName(m_nPortNumber), platform::ReasonText(closed)));
    m_console.StopConsoleLog();
    m_form.setEnabled(IDC_BTN_CONNECT, true);
    m_form.setEnabled(IDC_BTN_DISCONNECT, false);
    ProbeSerialPorts();
    for (int id = IDC_RADIO_BAUD_FIRST; id <= IDC_RADIO_FLOW_LAST; ++id)
        m_form.setEnabled(id, true);
}

void ConnectionPart::OnBnClickedDisconnect()
{
    CloseConnection();
}

bool ConnectionPart::isWaitingForPort() const
{
    return m_portWatcher->isWatching();
}

void ConnectionPart::StopWatching()
{
    m_portWatcher->stop();
}

void ConnectionPart::HandlePortLost()
{
    if (!m_station.isOpen())
        return; // already handled, or the user disconnected meanwhile
    // A job cut off here is not taken up again on the port that comes
    // back: the board may have restarted meanwhile.
    m_station.abort(station::kPortLostReason);
    if (!console::ReconnectsLostPort(g_szIniPath)) {
        CloseConnection();
        prompts::tell(m_dialog,
                      console::PortName(m_nPortNumber)
                          + QStringLiteral(": The port was lost (the adapter was unplugged or the device failed). "
                                           "Connect again when it is back."));
        return;
    }

    // The port controls stay as while connected (the line settings stay
    // fixed for the return), and Disconnect stops the waiting.
    static_cast<void>(m_station.close()); // nothing more can leave for a lost device
    m_lastReopenError = 0;
    m_portWatcher->watch(m_station.device());
    setDisconnectTip(QStringLiteral("Stop waiting for %1 to come back").arg(console::PortName(m_nPortNumber)));
    m_console.showLocalLine(QStringLiteral("%1 was lost: waiting for it to come back (Disconnect stops waiting)")
                                .arg(portAndDevice(m_nPortNumber, m_station.device())));
}

void ConnectionPart::OnLostPortPresent(const QString &device)
{
    const base::Result<void> opened = OpenPort(device);
    if (!opened) {
        // udev may not have given the device its permissions yet, another
        // program has it, or the device that came back refuses the line
        // settings: the next look tries again. What the user could do
        // something about is told once.
        const int error = opened.systemError();
        if ((error == EACCES || error == EBUSY || error == EINVAL) && error != m_lastReopenError)
            m_console.showLocalLine(QStringLiteral("%1 is there but does not open yet (%2); trying again")
                                        .arg(portAndDevice(m_nPortNumber, device), platform::ReasonText(opened)));
        m_lastReopenError = error;
        return;
    }
    m_portWatcher->stop();
    setDisconnectTip(QString());
    m_console.showLocalLine(QStringLiteral("%1 is back: connected again at %2 baud")
                                .arg(portAndDevice(m_nPortNumber, device))
                                .arg(console::kBaudRates[m_values.m_nBaudIndex]));
}

void ConnectionPart::ReportPortClosed()
{
    m_nPortNumber = m_values.m_nPortIndex + 1;
    prompts::tell(m_dialog, QStringLiteral("%1 : Can't open this port!").arg(console::PortName(m_nPortNumber)));
}

void ConnectionPart::ReportWriteFailure(const QString &reason, bool portFailed)
{
    m_nPortNumber = m_values.m_nPortIndex + 1;
    const QString text =
        QStringLiteral("%1 : Can't write to this port!\n%2").arg(console::PortName(m_nPortNumber), reason);
    // A device that is gone is a Disconnect; a held line is not.
    if (portFailed)
        CloseConnection();
    prompts::tell(m_dialog, text);
}

void ConnectionPart::setDisconnectTip(const QString &text)
{
    if (QWidget *button = m_form.widget(IDC_BTN_DISCONNECT))
        button->setToolTip(text);
}
