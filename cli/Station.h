#pragma once

// One board on one port, worked on step by step as the dialog's buttons
// do: each step is a sequence for the runner, told in one summary line
// (and with --json one object), and kept as one row of the provisioning
// record. Steps run one at a time; run() returns when the step has ended
// and its row is written.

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

    // Opens the port; 0 or an errno value (the user has been told).
    long open(const QString &device, const console::LineSettings &line);
    QString serialErrorText() const { return m_port.errorText(); }

    // Also sends every record row to the line's database (rows it does not
    // take wait in the outbox beside the record).
    void recordToPool(provisioning::MacPoolClient *pool);

    StepEnd run(provisioning::Sequence sequence, const StepJob &job);

    // Ctrl-C: the running step ends at once, then the board's command is
    // stopped with the Ctrl-C byte, as the dialog's Ctrl-C does.
    void interrupt(const QString &reason);
    bool interrupted() const { return m_interrupted; }
    bool portLost() const { return m_portLost; }
    // After an interrupt: sends the Ctrl-C line and waits until it has left.
    void stopBoardCommand();

private:
    void tell(const StepJob &job, const StepEnd &end);
    // Sends the row and waits for the database's answer, told on stderr
    // unless it was stored.
    provisioning::PoolReply sendToPool(const provisioning::RecordEntry &entry);

    StationInfo m_info;
    Output &m_output;
    BoardPort m_port;
    std::unique_ptr<console::SerialLineSender> m_sender;
    std::unique_ptr<provisioning::SequenceRunner> m_runner;
    std::unique_ptr<provisioning::RecordKeeper> m_records;
    provisioning::MacPoolClient *m_pool = nullptr;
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
// pooled.
QByteArray StepJson(const provisioning::RecordEntry &entry, const QString &result, const QString &summary,
                    double seconds, const RowKept &kept = {});

} // namespace cli
