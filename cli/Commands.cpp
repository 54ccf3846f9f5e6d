#include "cli/Commands.h"

#include "cli/Bench.h"
#include "cli/BoardSteps.h"
#include "cli/Boards.h"
#include "cli/CliHelp.h"
#include "cli/ConsolePassThrough.h"
#include "cli/ExitStatus.h"
#include "cli/FlashSteps.h"
#include "cli/InterruptWatch.h"
#include "platform/ResultText.h"
#include "provisioning/BoardTypes.h"
#include "provisioning/ImageServer.h"
#include "provisioning/MacAddress.h"
#include "provisioning/MacHandout.h"
#include "provisioning/MacPoolClient.h"
#include "provisioning/PoolCommand.h"
#include "provisioning/RecordFile.h"
#include "provisioning/RecordOutbox.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <functional>
#include <memory>

namespace cli {

namespace {

// Maps a pool outcome to the exit status. Outcomes not named here, ServerError among them, count
// as a failed step; runPoolFlush relies on that.
int poolStatus(const provisioning::PoolReply &reply)
{
    switch (reply.outcome) {
    case provisioning::PoolOutcome::Done:
        return kAllDone;
    case provisioning::PoolOutcome::BadSettings:
        return kBadUsage;
    case provisioning::PoolOutcome::Unreachable:
        return kUnreachable;
    default:
        return kStepFailed;
    }
}

// What every board command on one port shares: the bench, the board's
// steps on its station, Ctrl-C, and the pool that also keeps the record
// rows.
class BoardCommand
{
public:
    BoardCommand(const CliOptions &options, Output &output) : m_output(output), m_bench(benchOf(options))
    {
        if (m_bench)
            m_steps = std::make_unique<BoardSteps>(provisioning::BoardTypeName(bench().boardIndex), output);
    }

    // Only when badUsage() found nothing.
    const Bench &bench() const { return m_bench.value(); }
    BoardSteps &steps() { return *m_steps; }
    station::Station &station() { return m_steps->station(); }

    // kBadUsage, told, when the settings or the options leave no bench.
    std::optional<int> badUsage() const
    {
        if (m_bench)
            return std::nullopt;
        m_output.error(platform::ReasonText(m_bench));
        return kBadUsage;
    }

    // Opens the board's port; an exit status when that fails.
    std::optional<int> openPort()
    {
        if (const std::optional<int> status = badUsage())
            return status;
        if (const base::Result<void> opened = station().open(bench().port, bench().device, bench().line); !opened) {
            m_output.error(PortOpenFailure(bench(), opened.systemError(), platform::ReasonText(opened)));
            return kUnreachable;
        }
        QObject::connect(&m_interrupts, &InterruptWatch::interrupted, m_steps.get(), &BoardSteps::interrupt);
        const provisioning::PoolSettings pool = provisioning::ReadPoolSettings();
        if (!pool.database.isEmpty()) {
            m_pool = std::make_unique<provisioning::MacPoolClient>(pool);
            station().recordToPool(m_pool.get());
        }
        return std::nullopt;
    }

    // The exit status of a step's end; after Ctrl-C the board's command is stopped too.
    int statusAfter(const station::JobEnd &end)
    {
        if (m_steps->wasInterrupted())
            m_steps->stopBoardCommand();
        return m_steps->statusOf(end);
    }

    // The pool named by --pool, or [Pool] Name.
    std::unique_ptr<provisioning::MacPoolClient> &poolFor(const std::optional<QString> &name)
    {
        if (name) {
            provisioning::PoolSettings pool = provisioning::ReadPoolSettings();
            pool.name = *name;
            m_pool = std::make_unique<provisioning::MacPoolClient>(pool);
            station().recordToPool(m_pool.get());
        }
        return m_pool;
    }

private:
    static base::Result<Bench> benchOf(const CliOptions &options)
    {
        settings::BuildIniPath();
        return BenchFor(options, options.ports.value(0));
    }

