/*
 * Drives one board over one serial port, with one job's lines at a time, and follows each job
 * until its record is settled. start() hands the lines to the runner, readBoardOutput() feeds it
 * the board's answers, and linesEnded() queues complete(), which emits finished. A job with a row
 * then moves from m_job to m_writing until the record keeper reports, and on to m_atPool if a pool
 * is set. The kept signal closes a job's path, with or without a row.
 */
#include "station/Station.h"

#include "console/SerialLineSender.h"
#include "platform/HostAddress.h"
#include "provisioning/ImageServer.h"
#include "provisioning/ImageServing.h"
#include "provisioning/MacPoolClient.h"
#include "provisioning/RecordFile.h"
#include "provisioning/RecordKeeper.h"
#include "provisioning/SequenceRunner.h"

#include <QElapsedTimer>
#include <QMetaObject>

namespace station {

// Prefers an address on the board's own network, which the board can reach without a router. The
// host's general address is the fallback when no interface matches.
quint32 ServerAddressFor(quint32 boardIp)
{
    if (const std::optional<quint32> address =
            platform::AddressOnNetworkOf(platform::HostInterfaceAddresses(), boardIp))
        return *address;
    return platform::HostIpv4Address();
}

// A success may hold a null pointer, which means the server is switched off: test the pointer as
// well as the result.
base::Result<std::unique_ptr<provisioning::ImageServer>> StartImageServer(
    const provisioning::ImageServerSettings &settings, const QString &stationName)
{
    // Tested before the settings are checked, so an unusable port number is no error while the
    // server is off.
    if (!settings.enabled)
        return std::unique_ptr<provisioning::ImageServer>();
    if (base::Result<void> usable = provisioning::CheckImageServerSettings(settings); !usable)
        return usable.failure();
    auto server = std::make_unique<provisioning::ImageServer>();
    if (base::Result<void> started = server->start(settings.port, stationName); !started)
        return started.failure();
    return server;
}

// One job with its growing end, handed on by unique_ptr from stage to stage. A recordId of 0 means
// the job has no row.
struct Station::RunningJob
{
    Job job;
    JobEnd end;
    QElapsedTimer clock;
    int recordId = 0;
    bool linesEnded = false;
    bool writeFailed = false;
};

// The sender refers to m_port and the runner to the sender. Members are initialised in the order
// the class declares them, so the port, the sender and the runner must stay declared in that
// order.
Station::Station(QObject *parent)
    : QObject(parent)
    , m_sender(std::make_unique<console::SerialLineSender>(m_port))
    , m_runner(std::make_unique<provisioning::SequenceRunner>(*m_sender))
    , m_records(std::make_unique<provisioning::RecordKeeper>(provisioning::DefaultRecordPath()))
{
    connect(&m_port, &platform::SerialPort::dataArrived, this, &Station::boardOutputArrived);
    connect(&m_port, &platform::SerialPort::deviceLost, this, &Station::portLost);
    connect(m_runner.get(), &provisioning::SequenceRunner::finished, this, &Station::linesEnded);
    // Only notes the failure; rowWritten() reads the flag. This relies on the keeper reporting a
    // failed write before it reports that row as recorded.
    connect(m_records.get(), &provisioning::RecordKeeper::writeFailed, this, [this](const QString &error) {
        m_lastWriteFailed = true;
        emit recordFailed(error);
    });
    connect(m_records.get(), &provisioning::RecordKeeper::recorded, this, &Station::rowWritten);
}

Station::~Station()
{
    // The server's thread reports into this object: it stops first. The
    // runner goes before the sender it uses, both before the port.
    m_imageServer.reset();
    m_runner.reset();
    m_sender.reset();
}

base::Result<void> Station::open(const QString &name, const QString &device, const console::LineSettings &line)
{
    if (base::Result<void> opened = m_port.open(device, line); !opened)
        return opened;
    // Set only once the port is open: a failed open leaves the old names, which start() copies
    // into record rows.
    m_portName = name;
    m_device = device;
    return {};
}

base::Result<void> Station::close()
{
    // Nothing of a running job may follow on another connection.
    m_runner->abort();
    if (!m_port.isOpen())
        return {};
    return m_port.close();
}

bool Station::isOpen() const
{
    return m_port.isOpen();
}

// The runner sees the board's bytes only through this call, so whoever handles boardOutputArrived
// must read here or a running job gets no answers. A read error returns 0, just like no data.
qint64 Station::readBoardOutput(char *buffer, qint64 maxLength)
{
    const base::Result<qint64> taken = m_port.read(buffer, maxLength);
    const qint64 read = taken ? taken.value() : 0;
    if (read > 0)
        m_runner->feed(buffer, read);
    return read;
}

base::Result<void> Station::startImageServer(const provisioning::ImageServerSettings &settings,
                                             const QString &stationName)
{
    // The old server goes first, so that its port is free when the new one asks for the same
    // number. If the new one can't start, the station has no server.
    m_imageServer.reset();
    m_tftpWindow = settings.boardWindow();
    base::Result<std::unique_ptr<provisioning::ImageServer>> started = StartImageServer(settings, stationName);
    if (!started)
        return started.failure();
    m_imageServer = std::move(started).value();
    // Its reports come from the event loop: none is missed here.
    if (m_imageServer) {
        connect(m_imageServer.get(), &provisioning::ImageServer::transferEnded, this, &Station::transferEnded);
        connect(m_imageServer.get(), &provisioning::ImageServer::transferProgress, this, &Station::transferProgress);
    }
    return {};
}

void Station::stopImageServer()
{
    if (m_imageServer)
        m_imageServer->stop();
}

void Station::recordToPool(provisioning::MacPoolClient *pool)
{
    // The pool before may be gone already (the CLI's --pool replaces it).
    disconnect(m_poolAnswers);
    m_pool = pool;
    if (!m_pool)
        return;
    m_pool->keepUnsentRowsBeside(m_records->recordPath());
    m_poolAnswers = connect(m_pool, &provisioning::MacPoolClient::recorded, this, &Station::poolAnswered);
}

QString Station::recordPath() const
{
    return m_records->recordPath();
}

// Replaces what m_job holds, so call it only after the job before has emitted finished.
void Station::start(Job job, const QString &boardType)
{
    m_job = std::make_unique<RunningJob>();
    m_job->clock.start();
    if (job.action) {
        provisioning::RecordEntry entry = provisioning::StationEntry(m_portName, m_device, boardType, job.action);
        entry.model = job.model;
        entry.imageFile = job.imageFile;
        entry.imageSize = job.imageSize;
        entry.macAddress = job.macAddress;
        m_job->end.entry = entry;
        m_job->recordId = m_records->begin(entry, job.image, provisioning::TakeImageCrc(job.imageCrc));
    }
    m_job->end.label = job.label;
    // Taken out before the job is moved into m_job, because the runner needs the lines as its own.
    provisioning::Sequence sequence = std::move(job.sequence);
    m_job->job = std::move(job);
    // A closed port takes the usual way out through linesEnded(): the caller still gets finished
    // from the event loop, and a job with a row has its failure recorded.
    if (!isOpen()) {
        provisioning::SequenceResult result;
        result.outcome = provisioning::SequenceResult::Outcome::Failed;
        result.reason = kPortLostReason;
        linesEnded(result);
        return;
    }
    // A runner that ends at once reports before start() returns; the job
    // still ends from the event loop.
    m_runner->start(std::move(sequence));
}

bool Station::isRunningLines() const
{
    return m_runner->isRunning();
}

// Does nothing once the lines have ended, so a result already reached stands even if complete()
// hasn't run yet.
void Station::abort(const QString &reason)
{
    if (!m_runner->isRunning())
        return;
    if (reason.isEmpty())
        m_runner->abort();
    else
        m_runner->abort(reason);
}

void Station::linesEnded(const provisioning::SequenceResult &result)
{
    // Only the first report counts; a later one before complete() has run can't change the result.
    if (!m_job || m_job->linesEnded)
        return;
    m_job->linesEnded = true;
    m_job->end.result = result;
    // This may run deep inside the serial event that brought the answer:
    // the end is told from the event loop.
    QMetaObject::invokeMethod(this, &Station::complete, Qt::QueuedConnection);
}

// Ends the job without waiting for the event loop. The call already queued then finds m_job empty
// and returns. While lines still run this does nothing.
void Station::finishNow()
{
    complete();
}

void Station::complete()
{
    if (!m_job || !m_job->linesEnded)
        return;
    // Moved out before any signal goes out: a slot on finished may call start(), which fills m_job
    // anew.
    std::unique_ptr<RunningJob> job = std::move(m_job);
    JobEnd &end = job->end;
    end.seconds = job->clock.elapsed() / 1000.0;
    end.outcome = job->job.outcome ? job->job.outcome(end.result) : provisioning::Outcome();
    // The runner's result decides success, whatever the outcome function put there.
    end.outcome.ok = end.result.ok();
    emit finished(end);
    // Without a row no keeper will report back, so the entry gets its verdict here and kept
    // follows finished directly.
    if (!job->recordId) {
        end.entry.ok = end.result.ok();
        end.entry.reason = end.result.ok() ? QString() : provisioning::FailureText(end.result);
        emit kept(end);
        return;
    }
    const int id = job->recordId;
    const QString reason = end.outcome.reason.isEmpty() ? provisioning::FailureText(end.result) : end.outcome.reason;
    // Must come before end(), which may report the row at once: rowWritten() looks the id up here,
    // and a job it can't find would never emit kept.
    m_writing.emplace(id, std::move(job));
    // The row goes once the image's digest is known, perhaps at once.
    m_records->end(id, end.result.ok(), reason, end.outcome.verified, end.outcome.crc32);
}

void Station::rowWritten(int id, const provisioning::RecordEntry &entry)
{
    // Read and cleared before the lookup, so that a failure belonging to an unknown id doesn't
    // stick to the next row.
    const bool failed = std::exchange(m_lastWriteFailed, false);
    const auto found = m_writing.find(id);
    if (found == m_writing.end())
        return;
    std::unique_ptr<RunningJob> job = std::move(found->second);
    m_writing.erase(found);
    job->end.entry = entry;
    job->end.recorded = !failed;
    // With no pool the job ends here and `pooled` stays empty. With one, the entry is sent even if
    // the record file didn't take it.
    if (!m_pool) {
        emit kept(job->end);
        return;
    }
    m_pool->record(entry);
    m_atPool.push_back(std::move(job));
}

void Station::poolAnswered(const provisioning::PoolReply &reply)
{
    emit rowPooled(reply);
    if (m_atPool.empty())
        return;
    // Answers are matched by order alone: with rows A and B sent, the first reply goes to A. A
    // reply that finds nobody waiting is only passed on through rowPooled.
    std::unique_ptr<RunningJob> job = std::move(m_atPool.front());
    m_atPool.erase(m_atPool.begin());
    job->end.pooled = reply;
    emit kept(job->end);
}

} // namespace station
