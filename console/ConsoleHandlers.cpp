// The main dialog's console: what the board sends, the one road every
// command line takes to the board (a sequence run by the runner), and the
// console keys.

#include "app/VelmoraDlg.h"

#include "console/ConsoleDisplay.h"
#include "console/ConsoleLog.h"
#include "console/PortMap.h"
#include "console/SerialLineSender.h"
#include "platform/MessageBox.h"
#include "provisioning/ImageFlash.h"
#include "provisioning/Outcomes.h"
#include "provisioning/RecordKeeper.h"
#include "provisioning/Sequences.h"
#include "resources/Resource.h"
#include "settings/Settings.h"

#include <QFileInfo>
#include <QMetaObject>

#include <cerrno>

using namespace platform;

void CVelmoraDlg::OnSerialEvent()
{
    if (!m_console)
        return;
    m_console->OnSerialEvent([this](char *buffer, qint64 maxLength) {
        const base::Result<qint64> taken = m_serial.read(buffer, maxLength);
        const qint64 read = taken ? taken.value() : 0;
        // The runner reads the board's answers from what the pane shows.
        if (read > 0 && m_runner)
            m_runner->feed(buffer, read);
        if (read > 0 && m_consoleLog)
            m_consoleLog->addBoardOutput(buffer, read);
        return read;
    });
}

void CVelmoraDlg::OnBnClickedClearScreen()
{
    UpdateData(true);
    m_strConsoleText.clear();
    UpdateData(false);
}

int CVelmoraDlg::SendConsoleLine(QByteArray line)
{
    return RunSequence(provisioning::LineSequence(line), Job()) ? 1 : 0;
}

void CVelmoraDlg::ReportPortClosed()
{
    m_nPortNumber = m_nPortIndex + 1;
    AfxMessageBox(QStringLiteral("COM%1 : Can't open this port!").arg(m_nPortIndex + 1), MB_ICONERROR | MB_OK, this);
}

bool CVelmoraDlg::RunSequence(provisioning::Sequence sequence, Job job)
{
    if (!m_serial.isOpen()) {
        ReportPortClosed();
        return false;
    }
    if (IsSequenceRunning())
        return false; // the buttons that could start one are disabled meanwhile
    if (job.action && m_records) {
        provisioning::RecordEntry entry = provisioning::StationEntry(
            QStringLiteral("COM%1").arg(m_nPortNumber), console::DeviceForPort(m_nPortNumber, g_szIniPath),
            m_cboBoardType.GetLBText(m_cboBoardType.GetCurSel()), job.action);
        entry.model = job.model;
        entry.imageFile = job.imageFile;
        entry.imageSize = job.imageSize;
        entry.macAddress = job.macAddress;
        job.recordId = m_records->begin(entry, job.image, provisioning::TakeImageCrc(job.imageCrc));
    }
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
    m_finished = std::make_unique<std::pair<Job, provisioning::SequenceResult>>(std::move(m_job), result);
    m_job = Job();
    QMetaObject::invokeMethod(this, &CVelmoraDlg::CompleteFinishedJob, Qt::QueuedConnection);
}

void CVelmoraDlg::CompleteFinishedJob()
{
    if (const auto finished = std::move(m_finished))
        CompleteJob(finished->first, finished->second);
}

void CVelmoraDlg::CompleteJob(const Job &job, const provisioning::SequenceResult &result)
{
    m_jobPending = false;
    if (job.image)
        ServeOpenImage(nullptr);
    const bool portFailed = !result.sendFailure.ok() && result.sendFailure.error != ETIMEDOUT;
    if (portFailed && console::ReconnectsLostPort(g_szIniPath)) {
        // A lost port, told and watched for like one the kit reports (or
        // already reported).
        HandlePortLost();
    } else if (!result.sendFailure.ok() && !(portFailed && !m_serial.isOpen())) {
        // (A device whose loss the kit reported first was told then.)
        m_nPortNumber = m_nPortIndex + 1;
        const QString text =
            QStringLiteral("COM%1 : Can't write to this port!\n%2").arg(m_nPortNumber).arg(result.sendFailure.reason);
        // A device that is gone is a Disconnect; a held line is not.
        if (portFailed)
            CloseConnection();
        AfxMessageBox(text, MB_ICONERROR | MB_OK, this);
    }
    const provisioning::Outcome outcome = job.done ? job.done(result) : provisioning::Outcome();
    if (job.recordId && m_records)
        m_records->end(job.recordId, result.ok(),
                       outcome.reason.isEmpty() ? provisioning::FailureText(result) : outcome.reason, outcome.verified,
                       outcome.crc32);
    UpdateSendButtons();
}

void CVelmoraDlg::ReportRecordFailure(const QString &error)
{
    // Once for each action whose row is missing: a bench that goes on
    // working must not lose rows unnoticed after the first.
    ShowLocalLine(QStringLiteral("The provisioning record could not be written: %1").arg(error));
    m_rowFailureTold = true;
    AfxMessageBox(QStringLiteral("The provisioning record could not be written:\n%1").arg(error), MB_ICONERROR | MB_OK,
                  this);
}

void CVelmoraDlg::OpenProvisioningRecord()
{
    const QString path = m_records ? m_records->recordPath() : QString();
    if (!QFileInfo::exists(path)) {
        AfxMessageBox(QStringLiteral("No board has been recorded yet. The record will be %1.").arg(path),
                      MB_ICONINFORMATION | MB_OK, this);
        return;
    }
    OpenWithDesktop(path);
}

void CVelmoraDlg::UpdateSendButtons()
{
    const bool idle = !IsSequenceRunning() && !m_macTakePending;
    for (const int id :
         {IDC_BTN_SERVER_IP, IDC_BTN_BOARD_IP, IDC_BTN_BOARD_TYPE, IDC_BTN_NEW_MAC, IDC_BTN_RESET, IDC_BTN_UBOOT,
          IDC_BTN_KERNEL, IDC_BTN_LOGO, IDC_BTN_ROOTFS, IDC_BTN_NAND_ERASE, IDC_BTN_PRINTENV, IDC_BTN_ENTER})
        EnableItem(id, idle);
}

bool CVelmoraDlg::IsSequenceRunning() const
{
    return m_jobPending;
}

provisioning::Outcome CVelmoraDlg::TellOutcome(const provisioning::Outcome &outcome)
{
    if (!outcome.paneLine.isEmpty())
        ShowLocalLine(outcome.paneLine);
    if (!outcome.message.isEmpty())
        AfxMessageBox(outcome.message, MB_ICONERROR | MB_OK, this);
    return outcome;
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
        QMetaObject::invokeMethod(
            this, [this] { SendConsoleLine(provisioning::SequenceRunner::kCtrlC); }, Qt::QueuedConnection);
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
    if (m_consoleLog)
        m_consoleLog->addLocalText(text);
}
