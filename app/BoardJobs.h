#pragma once

// The window's jobs on its board, one at a time: each button's lines go
// through the station, how each ended is told in the pane and, for a
// failure, in a message box, and the buttons that send lines wait while
// one runs. A record row that could not be kept is told too.

#include "station/Job.h"

#include <QObject>

#include <functional>

#include "app/DialogContext.h"

class ConnectionPart;

class BoardJobs : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(const station::JobEnd &end)>;

    BoardJobs(const DialogContext &context, ConnectionPart &connection);

    // Runs the job on the board of type `boardType`; `whenEnded` hears its
    // end (tells its outcome, for one). False (the person has been told)
    // when the port is closed, or when a job runs already.
    bool RunSequence(station::Job job, const QString &boardType, Done whenEnded = {});
    // A job runs, or its end is yet to be told.
    bool isRunning() const;
    // A request the window waits for before anything else goes to the
    // board (a MAC address on its way from the pool).
    void SetRequestPending(bool pending);
    // Nothing may be sent now.
    bool IsBusy() const { return isRunning() || m_requestPending; }

    // The outcome's pane line, and its message in a box.
    provisioning::Outcome TellOutcome(const provisioning::Outcome &outcome);

signals:
    void busyChanged(bool busy);

private:
    void OnJobFinished(const station::JobEnd &end);
    void ReportRecordFailure(const QString &error);
    // The pool's answer to a record row: queued rows are told in the pane,
    // lost ones with a message box as well (unless the row's failure was told).
    void OnRowKept(const station::JobEnd &end);

    station::Station &m_station;
    ConnectionPart &m_connection;
    BoardConsole &m_console;
    QWidget *m_dialog;
    Done m_done;
    bool m_requestPending = false;
};
