/*
 * Turns the dialog's address, model, MAC and reset buttons into station jobs and runs them through
 * m_jobs with the board type chosen in the combo box. New MAC has two sources: the settings file's
 * counter, used while m_macPool is null, and the pool once StartMacPool has made a client. Both
 * paths meet in GiveMacAddress, which also carries the way to hand the address back to the source
 * it came from. m_values and m_strMacSetByVelmora together tell a typed address from one the
 * program put into the field.
 */
#include "app/IdentityPart.h"

#include "app/BoardConsole.h"
#include "app/BoardJobs.h"
#include "app/ConnectionPart.h"
#include "app/ConsoleKeys.h"
#include "app/DialogExchange.h"
#include "app/DialogForm.h"
#include "app/IpAddressEdit.h"
#include "app/Prompts.h"
#include "provisioning/MacCounter.h"
#include "provisioning/MacHandout.h"
#include "provisioning/MacPoolClient.h"
#include "resources/Resource.h"
#include "settings/Settings.h"
#include "station/Station.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

IdentityPart::IdentityPart(const DialogContext &context, BoardJobs &jobs, ConnectionPart &connection, ConsoleKeys &keys)
    : DialogPart(context), m_jobs(jobs), m_connection(connection), m_keys(keys)
{
    const struct
    {
        int id;
        void (IdentityPart::*handler)();
    } buttons[] = {
        {IDC_BTN_SERVER_IP, &IdentityPart::OnBnClickedServerIp},
        {IDC_BTN_BOARD_IP, &IdentityPart::OnBnClickedBoardIp},
        {IDC_BTN_RESET, &IdentityPart::OnBnClickedReset},
        {IDC_BTN_BOARD_TYPE, &IdentityPart::OnBnClickedBoardType},
        {IDC_BTN_NEW_MAC, &IdentityPart::OnBnClickedNewMac},
    };
    // With this as the receiver, Qt drops each connection when either the button or this part is
    // destroyed.
    for (const auto &button : buttons)
        connect(m_form.widget<QAbstractButton>(button.id), &QAbstractButton::clicked, this, button.handler);
}

// m_macPool is destroyed only after this body ends, so the raw pointer StartMacPool gave the
// station has to be cleared here.
IdentityPart::~IdentityPart()
{
    // The pool's rows go to the station's record; it stops being told first.
    m_station.recordToPool(nullptr);
}

QString IdentityPart::boardTypeText() const
{
    const auto *combo = m_form.widget<QComboBox>(IDC_CBO_BOARD_TYPE);
    return combo ? combo->currentText() : QString();
}

int IdentityPart::SendServerIpCommand()
{
    // The address comes straight from the control, not from m_values, so the command does not
    // depend on an earlier Read.
    const quint32 address = m_form.widget<IpAddressEdit>(IDC_IP_SERVER)->address();
    return m_jobs.RunSequence(station::ServerIpJob(address), boardTypeText()) ? 1 : 0;
}

int IdentityPart::SendBoardIpCommand()
{
    const quint32 address = m_form.widget<IpAddressEdit>(IDC_IP_BOARD)->address();
    return m_jobs.RunSequence(station::BoardIpJob(address), boardTypeText()) ? 1 : 0;
}

void IdentityPart::OnBnClickedServerIp()
{
    m_keys.OnBnClickedClearScreen();
    m_exchange.Read(m_values);
    SendServerIpCommand();
}

void IdentityPart::OnBnClickedBoardIp()
{
    m_exchange.Read(m_values);
    SendBoardIpCommand();
}

void IdentityPart::OnBnClickedReset()
{
    // ResetJob takes the U-Boot choice from m_values, so the controls must be read before the job
    // is built.
    m_exchange.Read(m_values);
    m_jobs.RunSequence(station::ResetJob(m_values.m_bEnterUBoot != 0), boardTypeText(),
                       [this](const station::JobEnd &end) { m_jobs.TellOutcome(end.outcome); });
}

void IdentityPart::OnBnClickedBoardType()
{
    const auto *combo = m_form.widget<QComboBox>(IDC_CBO_BOARD_TYPE);
    // With no model selected there is nothing to send, and the click ends without a message.
    if (!combo || combo->currentIndex() < 0)
        return;
    const QString model = combo->currentText();
    m_jobs.RunSequence(station::BoardTypeJob(model, m_station.boardTftpWindow() != 0), model,
                       [this](const station::JobEnd &end) { m_jobs.TellOutcome(end.outcome); });
}

