// The main dialog's console: what the board sends, the one road every
// command line takes to the board (a sequence run by the runner), and the
// console keys.

#include "app/VelmoraDlg.h"

#include "console/ConsoleDisplay.h"
#include "console/SerialLineSender.h"
#include "platform/MessageBox.h"
#include "provisioning/Outcomes.h"
#include "provisioning/Sequences.h"
#include "resources/Resource.h"

#include <QMetaObject>

#include <cerrno>

using namespace platform;

long CVelmoraDlg::OnSerialEvent(quint32 wParam, qint32)
{
    if (!m_console)
        return 0;
    m_console->OnSerialEvent(wParam, [this](char *buffer, qint64 maxLength) {
        qint64 read = 0;
        m_serial.Read(buffer, maxLength, &read);
        // The runner reads the board's answers from what the pane shows.
        if (read > 0 && m_runner)
            m_runner->feed(buffer, read);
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
    Job job;
    job.done = [](const provisioning::SequenceResult &result) {
        return provisioning::LineOutcome(result).reason;
    };
    return RunSequence(provisioning::LineSequence(line), std::move(job)) ? 1 : 0;
}

void CVelmoraDlg::ReportPortClosed()
{
    m_nPortNumber = m_nPortIndex + 1;
    AfxMessageBox(QStringLiteral("COM%1 : Can't open this port!").arg(m_nPortIndex + 1), MB_ICONERROR | MB_OK, this);
}

bool CVelmoraDlg::RunSequence(provisioning::Sequence sequence, Job job)
{
    if (!m_serial.IsOpen()) {
        ReportPortClosed();
        return false;
    }
    if (m_runner->isRunning() || m_jobPending)
        return false; // the buttons that could start one are disabled meanwhile
    m_job = std::move(job);
    m_jobPending = true;
    m_runner->start(std::move(sequence));
    UpdateSendButtons();
    return true;
}

void CVelmoraDlg::OnSequenceFinished(const provisioning::SequenceResult &result)
{
    // This may run deep inside the serial event that brought the answer;
    // message boxes wait for the event loop.
    QMetaObject::invokeMethod(
        this, [this, job = std::move(m_job), result] { CompleteJob(job, result); }, Qt::QueuedConnection);
    m_job = Job();
}

void CVelmoraDlg::CompleteJob(const Job &job, const provisioning::SequenceResult &result)
{
    m_jobPending = false;
    if (!result.sendFailure.ok()) {
        m_nPortNumber = m_nPortIndex + 1;
        const QString text =
            QStringLiteral("COM%1 : Can't write to this port!\n%2").arg(m_nPortNumber).arg(result.sendFailure.reason);
        // A device that is gone is a Disconnect; a held line is not.
        if (result.sendFailure.error != ETIMEDOUT && m_serial.IsOpen())
            CloseConnection();
        AfxMessageBox(text, MB_ICONERROR | MB_OK, this);
    }
    if (job.done)
        job.done(result);
    UpdateSendButtons();
}

void CVelmoraDlg::UpdateSendButtons()
{
    const bool idle = !IsSequenceRunning();
    for (const int id : {IDC_BTN_SERVER_IP, IDC_BTN_BOARD_IP, IDC_BTN_BOARD_TYPE, IDC_BTN_NEW_MAC, IDC_BTN_RESET,
                         IDC_BTN_UBOOT, IDC_BTN_KERNEL, IDC_BTN_LOGO, IDC_BTN_ROOTFS, IDC_BTN_NAND_ERASE,
                         IDC_BTN_PRINTENV, IDC_BTN_ENTER})
        EnableItem(id, idle);
}

bool CVelmoraDlg::IsSequenceRunning() const
{
    return m_jobPending || (m_runner && m_runner->isRunning());
}

void CVelmoraDlg::OnBnClickedPrintEnv()
{
    SendConsoleLine("printenv");
}

void CVelmoraDlg::OnBnClickedCtrlC()
{
    // Stops a running sequence at once, then stops the board's command.
    if (m_runner->isRunning())
        m_runner->abort();
    if (m_jobPending) {
        // The end of the stopped sequence is told first.
        QMetaObject::invokeMethod(this, [this] { SendConsoleLine(provisioning::SequenceRunner::kCtrlC); },
                                  Qt::QueuedConnection);
        return;
    }
    SendConsoleLine(provisioning::SequenceRunner::kCtrlC);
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