    Output &m_output;
    base::Result<Bench> m_bench;
    std::unique_ptr<BoardSteps> m_steps;
    InterruptWatch m_interrupts;
    std::unique_ptr<provisioning::MacPoolClient> m_pool;
};

// Waits for the pool's answer to a request `ask` makes, told by `answered`.
template <typename Signal>
provisioning::PoolReply waitForPool(provisioning::MacPoolClient &pool, Signal answered,
                                    const std::function<void()> &ask)
{
    provisioning::PoolReply reply;
    QEventLoop loop;
    QObject::connect(&pool, answered, &loop, [&](const provisioning::PoolReply &answer) {
        reply = answer;
        loop.quit();
    });
    ask();
    loop.exec();
    return reply;
}

int runFlash(const CliOptions &options, Output &output)
{
    BoardCommand command(options, output);
    if (const std::optional<int> status = command.badUsage())
        return *status;

    // The built-in server (the shared service, or one of this program's own)
    // hands out exactly the images of this command to this board, from the
    // files their checks opened.
    ImageFetch fetch;
    if (!options.noTftp) {
        const provisioning::ImageServerSettings serverSettings = ServerSettingsFor(options);
        if (const base::Result<void> usable = provisioning::CheckImageServerSettings(serverSettings); !usable) {
            output.error(platform::ReasonText(usable));
            return kBadUsage;
        }
        fetch.refusal =
            platform::ReasonText(command.station().startImageServer(serverSettings, StationName(command.bench().port)));
        QObject::connect(&command.station(), &station::Station::transferEnded, &command.steps(),
                         [&output](const tftp::TransferReport &report) {
                             output.localLine(provisioning::DescribeTransfer(report));
                         });
    }
    provisioning::ImageServer *server = command.station().imageServer();
    fetch.servedHere = server != nullptr;
    fetch.tftpWindow = command.station().boardTftpWindow();

    BoardPlace place{command.bench(), BoardAddress(options, command.bench().port), 0};
    place.serverIp = ServerAddress(options, place.boardIp);
    // Every image is checked before the first line goes out.
    const std::optional<std::vector<provisioning::ImageFlash>> flashes = CheckedFlashes(options, output, place, fetch);
    if (!flashes)
        return kStepFailed;
    if (server && !flashes->empty()) {
        if (const base::Result<void> served = server->serveImages(place.boardIp, ServedImages(*flashes)); !served) {
            const provisioning::ImageFlash &first = flashes->front();
            TellRefusal(output, QString::fromLatin1(first.action), QString::fromUtf8(first.check.fileName),
                        platform::ReasonText(served));
            return kStepFailed;
        }
    }
    if (const std::optional<int> status = command.openPort())
        return *status;

    bool noCrc32Told = false;
    int finalStatus = kAllDone;
    for (const provisioning::ImageFlash &flash : *flashes) {
        const station::JobEnd end = command.steps().runToEnd(station::FlashJob(flash));
        if (!noCrc32Told && provisioning::BoardLacksCrc32(end.result)) {
            noCrc32Told = true;
            output.localLine(provisioning::NoCrc32Notice());
        }
        // A row that was not kept does not stop the board's work.
        const int status = command.statusAfter(end);
        if (status == kRowNotKept)
            finalStatus = kRowNotKept;
        else if (status != kAllDone)
            return status;
    }
    return finalStatus;
}

// A command of one step.
int runOneStep(const CliOptions &options, Output &output, const std::function<station::Job(const Bench &)> &plan)
{
    BoardCommand command(options, output);
    if (const std::optional<int> status = command.openPort())
        return *status;
    return command.statusAfter(command.steps().runToEnd(plan(command.bench())));
}

int runMac(const CliOptions &options, Output &output)
{
    BoardCommand command(options, output);
    if (const std::optional<int> status = command.openPort())
        return *status;
    std::unique_ptr<provisioning::MacPoolClient> &pool = command.poolFor(options.pool);
    const QString label = QString::fromLatin1(provisioning::action::kNewMac);
    if (options.pool && !pool) {
        TellRefusal(output, label, QString(),
                    QStringLiteral("--pool needs the line's database: set %1= in section [%2] of %3.")
                        .arg(QLatin1String(settings::kPoolDatabaseKey.name),
                             QLatin1String(settings::kPoolDatabaseKey.section), g_szIniPath));
        return kBadUsage;
    }

    if (pool) {
        provisioning::MacPoolClient &client = *pool;
        const provisioning::PoolReply taken =
            waitForPool(client, &provisioning::MacPoolClient::taken, [&client] { client.take(); });
        if (!taken.ok()) {
            // Never a local counter instead: it would hand out the pool's addresses twice.
            TellRefusal(output, label, QString(), QStringLiteral("No MAC address was given: %1").arg(taken.message));
            return poolStatus(taken);
        }
        const QString address = taken.address;
        const station::JobEnd end =
            command.steps().runToEnd(station::NewMacJob(address, UnsetsTftpWindow(options), [&client, address] {
                const provisioning::PoolReply back = waitForPool(client, &provisioning::MacPoolClient::givenBack,
                                                                 [&client, address] { client.giveBack(address); });
                return provisioning::MacGiveBackText(address, back);
            }));
        return command.statusAfter(end);
    }

    // Spent before it goes out, under the settings file's lock.
    const provisioning::MacCounter counter(g_szIniPath);
    const provisioning::MacTake take = counter.take(settings::Read(settings::kMacKey), false);
    if (take.status != provisioning::MacTake::Status::Taken) {
        TellRefusal(output, label, QString(), provisioning::MacTakeFailure(take, g_szIniPath));
        return take.status == provisioning::MacTake::Status::NotAnAddress ? kBadUsage : kStepFailed;
    }
    const station::JobEnd end =
        command.steps().runToEnd(station::NewMacJob(take.address, UnsetsTftpWindow(options), [&counter, &take] {
            return provisioning::MacGiveBackText(take.address, counter.giveBack(take.address, take.next), g_szIniPath);
        }));
    return command.statusAfter(end);
}

int runConsole(const CliOptions &options, Output &output)
{
    settings::BuildIniPath();
    const base::Result<Bench> found = BenchFor(options, options.ports.value(0));
    if (!found) {
        output.error(platform::ReasonText(found));
        return kBadUsage;
    }
    const Bench &bench = found.value();
    // The station's port alone: no step runs. Nothing watches for Ctrl-C,
    // which is a key for the board here, nor for SIGTERM, which ends it.
    BoardSteps board(provisioning::BoardTypeName(bench.boardIndex), output);
    if (const base::Result<void> opened = board.station().open(bench.port, bench.device, bench.line); !opened) {
        output.error(PortOpenFailure(bench, opened.systemError(), platform::ReasonText(opened)));
        return kUnreachable;
    }
    std::fprintf(stderr, "velmora-cli: %s (%s) at %d baud; Ctrl-] leaves\r\n", qPrintable(bench.port),
                 qPrintable(bench.device), bench.line.baudRate);
    int status = kAllDone;
    QEventLoop loop;
    ConsolePassThrough passThrough(board.station().port());
    QObject::connect(&passThrough, &ConsolePassThrough::left, &loop, &QEventLoop::quit);
    QObject::connect(&passThrough, &ConsolePassThrough::writeFailed, &loop, [&](const QString &reason) {
        output.error(QStringLiteral("can't write to %1: %2").arg(bench.port, reason));
        status = kUnreachable;
        loop.quit();
    });
    QObject::connect(&board.station(), &station::Station::portLost, &loop, [&] {
        status = kUnreachable;
        loop.quit();
    });
    passThrough.start();
    loop.exec();
    return status;
}

// Settings for a pool command: the name comes from the command line, the database from --database
// when given, else from the settings. It also sets up the settings path that noDatabase() prints,
// so it must be called first.
provisioning::PoolSettings poolSettingsFor(const CliOptions &options, const QString &name)
{
    settings::BuildIniPath();
    provisioning::PoolSettings pool = provisioning::ReadPoolSettings();
    pool.name = name;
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
    // object is a copy, so callers can go on using theirs. A success gives "result":"ok" with
    // "reason":null; a failure gives "failed" and the message. Both keys are present either way,
    // so a script can read them without a test.
    object.insert(QStringLiteral("result"), reply.ok() ? QStringLiteral("ok") : QStringLiteral("failed"));
    object.insert(QStringLiteral("reason"), reply.ok() ? QJsonValue() : QJsonValue(reply.message));
    output.jsonLine(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Rows and unreadable lines that wait; 0 when the outbox can't be read.
qsizetype waitingLines(const base::Result<provisioning::RecordOutbox::Contents> &waiting)
{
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

// at() requires the arguments NAME FIRST LAST to be present; the command line's parser has to see
// to that before this is called.
int runPoolInit(const CliOptions &options, Output &output)
{
    const provisioning::PoolSettings pool = poolSettingsFor(options, options.arguments.at(0));
    QJsonObject object;
    object.insert(QStringLiteral("pool"), pool.name);
    if (pool.database.isEmpty()) {
        tellPoolJson(output, object, {provisioning::PoolOutcome::BadSettings, {}, noDatabase()});
        output.error(noDatabase());
        return kBadUsage;
    }
    const provisioning::PoolCreation creation =
        provisioning::CreatePool(pool, options.arguments.at(1), options.arguments.at(2));
    // Added after the database check, so an answer about a missing database holds the pool's name
    // but no range. The bounds are repeated as typed.
    object.insert(QStringLiteral("first"), options.arguments.at(1));
    object.insert(QStringLiteral("last"), options.arguments.at(2));
    object.insert(QStringLiteral("summary"), creation.told);
    tellPoolJson(output, object, creation.reply);
    if (!creation.reply.ok()) {
        output.error(creation.reply.message);
        return poolStatus(creation.reply);
    }
    if (!output.json())
        std::printf("%s\n", qPrintable(creation.told));
    return kAllDone;
}

int runPoolStatus(const CliOptions &options, Output &output)
{
    const provisioning::PoolSettings pool = poolSettingsFor(options, options.arguments.at(0));
    const provisioning::RecordOutbox outbox(provisioning::DefaultRecordPath());
    const base::Result<provisioning::RecordOutbox::Contents> waiting = outbox.read();
    QJsonObject object;
    object.insert(QStringLiteral("pool"), pool.name);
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
        return poolStatus(status.reply);
    }
    const QString next = status.next > status.last ? QString() : provisioning::MacFromNumber(status.next);
    if (options.json) {
        object.insert(QStringLiteral("first"), provisioning::MacFromNumber(status.first));
        object.insert(QStringLiteral("last"), provisioning::MacFromNumber(status.last));
        object.insert(QStringLiteral("next"), next.isEmpty() ? QJsonValue() : QJsonValue(next));
        object.insert(QStringLiteral("remaining"), double(status.remaining()));
        tellPoolJson(output, object, status.reply);
        return kAllDone;
    }
    std::printf("pool \"%s\" at %s: %s to %s, next %s, %llu left; %s\n", qPrintable(pool.name),
                qPrintable(macPool.server()), qPrintable(provisioning::MacFromNumber(status.first)),
                qPrintable(provisioning::MacFromNumber(status.last)),
                next.isEmpty() ? "none (used up)" : qPrintable(next),
                static_cast<unsigned long long>(status.remaining()), qPrintable(outboxLine(outbox, waiting)));
    return kAllDone;
}

int runPoolFlush(const CliOptions &options, Output &output)
{
    settings::BuildIniPath();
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
    const provisioning::RecordOutbox::Flush flushed =
        outbox.flush([&macPool](const provisioning::PoolRecordRow &row) { return macPool.record(row); });
    provisioning::PoolReply reply = flushed.failure;
    if (reply.ok() && !flushed.ok()) {
        reply.outcome = provisioning::PoolOutcome::ServerError;
        reply.message = flushed.outboxChanged
            ? QStringLiteral("%1 line(s) of the outbox are no record row; they were kept.").arg(flushed.left)
            : platform::ReasonText(flushed.outboxChanged);
    }
    object.insert(QStringLiteral("sent"), flushed.sent);
    object.insert(QStringLiteral("left"), flushed.left);
    const QString told = provisioning::DescribeFlush(flushed, outbox.path());
    object.insert(QStringLiteral("summary"), told);
    tellPoolJson(output, object, reply);
    if (!output.json())
        std::printf("%s\n", qPrintable(told));
    else if (!reply.ok())
        output.error(told);
    return poolStatus(reply);
}

} // namespace

int RunCommand(const CliOptions &options, Output &output)
{
    if (options.ports.size() > 1)
        return RunOnBoards(options);
    switch (options.command) {
    case Command::Help: {
        const QString text = HelpText(options.helpTopic);
        if (text.isEmpty()) {
            output.error(QStringLiteral("no help on \"%1\": it is no command.").arg(options.helpTopic));
            return kBadUsage;
        }
        std::fputs(text.toUtf8().constData(), stdout);
        return kAllDone;
    }
    case Command::Version:
        std::printf("velmora-cli %s\n", qPrintable(QCoreApplication::applicationVersion()));
        return kAllDone;
    case Command::List: {
        const QStringList words = CompletionWords(options.arguments);
        if (words.isEmpty())
            return kBadUsage;
        std::fputs(words.join(QLatin1Char('\n')).append(QLatin1Char('\n')).toUtf8().constData(), stdout);
        return kAllDone;
    }
    case Command::Flash:
        return runFlash(options, output);
    case Command::Erase:
        return runOneStep(options, output, [&options](const Bench &bench) {
            const quint32 boardIp = BoardAddress(options, bench.port);
            return station::EraseJob(ServerAddress(options, boardIp), boardIp);
        });
    case Command::Model:
        return runOneStep(options, output, [&options](const Bench &bench) {
            return station::BoardTypeJob(provisioning::BoardTypeName(bench.boardIndex), UnsetsTftpWindow(options));
        });
    case Command::Reset:
        return runOneStep(options, output, [&options](const Bench &) { return station::ResetJob(options.enterUBoot); });
    case Command::PrintEnv:
        return runOneStep(options, output, [](const Bench &) { return station::PrintEnvJob(); });
    case Command::Mac:
        return runMac(options, output);
    case Command::Console:
        return runConsole(options, output);
    case Command::PoolInit:
        return runPoolInit(options, output);
    case Command::PoolStatus:
        return runPoolStatus(options, output);
    case Command::PoolFlush:
        return runPoolFlush(options, output);
    }
    return kBadUsage;
}

} // namespace cli
