// The main dialog's commands that give a board its addresses, model name
// and MAC address, or reset it.

#include "app/VelmoraDlg.h"

#include "platform/MessageBox.h"
#include "provisioning/BoardAnswers.h"
#include "provisioning/MacAddress.h"
#include "provisioning/Outcomes.h"
#include "provisioning/ProvisioningRecord.h"
#include "provisioning/Sequences.h"

using namespace platform;

namespace {

provisioning::Outcome tellOutcome(CVelmoraDlg *dialog, const provisioning::Outcome &outcome)
{
    if (!outcome.paneLine.isEmpty())
        dialog->ShowLocalLine(outcome.paneLine);
    if (!outcome.message.isEmpty())
        AfxMessageBox(outcome.message, MB_ICONERROR | MB_OK, dialog);
    return outcome;
}

} // namespace

int CVelmoraDlg::SendServerIpCommand()
{
    quint32 address = 0;
    m_ipServer.GetAddress(address);
    Job job;
    job.action = provisioning::action::kServerIp;
    job.done = [](const provisioning::SequenceResult &result) { return provisioning::LineOutcome(result).reason; };
    return RunSequence(provisioning::LineSequence(provisioning::ServerAddressLine(address)), std::move(job)) ? 1 : 0;
}

int CVelmoraDlg::SendBoardIpCommand()
{
    quint32 address = 0;
    m_ipBoard.GetAddress(address);
    Job job;
    job.action = provisioning::action::kBoardIp;
    job.done = [](const provisioning::SequenceResult &result) { return provisioning::LineOutcome(result).reason; };
    return RunSequence(provisioning::LineSequence(provisioning::BoardAddressLine(address)), std::move(job)) ? 1 : 0;
}

void CVelmoraDlg::OnBnClickedServerIp()
{
    OnBnClickedClearScreen();
    UpdateData(true);
    SendServerIpCommand();
}

void CVelmoraDlg::OnBnClickedBoardIp()
{
    UpdateData(true);
    SendBoardIpCommand();
}

void CVelmoraDlg::OnBnClickedReset()
{
    UpdateData(true);
    const bool enterUBoot = m_bEnterUBoot != 0;
    Job job;
    job.action = provisioning::action::kReset;
    job.done = [this, enterUBoot](const provisioning::SequenceResult &result) {
        return tellOutcome(this, provisioning::ResetOutcome(enterUBoot, result)).reason;
    };
    RunSequence(provisioning::ResetSequence(enterUBoot), std::move(job));
}

void CVelmoraDlg::OnBnClickedBoardType()
{
    const int row = m_cboBoardType.GetCurSel();
    if (row < 0)
        return;
    const QString model = m_cboBoardType.GetLBText(row);
    Job job;
    job.action = provisioning::action::kBoardType;
    job.model = model;
    job.done = [this, model](const provisioning::SequenceResult &result) {
        return tellOutcome(this, provisioning::BoardTypeOutcome(model, result)).reason;
    };
    RunSequence(provisioning::BoardTypeSequence(model), std::move(job));
}

void CVelmoraDlg::OnBnClickedNewMac()
{
    UpdateData(true);
    if (!m_serial.IsOpen()) {
        ReportPortClosed();
        return;
    }
    // The text goes into a command line that ends in saveenv: only a real
    // address may go out, and only a real address can advance.
    if (!provisioning::IsWellFormedMac(m_strMacAddress)) {
        const QString text = m_strMacAddress == provisioning::kMacExhausted
            ? QStringLiteral("No MAC address is left in this range. Enter the first address of a new range "
                             "(six pairs of hexadecimal digits joined by colons, for example 00:11:22:33:44:55).")
            : QStringLiteral("\"%1\" is not a MAC address. Enter six pairs of hexadecimal digits joined by "
                             "colons, for example 00:11:22:33:44:55.")
                  .arg(m_strMacAddress);
        AfxMessageBox(text, MB_ICONERROR | MB_OK, this);
        return;
    }

    // Spent before it goes out: a crash while the board answers must never
    // hand this address out again.
    const QString taken = m_strMacAddress;
    const QString next = provisioning::NextMacAddress(taken).value_or(provisioning::kMacExhausted);
    ShowMacAddress(next);
    SaveMacAddressNow();

    Job job;
    job.action = provisioning::action::kNewMac;
    job.macAddress = taken;
    job.done = [this, taken, next](const provisioning::SequenceResult &result) {
        // Only an address the board definitely did not take stays free.
        const bool refused = !result.ok()
            && (!result.sendFailure.ok() || provisioning::IsVariableRefusal(result.boardWords));
        if (refused && m_strMacAddress == next) {
            ShowMacAddress(taken);
            SaveMacAddressNow();
        }
        return tellOutcome(this, provisioning::NewMacOutcome(taken, refused, result)).reason;
    };
    RunSequence(provisioning::NewMacSequence(taken), std::move(job));
}

void CVelmoraDlg::ShowMacAddress(const QString &address)
{
    m_strMacAddress = address;
    m_strMacSetByVelmora = address;
    m_editMac.SetWindowText(address);
}
