#include "cli/Commands.h"

#include "cli/Bench.h"
#include "cli/Boards.h"
#include "cli/CliHelp.h"
#include "cli/ConsolePassThrough.h"
#include "cli/ExitStatus.h"
#include "cli/InterruptWatch.h"
#include "cli/Station.h"
#include "console/LineSettings.h"
#include "console/PortMap.h"
#include "platform/ResultText.h"
#include "platform/HostAddress.h"
#include "platform/ResultText.h"
#include "provisioning/BoardTypes.h"
#include "provisioning/ImageFileName.h"
#include "provisioning/ImageFlash.h"
#include "provisioning/ImageServer.h"
#include "provisioning/ImageServing.h"
#include "provisioning/MacAddress.h"
#include "provisioning/MacHandout.h"
#include "provisioning/MacPoolClient.h"
#include "provisioning/Outcomes.h"
#include "provisioning/PoolCommand.h"
#include "provisioning/RecordFile.h"
#include "provisioning/RecordOutbox.h"
#include "provisioning/Sequences.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cerrno>
#include <memory>

namespace cli {

namespace {

using provisioning::ImageKind;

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

// The parts every board command shares: the bench, the station on its
// port, Ctrl-C, and the pool that also keeps the record rows.
class BoardCommand
{
public:
    BoardCommand(const CliOptions &options, Output &output) : m_output(output), m_bench(benchOf(options)) { }

    // Only when badUsage() found nothing.
    const Bench &bench() const { return m_bench.value(); }
    Station &station() { return *m_station; }

    // kBadUsage, told, when the settings or the options leave no bench.
    std::optional<int> badUsage() const
    {
        if (m_bench)
            return std::nullopt;
        m_output.error(platform::ReasonText(m_bench));
        return kBadUsage;
    }

    // Opens the port; an exit status when that fails.
    std::optional<int> open()
    {
        if (const std::optional<int> status = badUsage())
            return status;
        m_station = std::make_unique<Station>(
            StationInfo{bench().port, bench().device, provisioning::BoardTypeName(bench().boardIndex)}, m_output);
        if (const base::Result<void> opened = m_station->open(bench().device, bench().line); !opened) {
            m_output.error(PortOpenFailure(bench(), opened.systemError(), platform::ReasonText(opened)));
            return kUnreachable;
        }
        QObject::connect(&m_interrupts, &InterruptWatch::interrupted, m_station.get(), &Station::interrupt);
        const provisioning::PoolSettings pool = provisioning::ReadPoolSettings();
        if (!pool.database.isEmpty()) {
            m_pool = std::make_unique<provisioning::MacPoolClient>(pool);
            m_station->recordToPool(m_pool.get());
        }
        return std::nullopt;
    }

    // The exit status of a step's end; after Ctrl-C the board's command is stopped too.
    int statusAfter(const StepEnd &end)
    {
        if (m_station->interrupted())
            m_station->stopBoardCommand();
        return m_station->statusOf(end);
    }

