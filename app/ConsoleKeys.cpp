/*
 * Turns clicks on the console's buttons into work for the board or the pane. Three of the handlers
 * go through sendLine, which wraps the line in a job and hands it to BoardJobs, so a line can be
 * turned down while another job runs. That is why Ctrl-C aborts first and waits for the old job to
 * end before it sends. Clearing the screen touches the dialog alone.
 */
#include "app/ConsoleKeys.h"

#include "app/BoardJobs.h"
#include "app/DialogExchange.h"
#include "app/DialogForm.h"
#include "provisioning/SequenceRunner.h"
#include "resources/Resource.h"
#include "station/Station.h"

#include <QAbstractButton>
#include <QMetaObject>
#include <QPlainTextEdit>

ConsoleKeys::ConsoleKeys(const DialogContext &context, BoardJobs &jobs) : DialogPart(context), m_jobs(jobs)
{
    const struct
    {
        int id;
        void (ConsoleKeys::*handler)();
    } buttons[] = {
        {IDC_BTN_CLEAR_SCREEN, &ConsoleKeys::OnBnClickedClearScreen},
        {IDC_BTN_PRINTENV, &ConsoleKeys::OnBnClickedPrintEnv},
        {IDC_BTN_CTRL_C, &ConsoleKeys::OnBnClickedCtrlC},
        {IDC_BTN_ENTER, &ConsoleKeys::OnBnClickedEnter},
    };
    for (const auto &button : buttons)
        connect(m_form.widget<QAbstractButton>(button.id), &QAbstractButton::clicked, this, button.handler);
}

int ConsoleKeys::sendLine(QByteArray line)
{
    return m_jobs.RunSequence(station::LineJob(line), QString()) ? 1 : 0;
}

void ConsoleKeys::OnBnClickedClearScreen()
{
    m_exchange.Read(m_values);
    if (auto *pane = m_form.widget<QPlainTextEdit>(IDC_CONSOLE))
        pane->clear();
    m_exchange.Show(m_values);
}

void ConsoleKeys::OnBnClickedPrintEnv()
{
    sendLine("printenv");
}

void ConsoleKeys::OnBnClickedCtrlC()
{
    // Stops a running job at once, then stops the board's command.
    m_station.abort();
    // A Ctrl-C sent now would be turned down, as the aborted job has not ended yet. Queued, it
    // goes out from the event loop after this handler has returned, and it is dropped if this
    // object is gone by then.
    if (m_jobs.isRunning()) {
        // The end of the stopped job is told first.
        QMetaObject::invokeMethod(
            this, [this] { sendLine(provisioning::SequenceRunner::kCtrlC); }, Qt::QueuedConnection);
        return;
    }
    sendLine(provisioning::SequenceRunner::kCtrlC);
}

void ConsoleKeys::OnBnClickedEnter()
{
    // What the Enter key sends: one carriage return.
    sendLine(QByteArray());
}
