#pragma once

// One board's steps for the command line, on the station that runs them
// (station::Station, as the window's buttons run theirs): what the board
// prints goes to the output as it comes, each step's end is told in one
// line (with --json one object) once its record row is kept, and Ctrl-C
// ends the running step and then stops the board's command.

#include "cli/Output.h"
#include "provisioning/MacPool.h"
#include "provisioning/ProvisioningRecord.h"
#include "station/Job.h"
#include "station/Station.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace cli {

class BoardSteps : public QObject
{
    Q_OBJECT

public:
    // `boardType` goes into the record rows of the steps.
    BoardSteps(QString boardType, Output &output, QObject *parent = nullptr);
    ~BoardSteps() override;

    // The port, the image server and the pool are set up on it.
    station::Station &station() { return m_station; }

    using StepDone = std::function<void(const station::JobEnd &end)>;
    // Starts the step; `done` is called from the event loop once it has
    // ended and its row is kept (and told), never from within startStep().
    void startStep(station::Job job, StepDone done);
    // The same, waiting for its end.
    station::JobEnd runToEnd(station::Job job);

    // Ctrl-C: the running step ends at once, then the board's command is
    // stopped with the Ctrl-C byte, as the dialog's Ctrl-C does.
    void interrupt(const QString &reason);
    bool wasInterrupted() const { return m_interrupted; }
    bool portWasLost() const { return m_portLost; }
    // After an interrupt: sends the Ctrl-C line and waits until the board
    // answered or the time limit passed.
    void stopBoardCommand();
    // The same without waiting: `done` then.
    void startStoppingBoardCommand(std::function<void()> done);

    // The exit status of a step's end (kAllDone to kRowNotKept), before
    // the board's command is stopped after an interrupt.
    int statusOf(const station::JobEnd &end) const;

private:
    void passOnBoardOutput();
    void stepKept(const station::JobEnd &end);
    void tellEnd(const station::JobEnd &end);

    Output &m_output;
    QString m_boardType;
    station::Station m_station;
    StepDone m_done;
    std::function<void()> m_stopped; // the Ctrl-C line's end, while it runs
    bool m_interrupted = false;
    bool m_portLost = false;
};

// Whether a step's row was kept: "recorded" (the CSV row; null when the
// step keeps none) and, with a pool, "pooled" (true, "queued" in the
// outbox, or false).
struct RowKept
{
    std::optional<bool> recorded;
    std::optional<provisioning::PoolReply> pooled;
};

// A step's JSON object: action, image, size, sha256, mac, verified, crc32
// (from the record entry), result, reason, summary, seconds, recorded and
// pooled. `port`, when given, leads the object (a command on several ports).
QByteArray StepJson(const provisioning::RecordEntry &entry, const QString &result, const QString &summary,
                    double seconds, const RowKept &kept = {}, const QString &port = {});

// A step refused before anything was sent.
void TellRefusal(Output &output, const QString &label, const QString &image, const QString &reason);

} // namespace cli
