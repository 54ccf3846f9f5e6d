/*
 * Runs one command on one board and turns the outcome into the program's exit status. RunFlash(),
 * RunOneStep() and RunMac() share BoardCommand, which works out the bench, opens the port, ties
 * Ctrl-C to the steps and keeps the pool client. Its bench and steps exist only after badUsage()
 * has returned nothing, so each command calls that or openPort() before it uses them. Steps run
 * one after another through BoardSteps::runToEnd(), and statusAfter() turns each end into an exit
 * status. RunConsole() makes its own BoardSteps just for the port and runs no step on it.
 */
#include "cli/BoardCommands.h"

#include "cli/BoardSteps.h"
#include "cli/CommandRow.h"
#include "cli/ConsolePassThrough.h"
#include "cli/ExitStatus.h"
#include "cli/FlashSteps.h"
#include "cli/InterruptWatch.h"
#include "cli/PoolCommands.h"
#include "platform/ResultText.h"
#include "provisioning/BoardTypes.h"
#include "provisioning/ImageServer.h"
#include "provisioning/MacHandout.h"
#include "provisioning/MacPoolClient.h"
#include "settings/Settings.h"

#include <QEventLoop>

#include <cstdio>
#include <memory>

namespace cli {

namespace {

// The four functions from here share one signature, so that a OneStep can hold any of them and
// RunOneStep() can call it without knowing the command. Parameters that a step has no use for stay
// unnamed.
station::Job modelJob(const CliOptions &options, const BoardPlace &place)
{
    return station::BoardTypeJob(provisioning::BoardTypeName(place.bench.boardIndex), UnsetsTftpWindow(options));
}

station::Job resetJob(const CliOptions &options, const BoardPlace &)
{
    return station::ResetJob(options.enterUBoot);
}

// The server's address goes first and the board's second, the reverse of the order in which they
// are looked up. Both are plain numbers, so a swap would compile.
station::Job eraseJob(const CliOptions &, const BoardPlace &place)
{
    return station::EraseJob(place.serverIp, place.boardIp);
}

station::Job printEnvJob(const CliOptions &, const BoardPlace &)
{
    return station::PrintEnvJob();
}

} // namespace

// The first value is needsAddresses: just the erase step has its board and server addresses looked
// up. A const at namespace scope is local to its source file by default; the extern declarations
// in BoardCommands.h make these four visible to other files, so that include has to stay.
const OneStep kModelStep{false, modelJob};
const OneStep kResetStep{false, resetJob};
const OneStep kEraseStep{true, eraseJob};
const OneStep kPrintEnvStep{false, printEnvJob};

namespace {

// What every board command on one port shares: the bench, the board's
// steps on its station, Ctrl-C, and the pool that also keeps the record
// rows.
class BoardCommand
{
public:
    // Construction does not fail: a bench that can't be made stays in m_bench as the failure,
    // m_steps stays null, and badUsage() tells the reason later.
    BoardCommand(const CliOptions &options, Output &output) : m_output(output), m_bench(benchOf(options))
    {
        if (m_bench)
            m_steps = std::make_unique<BoardSteps>(provisioning::BoardTypeName(bench().boardIndex), output);
    }

    // Only when badUsage() found nothing.
    const Bench &bench() const { return m_bench.value(); }
    // Needs the same check as bench(): without a bench m_steps is null, and station() goes through
    // it too.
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
        // Checked here as well, so that RunOneStep() and RunMac() can begin with openPort() alone.
        // RunFlash() asks badUsage() earlier, because it needs the bench long before it opens the
        // port.
        if (const std::optional<int> status = badUsage())
            return status;
        if (const base::Result<void> opened = station().open(bench().port, bench().device, bench().line); !opened) {
            m_output.error(PortOpenFailure(bench(), opened.failure()));
            return kUnreachable;
        }
        // From here on Ctrl-C ends the running step through BoardSteps::interrupt(). The steps are
        // the receiver, so Qt drops the connection when they are destroyed.
        QObject::connect(&m_interrupts, &InterruptWatch::interrupted, m_steps.get(), &BoardSteps::interrupt);
        const provisioning::PoolSettings pool = provisioning::ReadPoolSettings();
        // Without a database name no client is made. m_pool then stays null, which RunMac() takes
        // as the sign to use the local counter.
        if (!pool.database.isEmpty()) {
            m_pool = std::make_unique<provisioning::MacPoolClient>(pool);
            station().recordToPool(m_pool.get());
        }
        return std::nullopt;
    }