void IdentityPart::OnBnClickedNewMac()
{
    m_exchange.Read(m_values);
    // The port is checked before either source is asked, so a click with the port closed spends no
    // address.
    if (!m_station.isOpen()) {
        m_connection.ReportPortClosed();
        return;
    }
    if (m_macPool) {
        // The line's pool answers on its own thread; the window goes on.
        m_jobs.SetRequestPending(true);
        // The reply arrives in OnMacTakenFromPool, which ends the pending state; returning here
        // keeps the local counter untouched.
        m_macPool->take();
        return;
    }
    // Spent before it goes out, under the settings file's lock: no other
    // window gets it, and a crash while the board answers can never hand
    // it out again.
    const provisioning::MacCounter counter(g_szIniPath);
    const provisioning::MacTake take = counter.take(m_values.m_strMacAddress, MacTypedByUser());
    if (take.status != provisioning::MacTake::Status::Taken) {
        prompts::tell(m_dialog, provisioning::MacTakeFailure(take, g_szIniPath));
        return;
    }
    // The field moves on to the following address at once, while take.address goes to the board.
    showMacAddress(take.next);
    // Runs after this handler has returned, so take is captured by value. If the counter went
    // back, the field shows the returned address again; if it could not, because another window
    // had moved on, the field shows what the settings file now holds. On an error the field keeps
    // take.next and the reason goes to the console.
    GiveMacAddress(take.address, [this, take] {
        const base::Result<provisioning::MacGiveBack> back =
            provisioning::MacCounter(g_szIniPath).giveBack(take.address, take.next);
        if (back && back.value() == provisioning::MacGiveBack::Returned)
            showMacAddress(take.address);
        else if (back)
            showMacAddress(settings::Read(settings::kMacKey)); // another window moved on meanwhile
        else
            m_console.showLocalLine(
                QStringLiteral("New MAC: %1").arg(provisioning::MacGiveBackText(take.address, back, g_szIniPath)));
    });
}

void IdentityPart::StartMacPool()
{
    // Without a database name no client is made, and OnBnClickedNewMac keeps using the counter.
    const provisioning::PoolSettings pool = provisioning::ReadPoolSettings();
    if (pool.database.isEmpty())
        return;
    m_macPool = std::make_unique<provisioning::MacPoolClient>(pool);
    connect(m_macPool.get(), &provisioning::MacPoolClient::taken, this, &IdentityPart::OnMacTakenFromPool);
    connect(m_macPool.get(), &provisioning::MacPoolClient::givenBack, this,
            [this](const provisioning::PoolReply &reply) {
                // A skipped give-back is no failure to report; only other unsuccessful outcomes
                // reach the console.
                if (!reply.ok() && reply.outcome != provisioning::PoolOutcome::Skipped)
                    m_console.showLocalLine(
                        QStringLiteral("New MAC: %1").arg(provisioning::MacGiveBackText(reply.address, reply)));
            });
    connect(m_macPool.get(), &provisioning::MacPoolClient::outboxFlushed, this,
            [this](const provisioning::PoolReply &reply) {
                if (!reply.message.isEmpty())
                    m_console.showLocalLine(reply.message);
            });
    // Rows the database did not take wait beside the record; those left
    // from before go now.
    m_station.recordToPool(m_macPool.get());
    // Comes after the connections above, so the outcome of this first flush can be shown.
    m_macPool->flushOutbox();
    // The addresses come from the pool; what is typed here is not used.
    if (auto *field = m_form.widget<QLineEdit>(IDC_EDIT_MAC)) {
        // Read-only stops typing but not setText, so showMacAddress can still display the pool's
        // addresses.
        field->setReadOnly(true);
        field->setToolTip(QStringLiteral("New MAC takes the next address of pool \"%1\"").arg(pool.name));
    }
    m_console.showLocalLine(
        QStringLiteral("New MAC takes its addresses from pool \"%1\" (%2).").arg(pool.name, pool.database));
}

void IdentityPart::OnMacTakenFromPool(const provisioning::PoolReply &reply)
{
    // Cleared before the outcome is looked at, so a refused request does not leave the dialog
    // waiting.
    m_jobs.SetRequestPending(false);
    if (!reply.ok()) {
        // Never a local counter instead: it would hand out the pool's addresses twice.
        prompts::tell(m_dialog, QStringLiteral("No MAC address was given: %1").arg(reply.message));
        return;
    }
    showMacAddress(reply.address);
    // The give-back may run long after reply, which is only a reference, is gone; the lambda
    // therefore keeps its own copy.
    const QString address = reply.address;
    GiveMacAddress(address, [this, address] { m_macPool->giveBack(address); });
}

void IdentityPart::GiveMacAddress(const QString &address, std::function<void()> giveBack)
{
    // The job expects a callback that returns a string, so giveBack is wrapped. It is captured by
    // copy because the job outlives this call, and the original is still needed below if the run
    // does not start.
    station::Job job = station::NewMacJob(address, m_station.boardTftpWindow() != 0, [giveBack] {
        giveBack();
        return QString();
    });
    // A port closed meanwhile: the address never left.
    if (!m_jobs.RunSequence(std::move(job), boardTypeText(),
                            [this](const station::JobEnd &end) { m_jobs.TellOutcome(end.outcome); }))
        giveBack();
}

bool IdentityPart::MacTypedByUser() const
{
    // Compares the text of the last Read, not the live field, so callers must read the controls
    // first. Typing the program's own address again counts as not typed.
    return m_values.m_strMacAddress != m_strMacSetByVelmora;
}

void IdentityPart::showMacAddress(const QString &address)
{
    // Both copies change together with the field, so MacTypedByUser answers false until a later
    // Read brings in different text.
    m_values.m_strMacAddress = address;
    m_strMacSetByVelmora = address;
    if (auto *field = m_form.widget<QLineEdit>(IDC_EDIT_MAC))
        field->setText(address);
}
