#pragma once

// One board on one port, worked on job by job, the same for the window and
// velmora-cli: the port with its line settings, the lines each job sends
// and the board's answers they wait for, the TFTP server the board fetches
// its images from, and the provisioning record row each job leaves (also
// sent to the line's database when there is one). The front ends only ask
// and show.
//
// A job's end comes in two steps, both from the event loop and never from
// within start(): finished() once the board's part is over (what to tell
// the person), then kept() once its record row is written and, with a
// pool, the database answered.

#include "base/Result.h"
#include "console/LineSettings.h"
#include "platform/SerialPort.h"
#include "station/Job.h"

#include <QObject>
#include <QString>

#include <deque>
#include <map>
#include <memory>

namespace console {
class SerialLineSender;
}
namespace provisioning {
class ImageServer;
class MacPoolClient;
class RecordKeeper;
class SequenceRunner;
struct ImageServerSettings;
} // namespace provisioning
namespace tftp {
struct TransferReport;
}

namespace station {

// This PC's address as the board's server: the one on the board's network
// when the PC is on several, else the PC's first.
quint32 ServerAddressFor(quint32 boardIp);

// Why a job ended when the board's port went away under it.
inline const QString kPortLostReason = QStringLiteral("the port was lost");

// The built-in TFTP server as `settings` ask for it, started for
// `stationName` (see Station::startImageServer): the service every Velmora
// program on this PC shares, else one of the caller's own. Null when the
// settings ask for another server. A failure says why it does not serve
// (settings that are no port or window, a port it can't bind).
base::Result<std::unique_ptr<provisioning::ImageServer>> StartImageServer(
    const provisioning::ImageServerSettings &settings, const QString &stationName);

class Station : public QObject
{
    Q_OBJECT

public:
    explicit Station(QObject *parent = nullptr);
    ~Station() override;

    // The port: `name` ("COM3") and `device` go into the record rows.
    // Opens the device with the line settings (a device that refuses one
    // does not open; see platform::SerialPort).
    base::Result<void> open(const QString &name, const QString &device, const console::LineSettings &line);
    // Ends a running job's lines, then waits a bounded while for what was
    // sent to leave; a failure says how much had to be dropped.
    base::Result<void> close();
    bool isOpen() const;
    QString portName() const { return m_portName; }
    QString device() const { return m_device; }
    platform::SerialPort &port() { return m_port; }
    // What the board sent, at most maxLength bytes, at once; the running
    // job judges the very same bytes.
    qint64 readBoardOutput(char *buffer, qint64 maxLength);

    // The TFTP server the board fetches its images from: the service every
    // Velmora program on this PC shares, else one of this station's own.
    // `stationName` tells other stations who holds a board: "COM3
    // (velmora, pid 1234)". A failure says why it does not serve (settings
    // that are no port or window, a port it can't bind).
    base::Result<void> startImageServer(const provisioning::ImageServerSettings &settings, const QString &stationName);
    // Null when none was started or it did not start.
    provisioning::ImageServer *imageServer() const { return m_imageServer.get(); }
    // Stops what the server sends this station's board.
    void stopImageServer();
    // The TFTP window (RFC 7440) the board asks the built-in server for
    // while it downloads; 0 when its environment is left alone (another
    // server serves). Lines that save the environment delete it first.
    int boardTftpWindow() const { return m_tftpWindow; }

    // Record rows also go to the line's database; rows it does not take
    // wait in the outbox beside the record. Null: no pool.
    void recordToPool(provisioning::MacPoolClient *pool);
    QString recordPath() const;

    // Starts the job for a board of type `boardType` (the record's column).
    void start(Job job, const QString &boardType);
    // A job runs, or its end is still to be told.
    bool isBusy() const { return m_job != nullptr; }
    bool isRunningLines() const;
    // Ends the running job's lines at once; nothing more goes to the board.
    void abort(const QString &reason = QString());
    // Tells the end of a job whose lines have ended now instead of from the
    // event loop (the window ends with it).
    void finishNow();
    provisioning::SequenceRunner &runner() const { return *m_runner; }

signals:
    void boardOutputArrived();
    void portLost();
    void finished(const station::JobEnd &end);
    void kept(const station::JobEnd &end);
    // The record row of a job could not be written: the file and the
    // system's reason.
    void recordFailed(const QString &error);
    // The pool answered a record row (Done, Queued in the outbox, or why it was lost).
    void rowPooled(const provisioning::PoolReply &reply);
    void transferEnded(const tftp::TransferReport &report);
    void transferProgress(const tftp::TransferReport &report);

private:
    struct RunningJob;
    void linesEnded(const provisioning::SequenceResult &result);
    void complete();
    void rowWritten(int id, const provisioning::RecordEntry &entry);
    void poolAnswered(const provisioning::PoolReply &reply);

    QString m_portName;
    QString m_device;
    platform::SerialPort m_port;
    std::unique_ptr<console::SerialLineSender> m_sender;
    std::unique_ptr<provisioning::SequenceRunner> m_runner;
    std::unique_ptr<provisioning::RecordKeeper> m_records;
    std::unique_ptr<provisioning::ImageServer> m_imageServer;
    int m_tftpWindow = 0;
    provisioning::MacPoolClient *m_pool = nullptr;
    QMetaObject::Connection m_poolAnswers;
    std::unique_ptr<RunningJob> m_job;
    // Jobs whose rows wait for their image's digest, by record entry.
    std::map<int, std::unique_ptr<RunningJob>> m_writing;
    bool m_lastWriteFailed = false; // told by the record just before the row's end
    // Jobs whose rows went to the pool and are not yet answered, in order.
    std::deque<std::unique_ptr<RunningJob>> m_atPool;
};

} // namespace station
