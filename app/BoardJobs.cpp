#include "app/BoardJobs.h"

#include "app/BoardConsole.h"
#include "app/ConnectionPart.h"
#include "app/Prompts.h"
#include "console/PortMap.h"
#include "platform/ResultText.h"
#include "settings/Settings.h"
#include "station/Station.h"

BoardJobs::BoardJobs(const DialogContext &context, ConnectionPart &connection)
    : m_station(context.station), m_connection(connection), m_console(context.console), m_dialog(context.dialog)
{
    connect(&m_station, &station::Station::finished, this, &BoardJobs::OnJobFinished);
    connect(&m_station, &station::Station::recordFailed, this, &BoardJobs::ReportRecordFailure);
    connect(&m_station, &station::Station::kept, this, &BoardJobs::OnRowKept);
}

bool BoardJobs::RunSequence(station::Job job, const QString &boardType, Done whenEnded)
{
    if (!m_station.isOpen()) {
        m_connection.ReportPortClosed();
        return false;
    }
    if (isRunning())
        return false; // the buttons that could start one are disabled meanwhile
    m_done = std::move(whenEnded);
    m_station.start(std::move(job), boardType);
    emit busyChanged(true);
    return true;
}

bool BoardJobs::isRunning() const
{
    return m_station.isBusy();
}

void BoardJobs::SetRequestPending(bool pending)
{
    m_requestPending = pending;
    emit busyChanged(IsBusy());
}

void BoardJobs::OnJobFinished(const station::JobEnd &end)
{
    const Done told = std::move(m_done);
    m_done = nullptr;
    if (end.portFailed() && console::ReconnectsLostPort(g_szIniPath)) {
        // A lost port, told and watched for like one the kit reports (or
        // already reported).
        m_connection.HandlePortLost();
    } else if (!end.result.sendFailure.ok() && !(end.portFailed() && !m_station.isOpen())) {
        // (A device whose loss the kit reported first was told then.)
        m_connection.ReportWriteFailure(platform::ReasonText(end.result.sendFailure), end.portFailed());
    }
    if (told)
        told(end);
    emit busyChanged(IsBusy());
}

provisioning::Outcome BoardJobs::TellOutcome(const provisioning::Outcome &outcome)
{
    if (!outcome.paneLine.isEmpty())
        m_console.showLocalLine(outcome.paneLine);
    if (!outcome.message.isEmpty())
        prompts::tell(m_dialog, outcome.message);
    return outcome;
}

void BoardJobs::ReportRecordFailure(const QString &error)
{
    // Once for each action whose row is missing: a bench that goes on
    // working must not lose rows unnoticed after the first.
    m_console.showLocalLine(QStringLiteral("The provisioning record could not be written: %1").arg(error));
    prompts::tell(m_dialog, QStringLiteral("The provisioning record could not be written:\n%1").arg(error));
}

void BoardJobs::OnRowKept(const station::JobEnd &end)
{
    if (!end.pooled || end.pooled->ok())
        return;
    const provisioning::PoolReply &reply = *end.pooled;
    if (reply.outcome == provisioning::PoolOutcome::Queued) {
        m_console.showLocalLine(
            QStringLiteral("The line's database did not take the record row: %1").arg(reply.message));
        return;
    }
    const QString text = QStringLiteral("The record row was lost for the line's database: %1").arg(reply.message);
    m_console.showLocalLine(text);
    // An action's row is told once, not again for the pool.
    const bool toldAlready = end.recorded && !*end.recorded;
    if (!toldAlready)
        prompts::tell(m_dialog, text);
}
