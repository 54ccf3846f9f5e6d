// What the board's own proof of an image costs beside its download, on a
// real U-Boot (Debian's u-boot-qemu under qemu-system-arm, on a network
// of its own; needs root): velmora-cli flashes a 48 MiB root file system
// from its own TFTP server, with and without verification. The board has
// no NAND, so each run ends at the erase; what differs between the two is
// the crc32 of the copy in RAM. The crc32 line alone is then timed on the
// board directly, over the copy the last run left in its RAM.
//
//   bench_verify [--runs N]

#include "GuestNetwork.h"
#include "QemuBoard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using testsupport::GuestNetwork;
using testsupport::QemuBoard;

namespace {

constexpr qint64 kImageSize = 48 << 20;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    int runs = 3;
    const QStringList arguments = QCoreApplication::arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--runs")); at > 0 && at + 1 < arguments.size())
        runs = std::max(1, arguments.at(at + 1).toInt());

    std::unique_ptr<GuestNetwork> network;
    if (const QString missing = testsupport::PrepareRealBoard(network); !missing.isEmpty()) {
        std::fprintf(stderr, "bench_verify needs a real U-Boot under QEMU: %s\n", qPrintable(missing));
        return 1;
    }
    QemuBoard board;
    QemuBoard::Options options;
    options.tapFd = network->tapFd();
    if (!board.start(options)) {
        std::fprintf(stderr, "the board did not start: %s\n", qPrintable(board.errorString()));
        return 1;
    }
    board.closeDevice(); // velmora-cli is the board's terminal during the runs

    QTemporaryDir folder;
    QFile ini(folder.filePath(QStringLiteral("Velmora.ini")));
    ini.open(QIODevice::WriteOnly);
    // Series C (row 2) keeps its images at 0x42000000, in this board's
    // RAM; its root file system goes to NAND as YAFFS2, so it is proven in
    // RAM only. 167772687 is 10.0.2.15.
    ini.write("[Config]\r\nBoard Type=2\r\nIP=167772687\r\n[TFTP]\r\nEnabled=1\r\nPort=69\r\n[Ports]\r\nCOM1="
              + board.devicePath().toUtf8() + "\r\n");
    ini.close();
    QByteArray bytes(kImageSize, Qt::Uninitialized);
    for (qint64 i = 0; i < kImageSize; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 509) & 0xFF);
    QFile image(folder.filePath(QStringLiteral("rootfs.yaffs2")));
    image.open(QIODevice::WriteOnly);
    image.write(bytes);
    image.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.path());
    environment.insert(QStringLiteral("XDG_STATE_HOME"), folder.path());

    // The step's own seconds, as velmora-cli's JSON tells them; -1 when the
    // run did not go as far as the erase.
    auto flashSeconds = [&](bool verify) {
        QProcess process;
        process.setProcessEnvironment(environment);
        QStringList cliArguments{QStringLiteral("flash"),       QStringLiteral("--json"),
                                 QStringLiteral("--port"),      QStringLiteral("COM1"),
                                 QStringLiteral("--server-ip"), QString::fromLatin1(GuestNetwork::kHostAddress),
                                 QStringLiteral("--rootfs"),    image.fileName()};
        if (!verify)
            cliArguments << QStringLiteral("--no-verify");
        process.start(QStringLiteral(VELMORA_CLI_PATH), cliArguments);
        process.waitForFinished(300000);
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray console = process.readAllStandardError();
        const QJsonObject step = QJsonDocument::fromJson(out.trimmed()).object();
        const bool reachedErase = step.value(QStringLiteral("reason")).toString().contains(QStringLiteral("nand"));
        if (!reachedErase || (verify && !console.contains("==> "))) {
            std::fprintf(stderr, "an unexpected run:\n%s\n%s\n", out.constData(), console.right(2000).constData());
            return -1.0;
        }
        return step.value(QStringLiteral("seconds")).toDouble();
    };

    std::vector<double> plain;
    std::vector<double> proven;
    for (int run = 0; run < runs; ++run) {
        const double without = flashSeconds(false);
        const double with = flashSeconds(true);
        if (without < 0 || with < 0)
            return 1;
        plain.push_back(without);
        proven.push_back(with);
        std::printf("  run %d: %.2f s without, %.2f s with the proof\n", run + 1, without, with);
        std::fflush(stdout);
    }

    // The crc32 line alone, over the copy the last run left in RAM.
    std::vector<double> sums;
    if (board.openDevice()) {
        // A reopened device passes what is sent only after a moment.
        QThread::msleep(1000);
        board.write("\r");
        board.readUntilPrompt(5000);
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer clock;
            clock.start();
            const std::optional<QByteArray> answer =
                board.runCommand("crc32 42000000 " + QByteArray::number(kImageSize, 16), 60000);
            if (!answer || !answer->contains("==> ")) {
                std::fprintf(stderr, "crc32 did not answer: %s\n", answer ? answer->constData() : "(nothing)");
                return 1;
            }
            sums.push_back(clock.nsecsElapsed() / 1e6);
        }
    }
    board.stop();

    const auto [fewest, most] = std::minmax_element(plain.begin(), plain.end());
    std::printf("A 48 MiB image on the real U-Boot under QEMU, median of %d runs:\n", runs);
    std::printf("  flash step without the proof (download from velmora-cli's server, the erase fails): %6.2f s"
                " (%.2f to %.2f)\n",
                median(plain), *fewest, *most);
    std::printf("  the same step with the board's crc32 of its copy before the erase:                 %6.2f s\n",
                median(proven));
    std::printf("  difference of the two medians (as noisy as the download):                          %6.2f s\n",
                median(proven) - median(plain));
    if (!sums.empty()) {
        const double proof = median(sums);
        std::printf("  the proof itself: the crc32 line, sent until the board's prompt is back:           %6.3f s"
                    " (%.1f %% of the step)\n",
                    proof / 1000, 100 * proof / 1000 / median(plain));
    }
    return 0;
}
