// The time velmora-cli adds around a flash beyond the board's own work:
// start-up, the TFTP server's start, line pacing, the record, the exit.
// A stand-in board on a pseudo-terminal answers every line at once
// (download and write take no time), so what remains of a run is
// velmora-cli's own, plus the pauses the sequence prescribes (the dialog
// makes them too), which are printed apart. The board's own proofs
// (crc32, read-back) are left out: the stand-in board has no memory to sum,
// and what they cost on a real board is bench_verify's figure.
//
//   bench_cli [--runs N]

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The sequence's own waits for a kernel: two 200 ms pauses after the
// address lines, two after the TFTP window's lines (set before the
// download, deleted after it), and the 150 ms of quiet after the prompt
// that ends each of the two waits.
constexpr double kPrescribedMs = 4 * 200 + 2 * 150;
constexpr qint64 kImageSize = 1'000'000;

// Answers like U-Boot, at once: the echo, then what the command prints.
void serveBoard(int master, std::atomic_bool &stop)
{
    QByteArray line;
    while (!stop) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 20) <= 0)
            continue;
        char buffer[256];
        const ssize_t count = ::read(master, buffer, sizeof buffer);
        if (count <= 0)
            continue;
        for (ssize_t i = 0; i < count; ++i) {
            if (buffer[i] != '\r') {
                line += buffer[i];
                continue;
            }
            QByteArray answer = line + "\r\n";
            if (line.contains("tftp "))
                answer += "Bytes transferred = " + QByteArray::number(kImageSize) + " (f4240 hex)\r\n";
            else if (line.contains("nand write"))
                answer += "\r\nNAND erase: device 0 offset 0x100000, size 0x500000\r\nOK\r\n\r\nNAND write: device 0 "
                          "offset 0x100000, size 0x400000\r\n 4194304 bytes written: OK\r\n";
            answer += "=> ";
            [[maybe_unused]] const ssize_t written = ::write(master, answer.constData(), size_t(answer.size()));
            line.clear();
        }
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    int runs = 9;
    const QStringList arguments = QCoreApplication::arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--runs")); at > 0 && at + 1 < arguments.size())
        runs = std::max(1, arguments.at(at + 1).toInt());

    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    const QByteArray device = ::ttyname(slave);

    QTemporaryDir folder;
    QFile ini(folder.filePath(QStringLiteral("Velmora.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write("[Config]\r\nIP=-1062731420\r\n[Ports]\r\nCOM1=" + device + "\r\n");
    ini.close();
    QFile image(folder.filePath(QStringLiteral("uImage")));
    image.open(QIODevice::WriteOnly);
    image.write(QByteArray(kImageSize, '\x5a'));
    image.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.path());
    environment.insert(QStringLiteral("XDG_STATE_HOME"), folder.path());
    environment.remove(QStringLiteral("DISPLAY"));

    auto timeRun = [&](const QStringList &cliArguments, int *exitCode) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder.path());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        process.start(QStringLiteral(VELMORA_CLI_PATH), cliArguments);
        process.waitForFinished(60000);
        *exitCode = process.exitCode();
        return clock.nsecsElapsed() / 1e6;
    };

    std::atomic_bool stop{false};
    std::thread board(serveBoard, master, std::ref(stop));

    std::vector<double> startUps;
    std::vector<double> flashes;
    int exitCode = 0;
    for (int run = 0; run < runs; ++run) {
        startUps.push_back(timeRun({QStringLiteral("--version")}, &exitCode));
        // Port 0: the built-in server starts on any free port, as it would on 69.
        flashes.push_back(timeRun({QStringLiteral("flash"), QStringLiteral("--port"), QStringLiteral("COM1"),
                                   QStringLiteral("--server-ip"), QStringLiteral("127.0.0.1"),
                                   QStringLiteral("--tftp-port"), QStringLiteral("0"), QStringLiteral("--no-verify"),
                                   QStringLiteral("--kernel"), folder.filePath(QStringLiteral("uImage"))},
                                  &exitCode));
        if (exitCode != 0) {
            std::fprintf(stderr, "velmora-cli flash ended with %d\n", exitCode);
            stop = true;
            board.join();
            return 1;
        }
    }
    stop = true;
    board.join();

    const double flash = median(flashes);
    const double added = flash - kPrescribedMs;
    std::printf("velmora-cli around one kernel flash, median of %d runs (the board answers at once):\n", runs);
    std::printf("  process start and exit alone (--version): %7.1f ms\n", median(startUps));
    std::printf("  whole flash command:                      %7.1f ms\n", flash);
    std::printf("  of which the sequence's prescribed pauses: %6.1f ms (2 x 200 ms after the address lines,\n"
                "                                             2 x 200 ms after the TFTP window's lines,\n"
                "                                             2 x 150 ms of quiet after the prompt)\n",
                kPrescribedMs);
    std::printf("  added by velmora-cli (start-up, TFTP server, sending, record, exit): %.1f ms  (goal < 300 ms: %s)\n",
                added, added < 300 ? "met" : "NOT met");
    return 0;
}
