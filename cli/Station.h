#pragma once

// One board on one port, worked on step by step as the dialog's buttons
// do: each step is a sequence for the runner, told in one summary line
// (and with --json one object), and kept as one row of the provisioning
// record. Steps run one at a time: start() returns at once and tells the
// step's end once its row is written; run() waits for it.

#include "cli/BoardPort.h"
#include "cli/Output.h"
#include "console/SerialLineSender.h"
#include "provisioning/MacPool.h"
#include "provisioning/Outcomes.h"
#include "provisioning/ProvisioningRecord.h"
#include "provisioning/SequenceRunner.h"
#include "tftp/OpenFile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace provisioning {
class MacPoolClient;
class RecordKeeper;
} // namespace provisioning

namespace cli {

// Where the station stands, for the record.
struct StationInfo
{
    QString port;
    QString device;
    QString boardType;
};

// What one step is: the record's columns it fills, and how its end is told.
struct StepJob
{
    const char *action = nullptr; // nullptr: no record row (printenv)
    QString label;                // the step's name for the person: "flash-kernel", "printenv"
    QString imageFile;
    qint64 imageSize = -1;
    std::shared_ptr<const tftp::OpenFile> image;      // as its check opened it, hashed for the record
    std::shared_ptr<provisioning::ImageCrc> imageCrc; // filled from the image's digest
    QString macAddress;
    QString model;
    std::function<provisioning::Outcome(const provisioning::SequenceResult &)> outcome;
};

struct StepEnd
{
    provisioning::SequenceResult result;
    provisioning::Outcome outcome;
    provisioning::RecordEntry entry; // as recorded, the image's digest included
    double seconds = 0;
    std::optional<bool> recorded;                  // the CSV row is on disk; empty: the step keeps no row
    std::optional<provisioning::PoolReply> pooled; // the database's answer; empty: no pool
    bool ok() const { return result.ok(); }
    // The step keeps a row, and it reached neither the record file nor
    // the database (or its outbox).
    bool rowLost() const;
};

class Station : public QObject
{
    Q_OBJECT

public:
    Station(StationInfo info, Output &output, QObject *parent = nullptr);
    ~Station() override;

    // Opens the port with its line settings.
    base::Result<void> open(const QString &device, const console::LineSettings &line);

    // Also sends every record row to the line's database (rows it does not
    // take wait in the outbox beside the record).
    void recordToPool(provisioning::MacPoolClient *pool);

    using StepDone = std::function<void(const StepEnd &end)>;
    // Starts the step; `done` is called from the event loop when it has
    // ended and its row is written (and told), never from within start().
    void start(provisioning::Sequence sequence, const StepJob &job, StepDone done);
    StepEnd run(provisioning::Sequence sequence, const StepJob &job);

    // Ctrl-C: the running step ends at once, then the board's command is
    // stopped with the Ctrl-C byte, as the dialog's Ctrl-C does.
    void interrupt(const QString &reason);
    bool interrupted() const { return m_interrupted; }
    bool portLost() const { return m_portLost; }
    // After an interrupt: sends the Ctrl-C line and waits until it has left.
    void stopBoardCommand();
    // The same without waiting: `done` once the board answered or the
    // time limit passed.
    void startStoppingBoardCommand(std::function<void()> done);

    // The exit status of a step's end (kAllDone to kRowNotKept), before
    // the board's command is stopped after an interrupt.
    int statusOf(const StepEnd &end) const;

private:
    struct RunningStep;
    void sequenceEnded(const provisioning::SequenceResult &result);
    void rowWritten(int id, const provisioning::RecordEntry &entry);
    void poolAnswered(const provisioning::PoolReply &reply);
    void finishStep();
    void tell(const StepJob &job, const StepEnd &end);

    StationInfo m_info;
    Output &m_output;
    BoardPort m_port;
    std::unique_ptr<console::SerialLineSender> m_sender;
    std::unique_ptr<provisioning::SequenceRunner> m_runner;
    std::unique_ptr<provisioning::RecordKeeper> m_records;
    provisioning::MacPoolClient *m_pool = nullptr;
    QMetaObject::Connection m_poolAnswers;
    std::unique_ptr<RunningStep> m_step;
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

} // namespace cli
