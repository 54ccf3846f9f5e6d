#include "cli/Station.h"

#include "provisioning/ImageFlash.h"
#include "provisioning/MacPoolClient.h"
#include "provisioning/RecordFile.h"
#include "provisioning/RecordKeeper.h"
#include "provisioning/Sequences.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>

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

Station::Station(StationInfo info, Output &output, QObject *parent)
    : QObject(parent)
    , m_info(std::move(info))
    , m_output(output)
    , m_port([this](const char *data, qsizetype size) {
        m_output.boardBytes(data, size);
        if (m_runner)
            m_runner->feed(data, size);
    })
    , m_sender(std::make_unique<console::SerialLineSender>(m_port.serial()))
    , m_runner(std::make_unique<provisioning::SequenceRunner>(*m_sender))
    , m_records(std::make_unique<provisioning::RecordKeeper>(provisioning::DefaultRecordPath()))
{
    connect(&m_port, &BoardPort::lost, this, [this] {
        m_portLost = true;
        m_runner->abort(kPortLostReason);
    });
    connect(m_records.get(), &provisioning::RecordKeeper::writeFailed, this, [this](const QString &error) {
        m_output.error(QStringLiteral("the provisioning record could not be written: %1").arg(error));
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
    m_pool = pool;
    if (m_pool)
        m_pool->keepUnsentRowsBeside(m_records->recordPath());
}

long Station::open(const QString &device, const console::LineSettings &line)
{
    return m_port.open(device, line);
}

StepEnd Station::run(provisioning::Sequence sequence, const StepJob &job)
{
    StepEnd end;
    QElapsedTimer clock;
    clock.start();
    int recordId = 0;
    if (job.action) {
        provisioning::RecordEntry entry =
            provisioning::StationEntry(m_info.port, m_info.device, m_info.boardType, job.action);
        entry.model = job.model;
        entry.imageFile = job.imageFile;
        entry.imageSize = job.imageSize;
        entry.macAddress = job.macAddress;
        end.entry = entry;
        recordId = m_records->begin(entry, job.image, provisioning::TakeImageCrc(job.imageCrc));
    }

    QEventLoop loop;
    bool finished = false;
    const QMetaObject::Connection done = connect(m_runner.get(), &provisioning::SequenceRunner::finished, &loop,
                                                 [&](const provisioning::SequenceResult &result) {
                                                     end.result = result;
                                                     finished = true;
                                                     loop.quit();
                                                 });
    if (!m_port.isOpen()) {
        end.result.outcome = provisioning::SequenceResult::Outcome::Failed;
        end.result.reason = kPortLostReason;
    } else {
        m_runner->start(std::move(sequence));
        if (!finished)
            loop.exec();
    }
    disconnect(done);
    end.seconds = clock.elapsed() / 1000.0;
    end.outcome = job.outcome ? job.outcome(end.result) : provisioning::Outcome();
    end.outcome.ok = end.result.ok();

    if (recordId) {
        bool recorded = false;
        bool writeFailed = false;
        const QMetaObject::Connection failed = connect(m_records.get(), &provisioning::RecordKeeper::writeFailed, &loop,
                                                       [&writeFailed] { writeFailed = true; });
        const QMetaObject::Connection written = connect(m_records.get(), &provisioning::RecordKeeper::recorded, &loop,
                                                        [&](const provisioning::RecordEntry &entry) {
                                                            end.entry = entry;
                                                            recorded = true;
                                                            loop.quit();
                                                        });
        const QString reason =
            end.outcome.reason.isEmpty() ? provisioning::FailureText(end.result) : end.outcome.reason;
        m_records->end(recordId, end.result.ok(), reason, end.outcome.verified, end.outcome.crc32);
        if (!recorded)
            loop.exec();
        disconnect(written);
        disconnect(failed);
        end.recorded = !writeFailed;
        if (m_pool)
            end.pooled = sendToPool(end.entry);
    } else {
        end.entry.ok = end.result.ok();
        end.entry.reason = end.result.ok() ? QString() : provisioning::FailureText(end.result);
    }
    tell(job, end);
    return end;
}

provisioning::PoolReply Station::sendToPool(const provisioning::RecordEntry &entry)
{
    provisioning::PoolReply answer;
    QEventLoop loop;
    const QMetaObject::Connection done =
        connect(m_pool, &provisioning::MacPoolClient::recorded, &loop, [&](const provisioning::PoolReply &reply) {
            answer = reply;
            loop.quit();
        });
    m_pool->record(entry);
    loop.exec();
    disconnect(done);
    // Not silent even when the row is safe in the outbox: the line's
    // database lacks it until the next flush.
    if (answer.outcome == provisioning::PoolOutcome::Queued)
        m_output.error(QStringLiteral("the line's database did not take the record row: %1").arg(answer.message));
    else if (!answer.ok())
        m_output.error(QStringLiteral("the record row was lost for the line's database: %1").arg(answer.message));
    return answer;
}

void Station::tell(const StepJob &job, const StepEnd &end)
{
    if (m_output.json()) {
        provisioning::RecordEntry entry = end.entry;
        if (entry.action.isEmpty())
            entry.action = job.label; // a step without a record row
        m_output.jsonLine(
            StepJson(entry, resultWord(end.result), end.outcome.paneLine, end.seconds, {end.recorded, end.pooled}));
        return;
    }
    QString text = end.outcome.paneLine;
    if (text.isEmpty())
        text = end.ok() ? QStringLiteral("done") : end.entry.reason;
    m_output.localLine(QStringLiteral("%1 %2: %3 (%4 s)")
                           .arg(end.ok() ? QStringLiteral("ok") : resultWord(end.result), job.label, text)
                           .arg(end.seconds, 0, 'f', 1));
}

void Station::interrupt(const QString &reason)
{
    m_interrupted = true;
    if (m_runner->isRunning())
        m_runner->abort(reason);
}

void Station::stopBoardCommand()
{
    if (!m_port.isOpen())
        return;
    QEventLoop loop;
    const QMetaObject::Connection done =
        connect(m_runner.get(), &provisioning::SequenceRunner::finished, &loop, [&] { loop.quit(); });
    // Bounded: the person and the next command find the board at its
    // prompt, or at least after its answer to the Ctrl-C.
    provisioning::Wait prompt;
    prompt.what = QStringLiteral("stopping the board's command");
    prompt.prompt = provisioning::Wait::PromptMeans::Success;
    prompt.timeLimit = std::chrono::milliseconds(3000);
    provisioning::Sequence sequence = provisioning::LineSequence(provisioning::SequenceRunner::kCtrlC);
    sequence.push_back(provisioning::Step::waitFor(std::move(prompt)));
    if (m_runner->start(std::move(sequence)))
        loop.exec();
    disconnect(done);
}

bool StepEnd::rowLost() const
{
    if (recorded && !*recorded)
        return true;
    return pooled && !pooled->ok() && pooled->outcome != provisioning::PoolOutcome::Queued;
}

QByteArray StepJson(const provisioning::RecordEntry &entry, const QString &result, const QString &summary,
                    double seconds, const RowKept &kept)
{
    QJsonObject object;
    object.insert(QStringLiteral("action"), entry.action);
    object.insert(QStringLiteral("image"), entry.imageFile.isEmpty() ? QJsonValue() : QJsonValue(entry.imageFile));
    object.insert(QStringLiteral("size"), entry.imageSize >= 0 ? QJsonValue(double(entry.imageSize)) : QJsonValue());
    object.insert(QStringLiteral("sha256"), entry.imageSha256.isEmpty() ? QJsonValue() : QJsonValue(entry.imageSha256));
    object.insert(QStringLiteral("mac"), entry.macAddress.isEmpty() ? QJsonValue() : QJsonValue(entry.macAddress));
    object.insert(QStringLiteral("result"), result);
    object.insert(QStringLiteral("reason"), entry.reason.isEmpty() ? QJsonValue() : QJsonValue(entry.reason));
    object.insert(QStringLiteral("summary"), summary);
    object.insert(QStringLiteral("seconds"), double(qRound64(seconds * 1000)) / 1000.0);
    object.insert(QStringLiteral("verified"), entry.verified.isEmpty() ? QJsonValue() : QJsonValue(entry.verified));
    object.insert(QStringLiteral("crc32"), entry.imageCrc32.isEmpty() ? QJsonValue() : QJsonValue(entry.imageCrc32));
    object.insert(QStringLiteral("recorded"), kept.recorded ? QJsonValue(*kept.recorded) : QJsonValue());
    if (kept.pooled) {
        const bool queued = kept.pooled->outcome == provisioning::PoolOutcome::Queued;
        object.insert(QStringLiteral("pooled"),
                      queued ? QJsonValue(QStringLiteral("queued")) : QJsonValue(kept.pooled->ok()));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace cli