    // The exit status of a step's end; after Ctrl-C the board's command is stopped too.
    int statusAfter(const station::JobEnd &end)
    {
        // Stopping the board's command runs one more job on the same station. `end` is the
        // caller's copy of the step's end and is not touched by that, and statusOf() still gives
        // kStepFailed because the interrupt is remembered.
        if (m_steps->wasInterrupted())
            m_steps->stopBoardCommand();
        return m_steps->statusOf(end);
    }

    // The pool named by --pool, or [Pool] Name.
    std::unique_ptr<provisioning::MacPoolClient> &poolFor(const std::optional<QString> &name)
    {
        // A name on the command line replaces just the name in the stored settings; the rest of
        // them stays. The station is then pointed at the new client, so that record rows go to the
        // same pool as the address. With no name the client from openPort() is returned, which may
        // be null.
        if (name) {
            provisioning::PoolSettings pool = provisioning::ReadPoolSettings();
            pool.name = *name;
            m_pool = std::make_unique<provisioning::MacPoolClient>(pool);
            station().recordToPool(m_pool.get());
        }
        return m_pool;
    }

private:
    // Called from the constructor's initialiser list, so BuildIniPath() has run before any other
    // work of the command. With no port given, value(0) yields an empty string instead of failing.
    static base::Result<Bench> benchOf(const CliOptions &options)
    {
        settings::BuildIniPath();
        return BenchFor(options, options.ports.value(0));
    }

    Output &m_output;
    base::Result<Bench> m_bench;
    // Null exactly when m_bench holds a failure.
    std::unique_ptr<BoardSteps> m_steps;
    InterruptWatch m_interrupts;
    std::unique_ptr<provisioning::MacPoolClient> m_pool;
};

// Waits for the pool's answer to a request `ask` makes, told by `answered`.
template <typename Signal>
provisioning::PoolReply waitForPool(provisioning::MacPoolClient &pool, Signal answered,
                                    const std::function<void()> &ask)
{
    // Connected before ask(), so that the answer can't be missed. The answer has to arrive from
    // the event loop after ask() has returned, because a quit() before exec() has no effect and
    // the wait would not end. With the loop as receiver the connection goes when this function
    // returns, so a later answer can't write into the dead `reply`.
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

} // namespace

int RunFlash(const CliOptions &options, Output &output)
{
    // The order matters: server, image checks, registration of the images, and only then the port.
    // A refusal at any of these points leaves the port unopened and the board untouched.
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
        // A server that does not start is no reason to return here. The text goes to
        // CheckedFlashes() in `fetch`, together with whether this program serves the images
        // itself.
        fetch.refusal =
            platform::ReasonText(command.station().startImageServer(serverSettings, StationName(command.bench().port)));
        // Each finished transfer is told in the output between the steps' own lines, while
        // runToEnd() keeps the event loop turning.
        QObject::connect(&command.station(), &station::Station::transferEnded, &command.steps(),
                         [&output](const tftp::TransferReport &report) {
                             output.localLine(provisioning::DescribeTransfer(report));
                         });
    }
    provisioning::ImageServer *server = command.station().imageServer();
    fetch.servedHere = server != nullptr;
    fetch.tftpWindow = command.station().boardTftpWindow();

    // The server's address is worked out from the board's, so boardIp has to be set first; the 0
    // holds the place until the next line.
    BoardPlace place{command.bench(), BoardAddress(options, command.bench().port), 0};
    place.serverIp = ServerAddress(options, place.boardIp);
    // Every image is checked before the first line goes out.
    const std::optional<std::vector<provisioning::ImageFlash>> flashes = CheckedFlashes(options, output, place, fetch);
    if (!flashes)
        return kStepFailed;
    // The check for an empty list also covers front() below, which names the first image in the
    // refusal. The images are registered before any flash job runs, so the server knows them when
    // the board asks.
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

    // Stays set across the images, so that a board without crc32 gets the notice once and not
    // after each image.
    bool noCrc32Told = false;
    int finalStatus = kAllDone;
    for (const provisioning::ImageFlash &flash : *flashes) {
        // Blocks until the image is done and its row dealt with, so the images go to the board one
        // at a time in the order of `flashes`.
        const station::JobEnd end = command.steps().runToEnd(station::FlashJob(flash));
        if (!noCrc32Told && provisioning::BoardLacksCrc32(end.result)) {
            noCrc32Told = true;
            output.localLine(provisioning::NoCrc32Notice());
        }
        // A row that was not kept does not stop the board's work.
        const int status = command.statusAfter(end);
        // A lost row is remembered and the loop goes on. With three images that end in kAllDone,
        // kRowNotKept and kAllDone, all three are flashed and the command returns kRowNotKept. Any
        // other status returns at once and leaves the remaining images unflashed.
        if (status == kRowNotKept)
            finalStatus = kRowNotKept;
        else if (status != kAllDone)
            return status;
    }
    return finalStatus;
}

