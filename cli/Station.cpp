#include "cli/Station.h"

#include "cli/ExitStatus.h"
#include "provisioning/ImageFlash.h"
#include "provisioning/MacPoolClient.h"
#include "provisioning/RecordFile.h"
#include "provisioning/RecordKeeper.h"
#include "provisioning/Sequences.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>

namespace cli {

namespace {

const QString kPortLostReason = QStringLiteral("the port was lost");

QString resultWord(const provisioning::SequenceResult &result)
{
    switch (result.outcome) {
    case provisioning::SequenceResult::Outcome::Done:
        return QStringLiteral("ok");
    case provisioning::SequenceResult::Outcome::Failed:
        return QStringLiteral("failed");
    case provisioning::SequenceResult::Outcome::Aborted:
        return QStringLiteral("aborted");
    }
    return {};
}

} // namespace

// What a step needs until its end is told. A recordId of 0 means that the step keeps no record
// row, and writeFailed holds the record's failure until rowWritten() reads it.
struct Station::RunningStep
{
    StepJob job;
    StepDone done;
    StepEnd end;
    QElapsedTimer clock;
    int recordId = 0;
    bool writeFailed = false;
};

Station::Station(StationInfo info, Output &output, QObject *parent)
    : QObject(parent)
    , m_info(std::move(info))
    , m_output(output)
    , m_port([this](const char *data, qsizetype size) {
        // Shown before they are fed: the feed may end the sequence, and the summary line must come
        // after the bytes that ended it. The runner is null once the destructor has reset it.
        m_output.boardBytes(data, size);
        if (m_runner)
            m_runner->feed(data, size);
    })
    , m_sender(std::make_unique<console::SerialLineSender>(m_port.serial()))
    , m_runner(std::make_unique<provisioning::SequenceRunner>(*m_sender))
    , m_records(std::make_unique<provisioning::RecordKeeper>(provisioning::DefaultRecordPath()))
{
    connect(&m_port, &BoardPort::lost, this, [this] {
        // Set before the abort, so that statusOf() already sees the lost port when the step's end
        // is told.
        m_portLost = true;
        m_runner->abort(kPortLostReason);
    });
    connect(m_records.get(), &provisioning::RecordKeeper::writeFailed, this, [this](const QString &error) {
        m_output.error(QStringLiteral("the provisioning record could not be written: %1").arg(error));
        if (m_step)
            m_step->writeFailed = true;
    });
    connect(m_records.get(), &provisioning::RecordKeeper::recorded, this, &Station::rowWritten);
    connect(m_runner.get(), &provisioning::SequenceRunner::finished, this,
            [this](const provisioning::SequenceResult &r) {
                if (m_stopped) {
                    // The callback is moved out and the member cleared before the call, so the
                    // callback may itself start a step or another stop.
                    const std::function<void()> stopped = std::move(m_stopped);
                    m_stopped = nullptr;
                    stopped();
                    return;
                }
                sequenceEnded(r);
            });
}

Station::~Station()
{
    // The runner goes before the sender it uses, both before the port.
    m_runner.reset();
    m_sender.reset();
}

void Station::recordToPool(provisioning::MacPoolClient *pool)
{
    // The pool before may be gone already (--pool replaces it).
    disconnect(m_poolAnswers);
    // A null pool ends the sending of rows; steps then finish as soon as their record row is
    // written.
    m_pool = pool;
    if (!m_pool)
        return;
    m_pool->keepUnsentRowsBeside(m_records->recordPath());
    m_poolAnswers = connect(m_pool, &provisioning::MacPoolClient::recorded, this, &Station::poolAnswered);
}

base::Result<void> Station::open(const QString &device, const console::LineSettings &line)
{
    return m_port.open(device, line);
}

void Station::start(provisioning::Sequence sequence, const StepJob &job, StepDone done)
{
    // The step before must have ended: this replaces m_step, and its callback would be lost.
    m_step = std::make_unique<RunningStep>();
    m_step->job = job;
    m_step->done = std::move(done);
    m_step->clock.start();
    // The row is begun before the port is looked at, so a step that fails on a closed port is
    // recorded too.
    if (job.action) {
        provisioning::RecordEntry entry =
            provisioning::StationEntry(m_info.port, m_info.device, m_info.boardType, job.action);
        entry.model = job.model;
        entry.imageFile = job.imageFile;
        entry.imageSize = job.imageSize;
        entry.macAddress = job.macAddress;
        m_step->end.entry = entry;
        m_step->recordId = m_records->begin(entry, job.image, provisioning::TakeImageCrc(job.imageCrc));
    }
    if (!m_port.isOpen()) {
        provisioning::SequenceResult result;
        result.outcome = provisioning::SequenceResult::Outcome::Failed;
        result.reason = kPortLostReason;
        // Queued, because the caller's callback must never run from within start().
        QMetaObject::invokeMethod(
            this, [this, result] { sequenceEnded(result); }, Qt::QueuedConnection);
        return;
    }
    // A runner that ends at once reports before start() returns; the step
    // still ends from the event loop.
    m_runner->start(std::move(sequence));
}

void Station::sequenceEnded(const provisioning::SequenceResult &result)
{
    // While m_stopped is set the runner belongs to the Ctrl-C line, so an end arriving now is not
    // taken as the step's.
    if (!m_step || m_stopped)
        return;
    RunningStep &step = *m_step;
    StepEnd &end = step.end;
    end.result = result;
    end.seconds = step.clock.elapsed() / 1000.0;
    end.outcome = step.job.outcome ? step.job.outcome(end.result) : provisioning::Outcome();
    // Success comes from the sequence's result alone; the job's own outcome function supplies the
    // words and check values but can't change it.
    end.outcome.ok = end.result.ok();
    // With no row there is no recorded signal to wait for, so the entry that tell() reads is
    // filled in here and the step finishes at once.
    if (!step.recordId) {
        end.entry.ok = end.result.ok();
        end.entry.reason = end.result.ok() ? QString() : provisioning::FailureText(end.result);
        finishStep();
        return;
    }
    // The outcome's own reason goes before the general failure text. The step then waits for the
    // recorded signal, which leads to rowWritten().
    const QString reason = end.outcome.reason.isEmpty() ? provisioning::FailureText(end.result) : end.outcome.reason;
    m_records->end(step.recordId, end.result.ok(), reason, end.outcome.verified, end.outcome.crc32);
}

void Station::rowWritten(int, const provisioning::RecordEntry &entry)
{
    if (!m_step || !m_step->recordId || m_step->end.recorded)
        return;
    m_step->end.entry = entry;
    m_step->end.recorded = !m_step->writeFailed;
    if (!m_pool) {
        finishStep();
        return;
    }
    m_pool->record(m_step->end.entry);
}

void Station::poolAnswered(const provisioning::PoolReply &answer)
{
    if (!m_step || !m_step->end.recorded || m_step->end.pooled)
        return;
    m_step->end.pooled = answer;
    // Not silent even when the row is safe in the outbox: the line's
    // database lacks it until the next flush.
    if (answer.outcome == provisioning::PoolOutcome::Queued)
        m_output.error(QStringLiteral("the line's database did not take the record row: %1").arg(answer.message));
    else if (!answer.ok())
        m_output.error(QStringLiteral("the record row was lost for the line's database: %1").arg(answer.message));
    finishStep();
}

void Station::finishStep()
{
    // Queued, so that the step's end never runs inside the runner's or the
    // record's own signal.
    std::unique_ptr<RunningStep> step = std::move(m_step);
    // m_step is already empty here, so a late signal finds no step. The callback is moved and the
    // end copied into the queued call, since the step is destroyed on return; if the station goes
    // first, Qt drops the call.
    tell(step->job, step->end);
    QMetaObject::invokeMethod(
        this,
        [done = std::move(step->done), end = step->end] {
            if (done)
                done(end);
        },
        Qt::QueuedConnection);
}

StepEnd Station::run(provisioning::Sequence sequence, const StepJob &job)
{
    StepEnd result;
    QEventLoop loop;
    // The lambda may hold references to locals, as loop.exec() keeps them alive until it has run.
    // start() never calls it directly, so quit() can't come before exec().
    start(std::move(sequence), job, [&](const StepEnd &end) {
        result = end;
        loop.quit();
    });
    loop.exec();
    return result;
}

void Station::tell(const StepJob &job, const StepEnd &end)
{
    if (m_output.json()) {
        provisioning::RecordEntry entry = end.entry;
        if (entry.action.isEmpty())
            entry.action = job.label; // a step without a record row
        m_output.jsonLine(StepJson(entry, resultWord(end.result), end.outcome.paneLine, end.seconds,
                                   {end.recorded, end.pooled}, m_output.portTag()));
        return;
    }
    // The outcome's line is preferred, then "done" or the failure reason. A "printenv" step
    // without a line that took 1.26 s reads "ok printenv: done (1.3 s)".
    QString text = end.outcome.paneLine;
    if (text.isEmpty())
        text = end.ok() ? QStringLiteral("done") : end.entry.reason;
    m_output.localLine(QStringLiteral("%1 %2: %3 (%4 s)")
                           .arg(end.ok() ? QStringLiteral("ok") : resultWord(end.result), job.label, text)
                           .arg(end.seconds, 0, 'f', 1));
}

void Station::interrupt(const QString &reason)
{
    // Set even when the runner is idle, and never cleared here: every later statusOf() then
    // answers kStepFailed.
    m_interrupted = true;
    if (m_runner->isRunning())
        m_runner->abort(reason);
}

void Station::stopBoardCommand()
{
    QEventLoop loop;
    // The callback may run before exec(), for instance on a closed port, and a quit() given to a
    // loop not yet running has no effect. Without the flag the wait would then never end.
    bool stopped = false;
    startStoppingBoardCommand([&] {
        stopped = true;
        loop.quit();
    });
    if (!stopped)
        loop.exec();
}

void Station::startStoppingBoardCommand(std::function<void()> done)
{
    // Bounded: the person and the next command find the board at its
    // prompt, or at least after its answer to the Ctrl-C.
    provisioning::Wait prompt;
    prompt.what = QStringLiteral("stopping the board's command");
    prompt.prompt = provisioning::Wait::PromptMeans::Success;
    prompt.timeLimit = std::chrono::milliseconds(3000);
    provisioning::Sequence sequence = provisioning::LineSequence(provisioning::SequenceRunner::kCtrlC);
    sequence.push_back(provisioning::Step::waitFor(std::move(prompt)));
    // Set before the runner starts, since a sequence that ends at once reports from within
    // start().
    m_stopped = std::move(done);
    // If nothing could be started no finished signal will come, so the callback is called here.
    if (!m_port.isOpen() || !m_runner->start(std::move(sequence))) {
        const std::function<void()> stopped = std::move(m_stopped);
        m_stopped = nullptr;
        stopped();
    }
}

int Station::statusOf(const StepEnd &end) const
{
    // The order decides: an interrupt outranks a lost port, and that outranks a failed step. A
    // send that timed out (ETIMEDOUT) does not count as unreachable; a failed step with it gives
    // kStepFailed.
    if (m_interrupted)
        return kStepFailed;
    if (m_portLost || (!end.result.sendFailure.ok() && end.result.sendFailure.error != ETIMEDOUT))
        return kUnreachable;
    if (!end.ok())
        return kStepFailed;
    return end.rowLost() ? kRowNotKept : kAllDone;
}

bool StepEnd::rowLost() const
{
    // An empty optional is no loss: the step keeps no row, or no pool was asked. A queued row is
    // not lost either.
    if (recorded && !*recorded)
        return true;
    return pooled && !pooled->ok() && pooled->outcome != provisioning::PoolOutcome::Queued;
}

QByteArray StepJson(const provisioning::RecordEntry &entry, const QString &result, const QString &summary,
                    double seconds, const RowKept &kept, const QString &port)
{
    // Absent values are written as null, so their keys stay in place; only "port" and "pooled" are
    // left out when they don't apply.
    QJsonObject object;
    if (!port.isEmpty())
        object.insert(QStringLiteral("port"), port);
    object.insert(QStringLiteral("action"), entry.action);
    object.insert(QStringLiteral("image"), entry.imageFile.isEmpty() ? QJsonValue() : QJsonValue(entry.imageFile));
    // -1 stands for no size and becomes null, while an empty image keeps its 0.
    object.insert(QStringLiteral("size"), entry.imageSize >= 0 ? QJsonValue(double(entry.imageSize)) : QJsonValue());
    object.insert(QStringLiteral("sha256"), entry.imageSha256.isEmpty() ? QJsonValue() : QJsonValue(entry.imageSha256));
    object.insert(QStringLiteral("mac"), entry.macAddress.isEmpty() ? QJsonValue() : QJsonValue(entry.macAddress));
    object.insert(QStringLiteral("result"), result);
    object.insert(QStringLiteral("reason"), entry.reason.isEmpty() ? QJsonValue() : QJsonValue(entry.reason));
    object.insert(QStringLiteral("summary"), summary);
    // Rounded to whole milliseconds: 1.23456 becomes 1235, then 1.235.
    object.insert(QStringLiteral("seconds"), double(qRound64(seconds * 1000)) / 1000.0);
    object.insert(QStringLiteral("verified"), entry.verified.isEmpty() ? QJsonValue() : QJsonValue(entry.verified));
    object.insert(QStringLiteral("crc32"), entry.imageCrc32.isEmpty() ? QJsonValue() : QJsonValue(entry.imageCrc32));
    object.insert(QStringLiteral("recorded"), kept.recorded ? QJsonValue(*kept.recorded) : QJsonValue());
    if (kept.pooled) {
        // Queued is looked at before ok(), so a row waiting in the outbox reads "queued" rather
        // than true or false.
        const bool queued = kept.pooled->outcome == provisioning::PoolOutcome::Queued;
        object.insert(QStringLiteral("pooled"),
                      queued ? QJsonValue(QStringLiteral("queued")) : QJsonValue(kept.pooled->ok()));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace cli