    // The pool named by --pool, or [Pool] Name.
    std::unique_ptr<provisioning::MacPoolClient> &poolFor(const std::optional<QString> &name)
    {
        if (name) {
            provisioning::PoolSettings pool = provisioning::ReadPoolSettings();
            pool.name = *name;
            m_pool = std::make_unique<provisioning::MacPoolClient>(pool);
            m_station->recordToPool(m_pool.get());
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
    InterruptWatch m_interrupts;
    std::unique_ptr<Station> m_station;
    std::unique_ptr<provisioning::MacPoolClient> m_pool;
};

int runFlash(const CliOptions &options, Output &output)
{
    BoardCommand command(options, output);
    if (const std::optional<int> status = command.badUsage())
        return *status;
    const int boardIndex = command.bench().boardIndex;
    provisioning::ImagePaths paths;
    const std::vector<std::pair<ImageKind, QString>> images = ImagesFor(options, options.ports.value(0));
    for (const auto &[kind, path] : images)
        paths[kind] = path;

    // The built-in server (the shared service, or one of this program's own)
    // hands out exactly the images of this command to this board, from the
    // files their checks opened.
    std::unique_ptr<provisioning::ImageServer> server;
    QString serverRefusal; // the server asked for does not serve
    int tftpWindow = 0;    // the window the board asks our server for
    if (!options.noTftp) {
        const provisioning::ImageServerSettings serverSettings = ServerSettingsFor(options);
        if (const base::Result<void> usable = provisioning::CheckImageServerSettings(serverSettings); !usable) {
            output.error(platform::ReasonText(usable));
            return kBadUsage;
        }
        tftpWindow = serverSettings.boardWindow();
        if (serverSettings.enabled) {
            server = std::make_unique<provisioning::ImageServer>();
            QObject::connect(server.get(), &provisioning::ImageServer::transferEnded, server.get(),
                             [&output](const tftp::TransferReport &report) {
                                 output.localLine(provisioning::DescribeTransfer(report));
                             });
            const QString station = QStringLiteral("%1 (velmora-cli, pid %2)")
                                        .arg(command.bench().port)
                                        .arg(QCoreApplication::applicationPid());
            if (const base::Result<void> started = server->start(serverSettings.port, station); !started) {
                serverRefusal = platform::ReasonText(started);
                server.reset();
            }
        }
    }

    const quint32 boardIp = BoardAddress(options, command.bench().port);
    const quint32 serverIp = ServerAddress(options, boardIp);
    // Every image is checked before the first line goes out.
    std::vector<provisioning::ImageFlash> flashes;
    std::vector<std::shared_ptr<const tftp::OpenFile>> opened;
    for (const auto &[kind, path] : images) {
        if (!serverRefusal.isEmpty()) {
            // Exit 1 as for every refused image, not 3: that one is for a
            // port or pool that may come back; this needs the bench mended.
            TellRefusal(output, QString::fromLatin1(provisioning::FlashAction(kind)),
                        provisioning::GetImageFileName(path), serverRefusal);
            return kStepFailed;
        }
        base::Result<provisioning::ImageFlash> prepared =
            provisioning::PrepareImageFlash(kind, paths, boardIndex, server != nullptr, serverIp, boardIp, tftpWindow);
        if (!prepared) {
            TellRefusal(output, QString::fromLatin1(provisioning::FlashAction(kind)),
                        QString::fromUtf8(provisioning::BootFileName(path)), platform::ReasonText(prepared));
            return kStepFailed;
        }
        provisioning::ImageFlash flash = std::move(prepared).value();
        if (!flash.check.warning.isEmpty())
            output.localLine(flash.check.warning);
        if (flash.image)
            opened.push_back(flash.image);
        flashes.push_back(std::move(flash));
    }
    if (server) {
        if (const base::Result<void> served = server->serveImages(boardIp, std::move(opened));
            !served && !flashes.empty()) {
            const provisioning::ImageFlash &first = flashes.front();
            TellRefusal(output, QString::fromLatin1(first.action), QString::fromUtf8(first.check.fileName),
                        platform::ReasonText(served));
            return kStepFailed;
        }
    }
    if (const std::optional<int> status = command.open())
        return *status;

    bool noCrc32Told = false;
    int finalStatus = kAllDone;
    for (const provisioning::ImageFlash &flash : flashes) {
        PlannedStep step = FlashStep(flash, !options.noVerify);
        const StepEnd end = command.station().run(std::move(step.sequence), step.job);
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
int runOneStep(const CliOptions &options, Output &output, const std::function<PlannedStep(const Bench &)> &plan)
{
    BoardCommand command(options, output);
    if (const std::optional<int> status = command.open())
        return *status;
    PlannedStep step = plan(command.bench());
    return command.statusAfter(command.station().run(std::move(step.sequence), step.job));
}

StepJob macJob(const QString &address, std::function<QString()> giveBack)
{
    StepJob job;
    job.action = provisioning::action::kNewMac;
    job.label = QString::fromLatin1(job.action);
    job.macAddress = address;
    job.outcome = [address, giveBack = std::move(giveBack)](const provisioning::SequenceResult &result) {
        const bool refused = provisioning::MacRefused(result);
        provisioning::Outcome outcome = provisioning::NewMacOutcome(address, refused, result);
        if (refused) {
            const QString back = giveBack();
            if (!back.isEmpty())
                outcome.paneLine += QStringLiteral(" (%1)").arg(back);
        }
        return outcome;
    };
    return job;
}

int runMac(const CliOptions &options, Output &output)
{
    BoardCommand command(options, output);
    if (const std::optional<int> status = command.open())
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
        provisioning::PoolReply taken;
        QEventLoop loop;
        QObject::connect(pool.get(), &provisioning::MacPoolClient::taken, &loop,
                         [&](const provisioning::PoolReply &reply) {
                             taken = reply;
                             loop.quit();
                         });
        pool->take();
        loop.exec();
        if (!taken.ok()) {
            // Never a local counter instead: it would hand out the pool's addresses twice.
            TellRefusal(output, label, QString(), QStringLiteral("No MAC address was given: %1").arg(taken.message));
            return poolStatus(taken);
        }
        provisioning::MacPoolClient *client = pool.get();
        const QString address = taken.address;
        const StepEnd end = command.station().run(
            provisioning::NewMacSequence(address, UnsetsTftpWindow(options)), macJob(address, [&] {
                provisioning::PoolReply back;
                QEventLoop waitBack;
                QObject::connect(client, &provisioning::MacPoolClient::givenBack, &waitBack,
                                 [&](const provisioning::PoolReply &reply) {
                                     back = reply;
                                     waitBack.quit();
                                 });
                client->giveBack(address);
                waitBack.exec();
                return back.ok() ? QStringLiteral("given back to the pool") : back.message;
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
    const StepEnd end = command.station().run(
        provisioning::NewMacSequence(take.address, UnsetsTftpWindow(options)), macJob(take.address, [&] {
            const base::Result<provisioning::MacGiveBack> back = counter.giveBack(take.address, take.next);
            if (!back)
                return QStringLiteral("it stays unused: can't save the settings to %1: %2")
                    .arg(g_szIniPath, platform::ReasonText(back));
            switch (back.value()) {
            case provisioning::MacGiveBack::Returned:
                return QStringLiteral("the settings file hands it out next");
            case provisioning::MacGiveBack::Skipped:
                break;
            }
            return QStringLiteral("another station took one meanwhile, so it stays unused");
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
    BoardPort port([&output](const char *data, qsizetype size) { output.boardBytes(data, size); });
    if (const base::Result<void> opened = port.open(bench.device, bench.line); !opened) {
        output.error(PortOpenFailure(bench, opened.systemError(), platform::ReasonText(opened)));
        return kUnreachable;
    }
    std::fprintf(stderr, "velmora-cli: %s (%s) at %d baud; Ctrl-] leaves\r\n", qPrintable(bench.port),
                 qPrintable(bench.device), bench.line.baudRate);
    int status = kAllDone;
    QEventLoop loop;
    ConsolePassThrough passThrough(port.serial());
    QObject::connect(&passThrough, &ConsolePassThrough::left, &loop, &QEventLoop::quit);
    QObject::connect(&passThrough, &ConsolePassThrough::writeFailed, &loop, [&](const QString &reason) {
        output.error(QStringLiteral("can't write to %1: %2").arg(bench.port, reason));
        status = kUnreachable;
        loop.quit();
    });
    QObject::connect(&port, &BoardPort::lost, &loop, [&] {
        status = kUnreachable;
        loop.quit();
    });
    passThrough.start();
    loop.exec();
    return status;
}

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
            return EraseStep(ServerAddress(options, boardIp), boardIp);
        });
    case Command::Model:
        return runOneStep(options, output, [&options](const Bench &bench) {
            return ModelStep(bench.boardIndex, UnsetsTftpWindow(options));
        });
    case Command::Reset:
        return runOneStep(options, output, [&options](const Bench &) { return ResetStep(options.enterUBoot); });
    case Command::PrintEnv:
        return runOneStep(options, output, [](const Bench &) { return PrintEnvStep(); });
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
