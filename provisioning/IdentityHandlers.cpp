// The main dialog's commands that give a board its addresses, model name
// and MAC address, or reset it.

#include "app/VelmoraDlg.h"

#include "platform/MessageBox.h"
#include "provisioning/MacAddress.h"
#include "provisioning/MacCounter.h"
#include "provisioning/MacHandout.h"
#include "provisioning/MacPoolClient.h"
#include "provisioning/Outcomes.h"
#include "provisioning/ProvisioningRecord.h"
#include "provisioning/RecordKeeper.h"
#include "provisioning/Sequences.h"
#include "resources/Resource.h"
#include "settings/Settings.h"

using namespace platform;

// Hands RunSequence a one-line sequence built from the address control. The 1 or 0 only passes on
// whether RunSequence took the job; no job.done is set here, so the board's answer is not told
// through this function.
int CVelmoraDlg::SendServerIpCommand()
{
    quint32 address = 0;
    m_ipServer.GetAddress(address);
    Job job;
    job.action = provisioning::action::kServerIp;
    return RunSequence(provisioning::LineSequence(provisioning::ServerAddressLine(address)), std::move(job)) ? 1 : 0;
}

int CVelmoraDlg::SendBoardIpCommand()
{
    quint32 address = 0;
    m_ipBoard.GetAddress(address);
    Job job;
    job.action = provisioning::action::kBoardIp;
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
    // A local copy goes into both the sequence and the callback, so the outcome is told for the
    // reset that was sent even if the check box changes while the board works.
    const bool enterUBoot = m_bEnterUBoot != 0;
    Job job;
    job.action = provisioning::action::kReset;
    job.done = [this, enterUBoot](const provisioning::SequenceResult &result) {
        return TellOutcome(provisioning::ResetOutcome(enterUBoot, result));
    };
    RunSequence(provisioning::ResetSequence(enterUBoot), std::move(job));
}

void CVelmoraDlg::OnBnClickedBoardType()
{
    // Row 0 is a real entry; only a negative row means that nothing is selected.
    const int row = m_cboBoardType.GetCurSel();
    if (row < 0)
        return;
    // The callback holds its own copy of the model, because the selection can change before the
    // result comes.
    const QString model = m_cboBoardType.GetLBText(row);
    Job job;
    job.action = provisioning::action::kBoardType;
    job.model = model;
    job.done = [this, model](const provisioning::SequenceResult &result) {
        return TellOutcome(provisioning::BoardTypeOutcome(model, result));
    };
    RunSequence(provisioning::BoardTypeSequence(model, m_tftpWindow != 0), std::move(job));
}

void CVelmoraDlg::OnBnClickedNewMac()
{
    UpdateData(true);
    if (!m_serial.isOpen()) {
        ReportPortClosed();
        return;
    }
    if (m_macPool) {
        // The line's pool answers on its own thread; the window goes on.
        m_macTakePending = true;
        UpdateSendButtons();
        m_macPool->take();
        return;
    }
    // Spent before it goes out, under the settings file's lock: no other
    // window gets it, and a crash while the board answers can never hand
    // it out again.
    const provisioning::MacCounter counter(g_szIniPath);
    const provisioning::MacTake take = counter.take(m_strMacAddress, m_strMacAddress != m_strMacSetByVelmora);
    if (take.status != provisioning::MacTake::Status::Taken) {
        AfxMessageBox(provisioning::MacTakeFailure(take, g_szIniPath), MB_ICONERROR | MB_OK, this);
        return;
    }
    ShowMacAddress(take.next);
    GiveMacAddress(take.address, [this, take] {
        const provisioning::MacGiveBack back = provisioning::MacCounter(g_szIniPath).giveBack(take.address, take.next);
        if (back.status == provisioning::MacGiveBack::Status::Returned)
            ShowMacAddress(take.address);
        else if (back.status == provisioning::MacGiveBack::Status::Skipped)
            ShowMacAddress(settings::Read(settings::kMacKey)); // another window moved on meanwhile
        else
            ShowLocalLine(
                QStringLiteral("New MAC: the refused address %1 stays unused: can't save the settings to %2: %3")
                    .arg(take.address, g_szIniPath, back.reason));
    });
}

