/*
 * Runs jobs on one station, passes the board's output on, and reports how each job ended.
 * startStep() stores the caller's callback and starts the job; the station's kept signal then
 * leads to stepKept(), which tells the end and queues the callback. One callback is stored at a
 * time, so the next step may start only after the last one's end. The Ctrl-C line after an
 * interrupt uses the same path, but m_stopped marks it, and its end goes untold. StepJson() and
 * TellRefusal() give refused steps the same JSON shape as finished ones.
 */
#include "cli/BoardSteps.h"

#include "cli/ExitStatus.h"
#include "provisioning/Sequences.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>

namespace cli {

namespace {

constexpr qint64 kReadChunk = 4096;

// There is no default case, so that a compiler can warn when an outcome is added; the empty string
// at the end serves only a value outside the enum.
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

BoardSteps::BoardSteps(QString boardType, Output &output, QObject *parent)
    : QObject(parent), m_output(output), m_boardType(std::move(boardType))
{
    connect(&m_station, &station::Station::boardOutputArrived, this, &BoardSteps::passOnBoardOutput);
    connect(&m_station, &station::Station::portLost, this, [this] {
        passOnBoardOutput(); // what came before the loss first
        // Set before abort(), so that whatever the abort sets off already finds it. statusOf()
        // then gives kUnreachable for the aborted step instead of a plain failure.
        m_portLost = true;
        m_station.abort(station::kPortLostReason);
    });
    connect(&m_station, &station::Station::recordFailed, this, [this](const QString &error) {
        m_output.error(QStringLiteral("the provisioning record could not be written: %1").arg(error));
    });
    connect(&m_station, &station::Station::kept, this, &BoardSteps::stepKept);
}

BoardSteps::~BoardSteps() = default;

void BoardSteps::passOnBoardOutput()
{
    // Reads until a block comes back short: less than a full block means nothing more is waiting.
    // An exact multiple of the block size costs one more read, which returns 0.
    char buffer[kReadChunk];
    for (;;) {
        const qint64 read = m_station.readBoardOutput(buffer, kReadChunk);
        if (read <= 0)
            return;
        m_output.boardBytes(buffer, read);
        if (read < kReadChunk)
            return;
    }
}

void BoardSteps::startStep(station::Job job, StepDone done)
{
    // Stored before the start, so that even a step that ends inside start() finds its callback in
    // stepKept().
    m_done = std::move(done);
    m_station.start(std::move(job), m_boardType);
}

station::JobEnd BoardSteps::runToEnd(station::Job job)
{
    station::JobEnd result;
    QEventLoop loop;
    // Quitting from the callback works because stepKept() queues it: it can't run before exec()
    // has begun. It writes to locals by reference, and they live until exec() returns.
    startStep(std::move(job), [&](const station::JobEnd &end) {
        result = end;
        loop.quit();
    });
    loop.exec();
    return result;
}

void BoardSteps::stepKept(const station::JobEnd &end)
{
    // This is the end of the Ctrl-C line, not of a step. The callback is moved out and m_stopped
    // cleared before the call, so that a step started from within it is not mistaken for another
    // Ctrl-C line. It is called directly, not queued as a step's callback is.
    if (m_stopped) {
        const std::function<void()> stopped = std::move(m_stopped);
        m_stopped = nullptr;
        stopped();
        return;
    }
    // Not silent even when the row is safe in the outbox: the line's
    // database lacks it until the next flush.
    if (end.pooled && end.pooled->outcome == provisioning::PoolOutcome::Queued)
        m_output.error(QStringLiteral("the line's database did not take the record row: %1").arg(end.pooled->message));
    else if (end.pooled && !end.pooled->ok())
        m_output.error(QStringLiteral("the record row was lost for the line's database: %1").arg(end.pooled->message));
    // Told before the callback is queued, so a step's closing line comes out before the next step
    // can start.
    tellEnd(end);
    // Queued, so that the step's end never runs inside the record's or the
    // pool's own signal.
    QMetaObject::invokeMethod(
        this,
        [done = std::move(m_done), end] {
            // An empty callback is allowed; the end is then told and nothing else happens.
            if (done)
                done(end);
        },
        Qt::QueuedConnection);
    // A moved-from std::function has no defined content, so it is emptied explicitly.
    m_done = nullptr;
}

void BoardSteps::tellEnd(const station::JobEnd &end)
{
    if (m_output.json()) {
        provisioning::RecordEntry entry = end.entry;
        // Works on a copy of the entry, so the label can fill the empty action without changing
        // the end that the callback receives.
        if (entry.action.isEmpty())
            entry.action = end.label; // a step without a record row
        m_output.jsonLine(StepJson(entry, resultWord(end.result), end.outcome.paneLine, end.seconds,
                                   {end.recorded, end.pooled}, m_output.portTag()));
        return;
    }
    // The pane line is preferred. Without one, a good step says "done" and a bad one gives its
    // reason: a step labelled "erase" that ends well after 12.34 seconds reads "ok erase: done
    // (12.3 s)".
    QString text = end.outcome.paneLine;
    if (text.isEmpty())
        text = end.ok() ? QStringLiteral("done") : end.entry.reason;
    m_output.localLine(QStringLiteral("%1 %2: %3 (%4 s)")
                           .arg(end.ok() ? QStringLiteral("ok") : resultWord(end.result), end.label, text)
                           .arg(end.seconds, 0, 'f', 1));
}

void BoardSteps::interrupt(const QString &reason)
{
    // Never cleared again: every later statusOf() gives kStepFailed, and the callers see that they
    // still have to stop the board's command.
    m_interrupted = true;
    m_station.abort(reason);
}

void BoardSteps::stopBoardCommand()
{
    // stepKept() calls the callback directly, so it may run before startStoppingBoardCommand() has
    // returned. A quit() at that point would be lost and exec() would wait forever; `stopped`
    // catches that case.
    QEventLoop loop;
    bool stopped = false;
    startStoppingBoardCommand([&] {
        stopped = true;
        loop.quit();
    });
    if (!stopped)
        loop.exec();
}

void BoardSteps::startStoppingBoardCommand(std::function<void()> done)
{
    // Bounded: the person and the next command find the board at its
    // prompt, or at least after its answer to the Ctrl-C.
    provisioning::Wait prompt;
    // Here the prompt is the goal, so seeing it counts as success. After 3000 ms the wait ends
    // without it.
    prompt.what = QStringLiteral("stopping the board's command");
    prompt.prompt = provisioning::Wait::PromptMeans::Success;
    prompt.timeLimit = std::chrono::milliseconds(3000);
    // The wait is added behind the line's own sequence, so the Ctrl-C goes out first. The
    // interrupted step must have ended by then: while m_stopped is set, stepKept() takes any end
    // for that of this line.
    station::Job job = station::LineJob(provisioning::SequenceRunner::kCtrlC);
    job.sequence.push_back(provisioning::Step::waitFor(std::move(prompt)));
    // It keeps no row; its end is not told.
    m_stopped = std::move(done);
    m_station.start(std::move(job), m_boardType);
}

int BoardSteps::statusOf(const station::JobEnd &end) const
{
    // The order decides. An interrupt outranks a lost port, and a lost port outranks a failed
    // step. A lost row counts only when the step itself went well.
    if (m_interrupted)
        return kStepFailed;
    if (m_portLost || end.portFailed())
        return kUnreachable;
    if (!end.ok())
        return kStepFailed;
    return end.rowLost() ? kRowNotKept : kAllDone;
}

QByteArray StepJson(const provisioning::RecordEntry &entry, const QString &result, const QString &summary,
                    double seconds, const RowKept &kept, const QString &port)
{
    // Missing values are written as null and not left out, so a reader finds the same keys for
    // each step. Only "port" and "pooled" may be absent: the one without a port name, the other
    // without a pool's reply.
    QJsonObject object;
    if (!port.isEmpty())
        object.insert(QStringLiteral("port"), port);
    object.insert(QStringLiteral("action"), entry.action);
    object.insert(QStringLiteral("image"), entry.imageFile.isEmpty() ? QJsonValue() : QJsonValue(entry.imageFile));
    // Negative means no size; 0 is a real size and is written as a number.
    object.insert(QStringLiteral("size"), entry.imageSize >= 0 ? QJsonValue(double(entry.imageSize)) : QJsonValue());
    object.insert(QStringLiteral("sha256"), entry.imageSha256.isEmpty() ? QJsonValue() : QJsonValue(entry.imageSha256));
    object.insert(QStringLiteral("mac"), entry.macAddress.isEmpty() ? QJsonValue() : QJsonValue(entry.macAddress));
    object.insert(QStringLiteral("result"), result);
    object.insert(QStringLiteral("reason"), entry.reason.isEmpty() ? QJsonValue() : QJsonValue(entry.reason));
    object.insert(QStringLiteral("summary"), summary);
    // Rounded to whole milliseconds: 1.23456 becomes 1234.56, then 1235, and is written as 1.235.
    object.insert(QStringLiteral("seconds"), double(qRound64(seconds * 1000)) / 1000.0);
    object.insert(QStringLiteral("verified"), entry.verified.isEmpty() ? QJsonValue() : QJsonValue(entry.verified));
    object.insert(QStringLiteral("crc32"), entry.imageCrc32.isEmpty() ? QJsonValue() : QJsonValue(entry.imageCrc32));
    object.insert(QStringLiteral("recorded"), kept.recorded ? QJsonValue(*kept.recorded) : QJsonValue());
    if (kept.pooled) {
        // The value changes its type: the string "queued" for a row that waits in the outbox, else
        // true or false.
        const bool queued = kept.pooled->outcome == provisioning::PoolOutcome::Queued;
        object.insert(QStringLiteral("pooled"),
                      queued ? QJsonValue(QStringLiteral("queued")) : QJsonValue(kept.pooled->ok()));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void TellRefusal(Output &output, const QString &label, const QString &image, const QString &reason)
{
    // With JSON the refusal is told twice, as an object with the result "refused" and as an error
    // line. No row exists for it, so "recorded" is null and "pooled" is absent.
    if (output.json()) {
        provisioning::RecordEntry entry;
        entry.action = label;
        entry.imageFile = image;
        entry.reason = reason;
        output.jsonLine(StepJson(entry, QStringLiteral("refused"), QString(), 0, {}, output.portTag()));
    }
    output.error(QStringLiteral("%1: refused, nothing was sent: %2").arg(label, reason));
}

} // namespace cli
