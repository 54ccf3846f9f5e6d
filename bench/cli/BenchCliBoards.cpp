// Several boards flashed at once by one velmora-cli command, against the
// same boards flashed one after the other: the kernel and the root file
// system each, on simulated U-Boot boards that fetch by TFTP from their
// own loopback address (127.0.0.x) through velmora-cli's own server.
//
//   bench_cli_boards [--boards N] [--kernel-mb K] [--rootfs-mb R] [--runs N] [--service]
//
// --service: through the shared service (velmora-tftpd) instead of each
// command's own server.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Series B: the kernel at 1 MiB, the root file system at 16 MiB of a
// 128 MiB chip.
constexpr const char *kBoardType = "1";
constexpr qint64 kNandSize = 0x8000000;

// Takes the word after the first occurrence of the name, and the fallback when the name is missing
// or comes last. Text that is no number counts as 0 and is then clamped like the rest: for
// --boards (2 to 10), "50" gives 10 and "abc" gives 2.
int option(const QStringList &arguments, const char *name, int fallback, int low, int high)
{
    const qsizetype at = arguments.indexOf(QLatin1String(name));
    if (at < 0 || at + 1 >= arguments.size())
        return fallback;
    return std::clamp(arguments.at(at + 1).toInt(), low, high);
}

// CPU seconds a process has used so far (user and system), from /proc.
double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // A command name may itself contain spaces and parentheses, so the split starts after the last
    // ")" and the space that follows it.
    const QByteArray text = stat.readAll();
    // The fields after the command's name, which is in parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    // Counted from the state as field 0, utime is field 11 and stime field 12, both in clock
    // ticks: 250 ticks at 100 a second are 2.5 s.
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// RUSAGE_CHILDREN covers only children that have ended and been waited for. A finished velmora-cli
// is in it; a board still running is not and has to be read through processCpuSeconds.
double childrenCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString boardAddress(int board)
{
    return QStringLiteral("127.0.0.%1").arg(board + 11);
}

// Owns the simulator process and the open descriptor. The destructor also cleans up after a
// startBoard that failed halfway, since either member may still be unset.
struct SimulatedBoard
{
    std::unique_ptr<QProcess> process;
    QString device;
    int held = -1; // the device kept open between commands, as a terminal would
    ~SimulatedBoard()
    {
        if (held >= 0)
            ::close(held);
        if (process) {
            process->terminate();
            // Gives the simulator up to 10 s to end.
            process->waitForFinished(10000);
        }
    }
};