// Switches New MAC to the pool when a database is configured. Without one m_macPool stays null,
// which is what OnBnClickedNewMac tests to choose the local counter.
void CVelmoraDlg::StartMacPool()
{
    const provisioning::PoolSettings pool = provisioning::ReadPoolSettings();
    if (pool.database.isEmpty())
        return;
    m_macPool = std::make_unique<provisioning::MacPoolClient>(pool);
    connect(m_macPool.get(), &provisioning::MacPoolClient::taken, this, &CVelmoraDlg::OnMacTakenFromPool);
    connect(m_macPool.get(), &provisioning::MacPoolClient::givenBack, this,
            [this](const provisioning::PoolReply &reply) {
                // Skipped is left out on purpose: only a give-back that failed in another way is
                // worth a line.
                if (!reply.ok() && reply.outcome != provisioning::PoolOutcome::Skipped)
                    ShowLocalLine(QStringLiteral("New MAC: the refused address %1 stays unused: %2")
                                      .arg(reply.address, reply.message));
            });
    connect(m_macPool.get(), &provisioning::MacPoolClient::recorded, this, &CVelmoraDlg::OnRowPooled);
    connect(m_macPool.get(), &provisioning::MacPoolClient::outboxFlushed, this,
            [this](const provisioning::PoolReply &reply) {
                if (!reply.message.isEmpty())
                    ShowLocalLine(reply.message);
            });
    // Rows the database did not take wait beside the record; those left
    // from before go now.
    m_macPool->keepUnsentRowsBeside(m_records->recordPath());
    // Comes after the connections, so the outboxFlushed reply finds its handler, and after the
    // path is set, so the client knows where the waiting rows lie.
    m_macPool->flushOutbox();
    // The addresses come from the pool; what is typed here is not used.
    m_editMac.SetReadOnly(true);
    if (QWidget *field = GetDlgItem(IDC_EDIT_MAC))
        field->setToolTip(QStringLiteral("New MAC takes the next address of pool \"%1\"").arg(pool.name));
    ShowLocalLine(QStringLiteral("New MAC takes its addresses from pool \"%1\" (%2).").arg(pool.name, pool.database));
}

// Handles the reply for one record row. A row that was taken needs no word, a queued one gets a
// line, and a lost one gets a line and perhaps a message box.
void CVelmoraDlg::OnRowPooled(const provisioning::PoolReply &reply)
{
    // Replies carry no mark of their own here and are matched to m_rowsAtPool by order, so exactly
    // one entry must leave the queue for each reply, also for a good one. With {true, false}
    // waiting, the first reply counts as told and the second does not. An empty queue counts as
    // not told.
    const bool told = !m_rowsAtPool.empty() && m_rowsAtPool.front();
    if (!m_rowsAtPool.empty())
        m_rowsAtPool.pop_front();
    if (reply.ok())
        return;
    if (reply.outcome == provisioning::PoolOutcome::Queued) {
        ShowLocalLine(QStringLiteral("The line's database did not take the record row: %1").arg(reply.message));
        return;
    }
    const QString text = QStringLiteral("The record row was lost for the line's database: %1").arg(reply.message);
    ShowLocalLine(text);
    if (!told)
        AfxMessageBox(text, MB_ICONERROR | MB_OK, this);
}

void CVelmoraDlg::OnMacTakenFromPool(const provisioning::PoolReply &reply)
{
    // Cleared before the outcome is looked at; otherwise the early return on a failure would leave
    // the take pending for good.
    m_macTakePending = false;
    UpdateSendButtons();
    if (!reply.ok()) {
        // Never a local counter instead: it would hand out the pool's addresses twice.
        AfxMessageBox(QStringLiteral("No MAC address was given: %1").arg(reply.message), MB_ICONERROR | MB_OK, this);
        return;
    }
    // Unlike the local counter's path, the field shows the address being given, not the one after
    // it.
    ShowMacAddress(reply.address);
    // The callback runs after this handler has returned, when the reference to the reply may no
    // longer be valid, so it needs its own copy.
    const QString address = reply.address;
    GiveMacAddress(address, [this, address] { m_macPool->giveBack(address); });
}

// The common end of both address sources. They differ only in giveBack, which knows how to return
// an address to the place it came from.
void CVelmoraDlg::GiveMacAddress(const QString &address, std::function<void()> giveBack)
{
    Job job;
    job.action = provisioning::action::kNewMac;
    job.macAddress = address;
    job.done = [this, address, giveBack = std::move(giveBack)](const provisioning::SequenceResult &result) {
        // Only an address the board definitely did not take stays free: it
        // refused it, or the line never reached it whole.
        const bool refused = provisioning::MacRefused(result);
        // The address goes back before the outcome is told. An unclear result does not count as
        // refused, so that address stays spent: losing one is better than two boards sharing it.
        if (refused)
            giveBack();
        return TellOutcome(provisioning::NewMacOutcome(address, refused, result));
    };
    // A port closed meanwhile: the address never left.
    if (!RunSequence(provisioning::NewMacSequence(address, m_tftpWindow != 0), std::move(job)))
        giveBack();
}

// Sets the field and both strings together. If m_strMacSetByVelmora were left behind, the next New
// MAC would take the program's own address for one typed by hand.
void CVelmoraDlg::ShowMacAddress(const QString &address)
{
    m_strMacAddress = address;
    m_strMacSetByVelmora = address;
    m_editMac.SetWindowText(address);
}