int RunOneStep(const CliOptions &options, Output &output)
{
    // The command's row must have a step: the pointer is followed without a check.
    const OneStep &step = *options.command->step;
    BoardCommand command(options, output);
    if (const std::optional<int> status = command.openPort())
        return *status;
    BoardPlace place{command.bench()};
    // The addresses are looked up just for a step that uses them, and again the board's comes
    // first because the server's depends on it.
    if (step.needsAddresses) {
        place.boardIp = BoardAddress(options, place.bench.port);
        place.serverIp = ServerAddress(options, place.boardIp);
    }
    return command.statusAfter(command.steps().runToEnd(step.job(options, place)));
}

int RunMac(const CliOptions &options, Output &output)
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

    // With a pool the address comes from there, else from the local counter further down. The two
    // ways never mix within one run: each branch returns by itself.
    if (pool) {
        provisioning::MacPoolClient &client = *pool;
        const provisioning::PoolReply taken =
            waitForPool(client, &provisioning::MacPoolClient::taken, [&client] { client.take(); });
        if (!taken.ok()) {
            // Never a local counter instead: it would hand out the pool's addresses twice.
            TellRefusal(output, label, QString(), QStringLiteral("No MAC address was given: %1").arg(taken.message));
            return PoolExitStatus(taken);
        }
        const QString address = taken.address;
        // The callback gives the address back and returns the text that tells how that went. It
        // waits in an event loop of its own, nested in the one of runToEnd(). `client` is held by
        // reference, which works because `command` owns it and outlives the call; the address is
        // copied.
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
        // A stored value that is not an address has to be corrected in the settings, so it counts
        // as bad usage; any other failure to take one is a failed step.
        return take.status == provisioning::MacTake::Status::NotAnAddress ? kBadUsage : kStepFailed;
    }
    // `counter` and `take` are captured by reference, so both have to live until runToEnd() has
    // returned.
    const station::JobEnd end =
        command.steps().runToEnd(station::NewMacJob(take.address, UnsetsTftpWindow(options), [&counter, &take] {
            return provisioning::MacGiveBackText(take.address, counter.giveBack(take.address, take.next), g_szIniPath);
        }));
    return command.statusAfter(end);
}

int RunConsole(const CliOptions &options, Output &output)
{
    // No BoardCommand is made here, so its first steps, BuildIniPath() and the bench, are
    // repeated.
    settings::BuildIniPath();
    const base::Result<Bench> found = BenchFor(options, options.ports.value(0));
    if (!found) {
        output.error(platform::ReasonText(found));
        return kBadUsage;
    }
    // Refers into `found`, which therefore has to stay alive to the end of the function.
    const Bench &bench = found.value();
    // The station's port alone: no step runs. Nothing watches for Ctrl-C,
    // which is a key for the board here, nor for SIGTERM, which ends it.
    BoardSteps board(provisioning::BoardTypeName(bench.boardIndex), output);
    if (const base::Result<void> opened = board.station().open(bench.port, bench.device, bench.line); !opened) {
        output.error(PortOpenFailure(bench, opened.failure()));
        return kUnreachable;
    }
    // Written to stderr, apart from whatever goes to standard output.
    std::fprintf(stderr, "velmora-cli: %s (%s) at %d baud; Ctrl-] leaves\r\n", qPrintable(bench.port),
                 qPrintable(bench.device), bench.line.baudRate);
    // Stays kAllDone when the user leaves with the key. A failed write or a lost port changes it
    // to kUnreachable before the loop is told to quit.
    int status = kAllDone;
    QEventLoop loop;
    // Uses the port inside `board`, so it is declared after it: locals are destroyed in reverse
    // order, and the pass-through goes before its port does.
    ConsolePassThrough passThrough(board.station().port());
    QObject::connect(&passThrough, &ConsolePassThrough::left, &loop, &QEventLoop::quit);
    QObject::connect(&passThrough, &ConsolePassThrough::writeFailed, &loop, [&](const QString &reason) {
        output.error(QStringLiteral("can't write to %1: %2").arg(bench.port, reason));
        status = kUnreachable;
        loop.quit();
    });
    // BoardSteps connected its own handler for this signal in its constructor. Qt calls handlers
    // in the order of connection, so the board's last output is passed on before this one ends the
    // loop.
    QObject::connect(&board.station(), &station::Station::portLost, &loop, [&] {
        status = kUnreachable;
        loop.quit();
    });
    passThrough.start();
    loop.exec();
    return status;
}

} // namespace cli
