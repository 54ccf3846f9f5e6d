/*
 * Runs one command on several boards side by side and returns the worst of their ends. prepare()
 * checks the ports, devices, addresses and server settings first, and a fault there ends the
 * command before any board is touched. run() then plans each board's jobs, opens its port and
 * starts its first job; from there runNext() moves each board on from the callback of its last
 * job, until finish() has closed it. All boards share one thread's event loop, one image server
 * and one view, and m_running tells when the loop may end. One board's failure does not stop the
 * others.
 */
#include "cli/Boards.h"

#include "cli/Bench.h"
#include "cli/BoardSteps.h"
#include "cli/BoardsView.h"
#include "cli/CommandRow.h"
#include "cli/ExitStatus.h"
#include "cli/FlashSteps.h"
#include "cli/InterruptWatch.h"
#include "platform/HostAddress.h"
#include "platform/ResultText.h"
#include "provisioning/BoardTypes.h"
#include "provisioning/ImageServer.h"
#include "provisioning/ImageServing.h"
#include "provisioning/MacPoolClient.h"
#include "provisioning/Outcomes.h"
#include "settings/Settings.h"
#include "station/Station.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <map>
#include <memory>
#include <optional>

namespace cli {

namespace {

// How bad a board's end is for the command's exit status.
int severity(int status)
{
    // Ranks the ends, since the exit codes themselves need not be in this order. With one board at
    // kRowNotKept (1) and another at kUnreachable (3), the command ends with kUnreachable.
    switch (status) {
    case kAllDone:
        return 0;
    case kRowNotKept:
        return 1;
    case kStepFailed:
        return 2;
    case kUnreachable:
        return 3;
    default:
        return 4; // bad usage
    }
}

// The board a transfer report concerns: its address (host order), if known.
std::optional<quint32> boardOf(const tftp::TransferReport &report)
{
    // The report's own board address is used when it has one; 0 means it has none, and the peer's
    // text is parsed instead.
    if (report.board != 0)
        return report.board;
    // "192.168.1.50:1234"
    const std::string host = report.peer.substr(0, report.peer.rfind(':'));
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

QString resultWord(int status)
{
    // The closing word for a board that finish() gets no text for; "refused" and "stopped" are
    // passed in by the callers.
    switch (status) {
    case kAllDone:
        return QStringLiteral("ok");
    case kRowNotKept:
        return QStringLiteral("ok, a record row was lost");
    case kUnreachable:
        return QStringLiteral("port unreachable");
    default:
        return QStringLiteral("failed");
    }
}

// One board's state for the whole command. The callbacks of its jobs hold a reference to it, so it
// is kept by unique_ptr and does not move when the vector grows.
struct Board
{
    int index = 0;
    Bench bench;
    // Empty for a step that needs no addresses; always set when images are flashed.
    std::optional<quint32> boardIp;
    quint32 serverIp = 0;
    // Declared before `steps`, which keeps a reference to it: members are destroyed in reverse
    // order, so the output outlives its user.
    std::unique_ptr<PortOutput> output;
    // Exists only once the port is open, or while it is being opened. finish() takes it as the
    // sign that the board was counted in m_running.
    std::unique_ptr<BoardSteps> steps;
    std::unique_ptr<provisioning::MacPoolClient> pool;
    std::vector<station::Job> jobs;
    // Index of the next job to start, so after a start it is also that job's number counted from
    // 1.
    size_t next = 0;
    int stepsDone = 0;
    int status = kAllDone;
    QString result; // set when it ends short of its steps
    bool finished = false;
    bool noCrc32Told = false; // once per board
    QElapsedTimer clock;
};

class BoardsRun
{
public:
    // `step`: the step of a command of one step; null: the command's
    // images are flashed.
    BoardsRun(const CliOptions &options, const OneStep *step) : m_options(options), m_step(step), m_view(options.json)
    { }

    int run();

private:
    // Everything checked before any board is touched; an exit status when it fails.
    std::optional<int> prepare();
    // The board's steps; its images checked and registered.
    void plan(Board &board);
    void planFlashes(Board &board);
    void runNext(Board &board);
    void finish(Board &board, int status, const QString &result = {});
    void onReport(const tftp::TransferReport &report);
    // The board of the command a transfer report concerns; none when it
    // is no board of this command.
    Board *boardFor(const tftp::TransferReport &report) const;

    // Held by reference, so the options have to outlive the run.
    const CliOptions &m_options;
    const OneStep *m_step;
    BoardsView m_view;
    std::vector<std::unique_ptr<Board>> m_boards;
    std::unique_ptr<provisioning::ImageServer> m_server;
    // Why the shared server did not start. Each board's image check gets it, so the boards are
    // judged one by one.
    QString m_serverRefusal;
    int m_tftpWindow = 0; // the window the boards ask our server for
    InterruptWatch m_interrupts;
    QEventLoop m_loop;
    // Boards whose port is open and that have not finished; the event loop ends when it falls to
    // 0.
    int m_running = 0;
};

std::optional<int> BoardsRun::prepare()
{
    // Flash sends the addresses as erase does.
    const bool needsAddress = !m_step || m_step->needsAddresses;
    std::map<QString, QString> devices;   // device: port
    std::map<quint32, QString> addresses; // board address: port
    for (const QString &port : m_options.ports) {
        base::Result<Bench> bench = BenchFor(m_options, port);
        if (!bench) {
            m_view.error(-1, platform::ReasonText(bench));
            return kBadUsage;
        }
        auto board = std::make_unique<Board>();
        board->bench = std::move(bench).value();
        // Two names of one device (COM1 and its by-id link) are one board.
        const QString canonical = QFileInfo(board->bench.device).canonicalFilePath();
        // canonicalFilePath() is empty for a path that does not exist; the device's name as given
        // then stands in, so that two missing devices are not taken for the same one.
        const QString device = canonical.isEmpty() ? board->bench.device : canonical;
        // emplace() leaves an entry that is already there alone, so on a duplicate `at` still
        // names the port that came first, and the message can name both.
        if (const auto [at, added] = devices.emplace(device, board->bench.port); !added) {
            m_view.error(-1,
                         QStringLiteral("%1 and %2 are the same device, %3: give each board its own port.")
                             .arg(at->second, board->bench.port, board->bench.device));
            return kBadUsage;
        }
        if (needsAddress) {
            const base::Result<quint32> address = BoardAddressOf(m_options, board->bench.port);
            if (!address) {
                m_view.error(-1, platform::ReasonText(address));
                return kBadUsage;
            }
            board->boardIp = address.value();
            if (const auto [at, added] = addresses.emplace(address.value(), board->bench.port); !added) {
                m_view.error(-1,
                             QStringLiteral("%1 and %2 both have board address %3; two boards can't share one.")
                                 .arg(at->second, board->bench.port, platform::DottedQuad(address.value())));
                return kBadUsage;
            }
            board->serverIp = ServerAddress(m_options, address.value());
        }
        // Needed as images may be given for single ports: a port that none applies to would
        // otherwise have nothing to do.
        if (!m_step && ImagesFor(m_options, board->bench.port).empty()) {
            m_view.error(-1, QStringLiteral("flash has no image for %1.").arg(board->bench.port));
            return kBadUsage;
        }
        m_boards.push_back(std::move(board));
    }

    // Stays false when the program's own server is switched off or not wanted. An image tied to
    // one port is then refused below, after the server settings have been read.
    bool builtIn = false;
    if (!m_step && !m_options.noTftp) {
        const provisioning::ImageServerSettings serverSettings = ServerSettingsFor(m_options);
        if (const base::Result<void> usable = provisioning::CheckImageServerSettings(serverSettings); !usable) {
            m_view.error(-1, platform::ReasonText(usable));
            return kBadUsage;
        }
        m_tftpWindow = serverSettings.boardWindow();
        builtIn = serverSettings.enabled;
        // One server for all the boards, each served its own images.
        base::Result<std::unique_ptr<provisioning::ImageServer>> started =
            station::StartImageServer(serverSettings, StationName(m_options.ports.join(QLatin1Char(','))));
        // A failed start is kept and not returned as an exit status: planFlashes() hands the
        // reason on to the checks of each board's images.
        if (!started)
            m_serverRefusal = platform::ReasonText(started);
        else
            m_server = std::move(started).value();
        if (m_server) {
            QObject::connect(m_server.get(), &provisioning::ImageServer::transferEnded, m_server.get(),
                             [this](const tftp::TransferReport &report) { onReport(report); });
            // Progress from an address outside this command is dropped here, while onReport()
            // still tells how such a transfer ended.
            QObject::connect(m_server.get(), &provisioning::ImageServer::transferProgress, m_server.get(),
                             [this](const tftp::TransferReport &report) {
                                 if (Board *board = boardFor(report))
                                     m_view.downloadProgress(board->index, qint64(report.bytesSent));
                             });
        }
    }
    // Another server hands every board the same file for a name.
    for (const ImageOption &image : m_options.images)
        if (!image.port.isEmpty() && !builtIn) {
            m_view.error(-1,
                         QStringLiteral("%1=%2: only the built-in TFTP server serves a board its own image; "
                                        "another server hands every board the same file.")
                             .arg(image.port, image.path));
            return kBadUsage;
        }
    return std::nullopt;
}

void BoardsRun::plan(Board &board)
{
    if (!m_step) {
        planFlashes(board);
        return;
    }
    // A step that needs no addresses gets 0 for both; prepare() has filled them in for one that
    // does.
    const BoardPlace place{board.bench, board.boardIp.value_or(0), board.serverIp};
    board.jobs.push_back(m_step->job(m_options, place));
    m_view.setSteps(board.index, int(board.jobs.size()));
}

void BoardsRun::planFlashes(Board &board)
{
    // Set before the checks, so that a board refused by them has its number of steps too.
    m_view.setSteps(board.index, int(ImagesFor(m_options, board.bench.port).size()));
    ImageFetch fetch;
    fetch.servedHere = m_server != nullptr;
    fetch.tftpWindow = m_tftpWindow;
    fetch.refusal = m_serverRefusal;
    // Every image of the board is checked before its first line goes out.
    const std::optional<std::vector<provisioning::ImageFlash>> flashes =
        CheckedFlashes(m_options, *board.output, {board.bench, *board.boardIp, board.serverIp}, fetch);
    if (!flashes) {
        // The board has no steps yet, so finish() leaves m_running alone, and run() skips the
        // board when it sees `finished`.
        finish(board, kStepFailed, QStringLiteral("refused"));
        return;
    }
    if (m_server) {
        // Adds this board's images next to those of the others on the one shared server, each
        // board under its own address.
        const base::Result<void> served = m_server->serveBoardAmongOthers(*board.boardIp, ServedImages(*flashes));
        if (!served) {
            const provisioning::ImageFlash &first = flashes->front();
            TellRefusal(*board.output, QString::fromLatin1(first.action), QString::fromUtf8(first.check.fileName),
                        platform::ReasonText(served));
            finish(board, kStepFailed, QStringLiteral("refused"));
            return;
        }
    }
    for (const provisioning::ImageFlash &flash : *flashes)
        board.jobs.push_back(station::FlashJob(flash));
}

void BoardsRun::runNext(Board &board)
{
    if (board.next >= board.jobs.size()) {
        finish(board, board.status);
        return;
    }
    // The index moves on before the view is told: for the first job `next` goes from 0 to 1 and is
    // shown as step 1. Label and image size are read now, because startStep() takes the job's
    // content away.
    station::Job &job = board.jobs[board.next++];
    m_view.stepStarted(board.index, int(board.next), job.label, job.image ? job.imageSize : -1);
    // The callback comes from the event loop and never from inside startStep(), so calling
    // runNext() in it does not nest deeper with each job.
    board.steps->startStep(std::move(job), [this, &board](const station::JobEnd &end) {
        const int status = board.steps->statusOf(end);
        if (!board.noCrc32Told && provisioning::BoardLacksCrc32(end.result)) {
            board.noCrc32Told = true;
            board.output->localLine(provisioning::NoCrc32Notice());
        }
        // Looked at before the status, so that an interrupt ends the board even when its step
        // still went well. The board finishes only after the Ctrl-C line has ended, which keeps
        // the loop running until then.
        if (board.steps->wasInterrupted()) {
            board.steps->startStoppingBoardCommand(
                [this, &board] { finish(board, kStepFailed, QStringLiteral("stopped")); });
            return;
        }
        if (status == kAllDone || status == kRowNotKept) {
            ++board.stepsDone;
            // A row that was not kept does not stop the board's work.
            board.status = WorseStatus(board.status, status);
            runNext(board);
            return;
        }
        finish(board, WorseStatus(board.status, status));
    });
}

void BoardsRun::finish(Board &board, int status, const QString &result)
{
    // Guards the count below: a second finish for the same board would lower m_running twice and
    // end the loop under boards that still work.
    if (board.finished)
        return;
    board.finished = true;
    board.status = status;
    board.result = result.isEmpty() ? resultWord(status) : result;
    m_view.finished(board.index, board.stepsDone, board.result,
                    board.clock.isValid() ? board.clock.elapsed() / 1000.0 : 0);
    // Boards refused in planning or without an open port have no steps and were never counted.
    if (board.steps)
        --m_running;
    if (m_running == 0)
        m_loop.quit();
}

Board *BoardsRun::boardFor(const tftp::TransferReport &report) const
{
    const std::optional<quint32> address = boardOf(report);
    // The test of `address` matters, since two empty optionals compare equal: a report without an
    // address would otherwise match a board without one.
    for (const std::unique_ptr<Board> &board : m_boards)
        if (address && board->boardIp == address)
            return board.get();
    return nullptr;
}

void BoardsRun::onReport(const tftp::TransferReport &report)
{
    Board *board = boardFor(report);
    // An ended transfer of an unknown address is still told, with -1 in place of a board's index.
    if (!board) {
        m_view.error(-1, provisioning::DescribeTransfer(report));
        return;
    }
    // Only a complete transfer moves the progress to its final size; a failed one leaves it where
    // it was and just adds its line.
    if (report.success)
        m_view.downloadProgress(board->index, qint64(report.bytesSent));
    board->output->localLine(provisioning::DescribeTransfer(report));
}

int BoardsRun::run()
{
    settings::BuildIniPath();
    if (const std::optional<int> status = prepare())
        return *status;

    // The view gets its boards only after prepare() has passed, and each needs its index before
    // its output can be made.
    for (const std::unique_ptr<Board> &board : m_boards) {
        board->index =
            m_view.addBoard(board->bench.port, board->boardIp ? platform::DottedQuad(*board->boardIp) : QString(), 0);
        board->output = std::make_unique<PortOutput>(m_view, board->index);
    }
    const provisioning::PoolSettings pool = provisioning::ReadPoolSettings();
    for (const std::unique_ptr<Board> &board : m_boards) {
        // Started before the planning, so a board's time includes the checks of its images.
        board->clock.start();
        plan(*board);
        if (board->finished)
            continue;
        const Bench &bench = board->bench;
        board->steps = std::make_unique<BoardSteps>(provisioning::BoardTypeName(bench.boardIndex), *board->output);
        station::Station &boardStation = board->steps->station();
        if (const base::Result<void> opened = boardStation.open(bench.port, bench.device, bench.line); !opened) {
            board->output->error(PortOpenFailure(bench, opened.failure()));
            // Dropped before finish(), which would otherwise count down a board that was never
            // counted up.
            board->steps.reset();
            finish(*board, kUnreachable);
            continue;
        }
        // One watch serves all boards: a single Ctrl-C interrupts each of them.
        QObject::connect(&m_interrupts, &InterruptWatch::interrupted, board->steps.get(), &BoardSteps::interrupt);
        if (!pool.database.isEmpty()) {
            board->pool = std::make_unique<provisioning::MacPoolClient>(pool);
            boardStation.recordToPool(board->pool.get());
        }
        ++m_running;
    }
    // A loop of its own, so that all boards are planned, opened and counted before the first job
    // starts. m_running can't fall to 0 while others still wait to be opened.
    for (const std::unique_ptr<Board> &board : m_boards)
        if (!board->finished)
            runNext(*board);
    // With no board running nothing is left to call quit(), and exec() would not return.
    if (m_running > 0)
        m_loop.exec();

    m_view.summary();
    int status = kAllDone;
    for (const std::unique_ptr<Board> &board : m_boards)
        status = WorseStatus(status, board->status);
    return status;
}

} // namespace

int WorseStatus(int a, int b)
{
    // On equal rank the first argument stays.
    return severity(b) > severity(a) ? b : a;
}

int FlashOnBoards(const CliOptions &options)
{
    BoardsRun run(options, nullptr);
    return run.run();
}

int RunStepOnBoards(const CliOptions &options)
{
    // The step must be set: BoardsRun takes a null one to mean that images are flashed.
    BoardsRun run(options, options.command->step);
    return run.run();
}

} // namespace cli