// Starts one simulator in a directory of its own and reads the terminal device's path from its
// first output line. False when it ends or stays silent for 60 s, or when the device cannot be
// opened.
bool startBoard(SimulatedBoard &board, const QTemporaryDir &folder, int index, quint16 tftpPort)
{
    const QString directory = folder.filePath(QStringLiteral("board%1").arg(index));
    QDir().mkpath(directory);
    board.process = std::make_unique<QProcess>();
    // Only stderr passes through to the bench's own; stdout stays readable here, because the
    // device path comes that way.
    board.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    board.process->start(QStringLiteral(VELMORA_UBOOT_SIM_PATH),
                         {QStringLiteral("--tftp-dir"), directory, QStringLiteral("--nand"),
                          directory + QStringLiteral("/nand.bin"), QStringLiteral("--nand-size"),
                          QString::number(kNandSize), QStringLiteral("--bootdelay"), QStringLiteral("-1"),
                          QStringLiteral("--tftp-net"), QStringLiteral("--tftp-port"), QString::number(tftpPort)});
    QElapsedTimer clock;
    clock.start();
    // No event loop runs yet, so waitForReadyRead has to drive the process. The slices of 100 ms
    // let the loop notice an exit or the time limit, and an incomplete line keeps it waiting.
    while (!board.process->canReadLine() && board.process->state() != QProcess::NotRunning && clock.elapsed() < 60000)
        board.process->waitForReadyRead(100);
    if (!board.process->canReadLine())
        return false;
    board.device = QString::fromLocal8Bit(board.process->readLine().trimmed());
    // O_NOCTTY keeps the device from becoming the bench's controlling terminal; O_CLOEXEC keeps
    // later child processes from inheriting the descriptor.
    board.held = ::open(QFile::encodeName(board.device).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return board.held >= 0;
}

// Fills the file with random data in blocks of 256 KiB, four to the MiB: 24 MiB take 96 blocks.
// Returns an empty path when the file cannot be opened.
QString writeImage(const QTemporaryDir &folder, const QString &name, int megabytes)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    std::vector<quint32> block(256 * 1024 / sizeof(quint32));
    for (int written = 0; written < megabytes * 4; ++written) {
        QRandomGenerator::global()->fillRange(block.data(), block.size());
        file.write(reinterpret_cast<const char *>(block.data()), qint64(block.size() * sizeof(quint32)));
    }
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int boards = option(arguments, "--boards", 4, 2, 10);
    // The upper bounds fit the chip's layout: 4 MiB of kernel from 1 MiB ends before 16 MiB, and
    // 100 MiB of root file system from there ends at 116 of 128 MiB.
    const int kernelMb = option(arguments, "--kernel-mb", 4, 1, 4);
    const int rootfsMb = option(arguments, "--rootfs-mb", 24, 1, 100);
    const int runs = option(arguments, "--runs", 1, 1, 20);

    QTemporaryDir folder;
    // Binding to port 0 lets the system pick a free UDP port. The socket is closed again so that
    // the TFTP server can take the port, which the boards and the settings file both receive.
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    const quint16 tftpPort = probe.localPort();
    probe.close();

    // Declared after the temporary folder and so destroyed before it: the simulators end while
    // their directories still exist.
    std::vector<std::unique_ptr<SimulatedBoard>> sims;
    QByteArray ini = "[Config]\r\nBoard Type=" + QByteArray(kBoardType)
        + "\r\n[TFTP]\r\nPort=" + QByteArray::number(tftpPort) + "\r\n[Ports]\r\n";
    QStringList ports;
    // The boards start before the settings are written, because each device path is known only
    // once its simulator has printed it.
    for (int board = 0; board < boards; ++board) {
        sims.push_back(std::make_unique<SimulatedBoard>());
        if (!startBoard(*sims.back(), folder, board, tftpPort)) {
            std::fprintf(stderr, "the simulated board %d did not start\n", board + 1);
            return 1;
        }
        const QString port = QStringLiteral("COM%1").arg(board + 1);
        ports << port;
        // Adds two lines for each board, for the first one COM1=<device> and COM1.IP=127.0.0.11.
        ini += QStringLiteral("%1=%2\r\n%1.IP=%3\r\n").arg(port, sims.back()->device, boardAddress(board)).toUtf8();
    }
    QFile settings(folder.filePath(QStringLiteral("Velmora.ini")));
    if (!settings.open(QIODevice::WriteOnly) || settings.write(ini) != ini.size())
        return 1;
    settings.close();
    const QString kernel = writeImage(folder, QStringLiteral("uImage"), kernelMb);
    const QString rootfs = writeImage(folder, QStringLiteral("rootfs.ubi"), rootfsMb);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points the commands at the bench's folder, which holds Velmora.ini, instead of the user's
    // own directories.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.path());
    environment.insert(QStringLiteral("XDG_STATE_HOME"), folder.path());
    environment.remove(QStringLiteral("DISPLAY"));
    const bool service = arguments.contains(QStringLiteral("--service"));
    // A service of the bench's own, or none at all.
    environment.insert(QStringLiteral("VELMORA_TFTPD"), service ? QStringLiteral(VELMORA_TFTPD_PATH) : QString());
    environment.insert(QStringLiteral("VELMORA_TFTP_SOCKET"), folder.filePath(QStringLiteral("tftpd.sock")));
    environment.insert(QStringLiteral("VELMORA_TFTPD_IDLE_MS"), QStringLiteral("300"));

    // One command; its wall-clock seconds, or -1 when it did not end well.
    auto timeRun = [&](const QStringList &cliArguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder.path());
        process.setStandardOutputFile(QProcess::nullDevice());
        // Each command overwrites this file, so after a failure it holds the output of the failed
        // command alone.
        process.setStandardErrorFile(folder.filePath(QStringLiteral("last-command.err")));
        QElapsedTimer clock;
        clock.start();
        process.start(QStringLiteral(VELMORA_CLI_PATH), cliArguments);
        if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            QFile err(folder.filePath(QStringLiteral("last-command.err")));
            err.open(QIODevice::ReadOnly);
            std::fprintf(stderr, "velmora-cli %s ended with %d:\n%s\n", qPrintable(cliArguments.join(QLatin1Char(' '))),
                         process.exitCode(), err.readAll().right(2000).constData());
            return -1.0;
        }
        // Spans the whole life of the process, its start and exit included.
        return clock.nsecsElapsed() / 1e9;
    };
    const QStringList images{QStringLiteral("--server-ip"), QStringLiteral("127.0.0.1"),
                             QStringLiteral("--kernel"),    kernel,
                             QStringLiteral("--rootfs"),    rootfs};

    // Everything the bench's processes spent: velmora-cli and the boards.
    auto cpuSeconds = [&] {
        // The two sources do not overlap: ended commands come from getrusage, the running boards
        // from /proc.
        double seconds = childrenCpuSeconds();
        for (const std::unique_ptr<SimulatedBoard> &sim : sims)
            seconds += processCpuSeconds(sim->process->processId());
        return seconds;
    };
    std::vector<double> sequential;
    std::vector<double> together;
    double sequentialCpu = 0;
    double togetherCpu = 0;
    double sequentialCli = 0;
    double togetherCli = 0;
    for (int run = 0; run < runs; ++run) {
        double oneByOne = 0;
        const double cpuBefore = cpuSeconds();
        const double cliBefore = childrenCpuSeconds();
        // Adds up the commands' own times, so the bench's work between two commands does not
        // count.
        for (int board = 0; board < boards; ++board) {
            const double seconds =
                timeRun(QStringList{QStringLiteral("flash"), QStringLiteral("--port"), ports.at(board),
                                    QStringLiteral("--board-ip"), boardAddress(board)}
                        + images);
            if (seconds < 0)
                return 1;
            oneByOne += seconds;
        }
        sequential.push_back(oneByOne);
        // One reading closes the sequential part and opens the simultaneous one.
        const double cpuBetween = cpuSeconds();
        sequentialCpu += cpuBetween - cpuBefore;
        const double cliBetween = childrenCpuSeconds();
        // No board ends during the runs, so the boards' CPU time stays out of this difference.
        sequentialCli += cliBetween - cliBefore;
        // A single --board-ip could not serve several boards; the addresses stand in the settings
        // as COMn.IP.
        const double atOnce = timeRun(
            QStringList{QStringLiteral("flash"), QStringLiteral("--port"), ports.join(QLatin1Char(','))} + images);
        if (atOnce < 0)
            return 1;
        together.push_back(atOnce);
        togetherCpu += cpuSeconds() - cpuBetween;
        togetherCli += childrenCpuSeconds() - cliBetween;
    }
    std::sort(sequential.begin(), sequential.end());
    std::sort(together.begin(), together.end());
    // The median; with an even number of runs the upper of the two middle values, for 4 runs the
    // third smallest.
    const double oneByOne = sequential[sequential.size() / 2];
    const double atOnce = together[together.size() / 2];
    const double ratio = atOnce / oneByOne;
    std::printf("%d simulated boards, each a %d MiB kernel and a %d MiB root file system by TFTP from its own\n"
                "address (127.0.0.x) through %s, median of %d run(s):\n",
                boards, kernelMb, rootfsMb, service ? "the shared velmora-tftpd" : "each command's own server", runs);
    std::printf("  one after the other (%d flash commands, one port each): %7.2f s\n", boards, oneByOne);
    // The field narrows as the port list grows, to keep the seconds in line with the row above:
    // four ports make 19 characters, leaving a width of 10. It never drops below 1.
    std::printf("  all at once (one flash --port %s): %*.2f s\n", qPrintable(ports.join(QLatin1Char(','))),
                std::max(1, 22 - int(ports.join(QLatin1Char(',')).size()) + 7), atOnce);
    std::printf("  at once / one after the other: %.2f  (goal <= 0.40: %s)\n", ratio, ratio <= 0.4 ? "met" : "NOT met");
    std::printf("  CPU seconds of velmora-cli and the simulated boards, per run: %.2f one after the other, %.2f at\n"
                "  once, on %u cores (the simulated boards' downloads and NAND writes share this PC's cores,\n"
                "  where real boards would each work on their own)%s\n",
                sequentialCpu / runs, togetherCpu / runs, std::thread::hardware_concurrency(),
                service ? "; velmora-tftpd's own is not counted" : "");
    std::printf("  of which velmora-cli: %.2f one after the other, %.2f at once\n", sequentialCli / runs,
                togetherCli / runs);
    // A missed goal still returns 0; the exit code tells only whether the boards and commands
    // worked.
    return 0;
}
