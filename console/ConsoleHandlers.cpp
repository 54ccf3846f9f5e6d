// The main dialog's console: what the board sends, the one routine every
// command line goes out through, and the console keys.

#include "app/VelmoraDlg.h"

#include "console/ConsoleDisplay.h"
#include "platform/MessageBox.h"

#include <QDeadlineTimer>

#include <cerrno>

using namespace platform;

long CVelmoraDlg::OnSerialEvent(quint32 wParam, qint32)
{
    if (!m_console)
        return 0;
    m_console->OnSerialEvent(wParam, [this](char *buffer, qint64 maxLength) {
        qint64 read = 0;
        m_serial.Read(buffer, maxLength, &read);
        return read;
    });
    const quint32 events = wParam & 0xFFFF;
    const quint32 errors = wParam >> 16;
    if ((events & CSerial::EEventError) && (errors & CSerial::EErrorIOE))
        HandlePortLost();
    return 0;
}

void CVelmoraDlg::OnBnClickedClearScreen()
{
    UpdateData(true);
    m_strConsoleText.clear();
    UpdateData(false);
}

int CVelmoraDlg::SendConsoleLine(QByteArray line)
{
    line.append('\r');
    if (!m_serial.IsOpen()) {
        m_nPortNumber = m_nPortIndex + 1;
        AfxMessageBox(QStringLiteral("COM%1 : Can't open this port!").arg(m_nPortIndex + 1),
                      MB_ICONERROR | MB_OK, this);
        return 0;
    }

    // One byte at a time, each waited for, so the board's line editor sees
    // them in order. The whole line gets a bounded time: flow control that
    // never lets go must not hang the program.
    const QDeadlineTimer deadline(kLineWriteBoundMs);
    for (const char byte : std::as_const(line)) {
        const int remaining = static_cast<int>(qMax<qint64>(0, deadline.remainingTime()));
        const long error = remaining > 0 ? m_serial.Write(&byte, 1, nullptr, remaining) : long(ETIMEDOUT);
        if (error == 0)
            continue;
        m_nPortNumber = m_nPortIndex + 1;
        QString text = QStringLiteral("COM%1 : Can't write to this port!").arg(m_nPortNumber);
        if (error == ETIMEDOUT)
            text += QStringLiteral("\nThe line was held back for more than %1 seconds (check the flow control setting).")
                        .arg(kLineWriteBoundMs / 1000);
        else
            text += QStringLiteral("\n%1").arg(m_serial.GetLastErrorText());
        const bool deviceGone = error != ETIMEDOUT;
        if (deviceGone)
            CloseConnection(); // the same as a Disconnect; the loss is told here, once
        AfxMessageBox(text, MB_ICONERROR | MB_OK, this);
        return 0;
    }
    return 1;
}

void CVelmoraDlg::OnBnClickedPrintEnv()
{
    SendConsoleLine("printenv");
}

void CVelmoraDlg::OnBnClickedCtrlC()
{
    SendConsoleLine(QByteArray(1, '\x03'));
}

void CVelmoraDlg::OnBnClickedEnter()
{
    // What the Enter key sends: one carriage return.
    SendConsoleLine(QByteArray());
}

void CVelmoraDlg::ShowLocalLine(const QString &text)
{
    if (m_console)
        m_console->ShowLocalLine(text);
}
