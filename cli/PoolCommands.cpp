/*
 * Runs the three pool commands and turns their outcome into text, a JSON object and an exit
 * status. Each command reads the settings, lets the command line override the database, and stops
 * with a usage error if none is set. Init and status then ask the pool server, while flush sends
 * it the rows waiting in the local outbox. The JSON object is filled step by step, so a failure
 * still reports what was known by then. PoolExitStatus() maps the server's answers to exit
 * statuses.
 */
#include "cli/PoolCommands.h"

#include "cli/ExitStatus.h"
#include "platform/ResultText.h"
#include "provisioning/MacAddress.h"
#include "provisioning/MacPool.h"
#include "provisioning/PoolCommand.h"
#include "provisioning/RecordFile.h"
#include "provisioning/RecordOutbox.h"
#include "settings/Settings.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace cli {

namespace {

provisioning::PoolSettings poolSettingsFor(const CliOptions &options, const QString &name)
{
    // The ini path has to be built before the settings are read; noDatabase() quotes it too.
    settings::BuildIniPath();
    provisioning::PoolSettings pool = provisioning::ReadPoolSettings();
    pool.name = name;
    // Tests whether the option was given, not whether it has text: an empty value also replaces
    // the setting and then counts as no database.
    if (options.database)
        pool.database = *options.database;
    return pool;
}

QString noDatabase()
{
    return QStringLiteral("no pool database: give --database CONNINFO, or set %1= in section [%2] of %3.")
        .arg(QLatin1String(settings::kPoolDatabaseKey.name), QLatin1String(settings::kPoolDatabaseKey.section),
             g_szIniPath);
}

// A pool command's answer with --json: one object, failures included.
void tellPoolJson(Output &output, QJsonObject object, const provisioning::PoolReply &reply)
{
    object.insert(QStringLiteral("result"), reply.ok() ? QStringLiteral("ok") : QStringLiteral("failed"));
    // The reason is null on success, so the key is present either way.
    object.insert(QStringLiteral("reason"), reply.ok() ? QJsonValue() : QJsonValue(reply.message));
    output.jsonLine(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Rows and unreadable lines that wait; 0 when the outbox can't be read.
qsizetype waitingLines(const base::Result<provisioning::RecordOutbox::Contents> &waiting)
{
    // With 3 readable rows and 1 unreadable line this gives 4. Callers that must tell an empty
    // outbox from an unreadable one have to test the result itself, as outboxLine() does.
    return waiting ? qsizetype(waiting.value().rows.size()) + waiting.value().unreadable : 0;
}

// Rows waiting in the outbox beside the record, for pool status.
QString outboxLine(const provisioning::RecordOutbox &outbox,
                   const base::Result<provisioning::RecordOutbox::Contents> &waiting)
{
    if (!waiting)
        return QStringLiteral("the outbox can't be read: %1").arg(platform::ReasonText(waiting));
    return QStringLiteral("%1 record row(s) wait in the outbox %2").arg(waitingLines(waiting)).arg(outbox.path());
}

} // namespace

int PoolExitStatus(const provisioning::PoolReply &reply)
{
    switch (reply.outcome) {
    case provisioning::PoolOutcome::Done:
        return kAllDone;
    case provisioning::PoolOutcome::BadSettings:
        return kBadUsage;
    case provisioning::PoolOutcome::Unreachable:
        return kUnreachable;
    // Any other failure ends here, including the ServerError that RunPoolFlush() sets for lines
    // left in the outbox.
    default:
        return kStepFailed;
    }
}

int RunPoolInit(const CliOptions &options, Output &output)
{
    // Arguments are the pool's name, then its first and last address. at() does not tolerate a
    // missing one, so the caller must have checked their number.
    const provisioning::PoolSettings pool = poolSettingsFor(options, options.arguments.at(0));
    QJsonObject object;
    object.insert(QStringLiteral("pool"), pool.name);
    // Settled before the server is contacted, so the object holds just the pool's name and the
    // failure.
    if (pool.database.isEmpty()) {
        tellPoolJson(output, object, {provisioning::PoolOutcome::BadSettings, {}, noDatabase()});
        output.error(noDatabase());
        return kBadUsage;
    }
    const provisioning::PoolCreation creation =
        provisioning::CreatePool(pool, options.arguments.at(1), options.arguments.at(2));
    object.insert(QStringLiteral("first"), options.arguments.at(1));
    object.insert(QStringLiteral("last"), options.arguments.at(2));
    object.insert(QStringLiteral("summary"), creation.told);
    tellPoolJson(output, object, creation.reply);
    if (!creation.reply.ok()) {
        output.error(creation.reply.message);
        return PoolExitStatus(creation.reply);
    }
    if (!output.json())
        std::printf("%s\n", qPrintable(creation.told));
    return kAllDone;
}

int RunPoolStatus(const CliOptions &options, Output &output)
{
    const provisioning::PoolSettings pool = poolSettingsFor(options, options.arguments.at(0));
    const provisioning::RecordOutbox outbox(provisioning::DefaultRecordPath());
    // Read before the database is checked, so that the failure objects below carry the count as
    // well.
    const base::Result<provisioning::RecordOutbox::Contents> waiting = outbox.read();
    QJsonObject object;
    object.insert(QStringLiteral("pool"), pool.name);
    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53.
    object.insert(QStringLiteral("outbox"), double(waitingLines(waiting)));
    if (pool.database.isEmpty()) {
        tellPoolJson(output, object, {provisioning::PoolOutcome::BadSettings, {}, noDatabase()});
        output.error(noDatabase());
        return kBadUsage;
    }
    provisioning::MacPool macPool(pool);
    const provisioning::PoolStatus status = macPool.status();
    if (!status.reply.ok()) {
        tellPoolJson(output, object, status.reply);
        output.error(status.reply.message);
        // What waits locally is known without the server.
        output.error(outboxLine(outbox, waiting));
        return PoolExitStatus(status.reply);
    }
    // A next address beyond the last means the pool is used up. For a range of 10 to 12, next 12
    // is still an address to give, while 13 leaves this text empty: null in JSON, "none (used up)"
    // in the printed line.
    const QString next = status.next > status.last ? QString() : provisioning::MacFromNumber(status.next);
    if (options.json) {
        object.insert(QStringLiteral("first"), provisioning::MacFromNumber(status.first));
        object.insert(QStringLiteral("last"), provisioning::MacFromNumber(status.last));
        object.insert(QStringLiteral("next"), next.isEmpty() ? QJsonValue() : QJsonValue(next));
        object.insert(QStringLiteral("remaining"), double(status.remaining()));
        tellPoolJson(output, object, status.reply);
        return kAllDone;
    }
    // The temporary strings behind qPrintable() live until the end of this full statement, so they
    // have to stay inside the call.
    std::printf("pool \"%s\" at %s: %s to %s, next %s, %llu left; %s\n", qPrintable(pool.name),
                qPrintable(macPool.server()), qPrintable(provisioning::MacFromNumber(status.first)),
                qPrintable(provisioning::MacFromNumber(status.last)),
                next.isEmpty() ? "none (used up)" : qPrintable(next),
                static_cast<unsigned long long>(status.remaining()), qPrintable(outboxLine(outbox, waiting)));
    return kAllDone;
}

int RunPoolFlush(const CliOptions &options, Output &output)
{
    settings::BuildIniPath();
    // Unlike poolSettingsFor(), this leaves the pool's name as the settings have it, since flush
    // takes no name from the command line.
    provisioning::PoolSettings pool = provisioning::ReadPoolSettings();
    if (options.database)
        pool.database = *options.database;
    const provisioning::RecordOutbox outbox(provisioning::DefaultRecordPath());
    QJsonObject object;
    object.insert(QStringLiteral("outbox"), outbox.path());
    if (pool.database.isEmpty()) {
        tellPoolJson(output, object, {provisioning::PoolOutcome::BadSettings, {}, noDatabase()});
        output.error(noDatabase());
        return kBadUsage;
    }
    // Each row goes to the pool it was made for; the name here is unused.
    provisioning::MacPool macPool(pool);
    // The outbox hands its rows to this callback, which records them through the one MacPool; its
    // reply tells the outbox how each row fared.
    const provisioning::RecordOutbox::Flush flushed =
        outbox.flush([&macPool](const provisioning::PoolRecordRow &row) { return macPool.record(row); });
    // A failure reported by the pool comes first. Only when there is none, yet the flush did not
    // end well, is the reply replaced.
    provisioning::PoolReply reply = flushed.failure;
    if (reply.ok() && !flushed.ok()) {
        reply.outcome = provisioning::PoolOutcome::ServerError;
        // Two cases remain: the outbox was updated but still holds lines that are no rows, or
        // updating it failed. With 2 such lines left, the message starts with "2 line(s)" and the
        // exit status is 1.
        reply.message = flushed.outboxChanged
            ? QStringLiteral("%1 line(s) of the outbox are no record row; they were kept.").arg(flushed.left)
            : platform::ReasonText(flushed.outboxChanged);
    }
    object.insert(QStringLiteral("sent"), flushed.sent);
    object.insert(QStringLiteral("left"), flushed.left);
    const QString told = provisioning::DescribeFlush(flushed, outbox.path());
    object.insert(QStringLiteral("summary"), told);
    tellPoolJson(output, object, reply);
    // The summary is printed in text mode even after a failure, because some rows may have been
    // sent. With --json it is already in the object, and it is repeated as an error only on
    // failure.
    if (!output.json())
        std::printf("%s\n", qPrintable(told));
    else if (!reply.ok())
        output.error(told);
    return PoolExitStatus(reply);
}

} // namespace cli
