// The download time of a large image on a real U-Boot (Debian's
// u-boot-qemu under QEMU, its network card on a tap device) from Velmora's
// built-in TFTP server: one block a window, what a board does without
// tftpwindowsize, against Velmora's default window ([TFTP] WindowSize),
// side by side in one run, alternating, median of the runs. The board gets
// the lines Velmora sends; the time is the server's, from the request to
// the last acknowledgement, next to the console's (line sent to prompt).
// Needs root (the tap), qemu-system-arm and u-boot-qemu.
//
//   bench_uboot_window [--runs N (3)] [--mib M (48)]

#include "GuestNetwork.h"
#include "QemuBoard.h"
#include "provisioning/Sequences.h"
#include "settings/SettingsKeys.h"
#include "support/PatternBytes.h"
#include "tftp/ServedFiles.h"
#include "tftp/TftpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using testsupport::GuestNetwork;
using testsupport::QemuBoard;

// Series C's RAM address for its images: inside the 512 MiB of QEMU's board.
constexpr const char *kLoadAddress = "0x42000000";
constexpr const char *kImageName = "rootfs.yaffs2";

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Times
{
    std::vector<double> serverMs;
    std::vector<double> consoleMs;
};

int argumentAfter(const QStringList &arguments, const QString &name, int fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at > 0 && at + 1 < arguments.size() ? std::max(1, arguments.at(at + 1).toInt()) : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int runs = argumentAfter(arguments, QStringLiteral("--runs"), 3);
    const int mib = argumentAfter(arguments, QStringLiteral("--mib"), 48);
    const int defaultWindow = settings::kTftpWindowSizeKey.defaultValue;

    std::unique_ptr<GuestNetwork> network;
    if (const QString missing = testsupport::PrepareRealBoard(network); !missing.isEmpty()) {
        std::fprintf(stderr, "a real U-Boot can't run here: %s\n", qPrintable(missing));
        return 1;
    }

    QTemporaryDir folder;
    const QString path = folder.filePath(QString::fromLatin1(kImageName));
    {
        QFile image(path);
        if (!image.open(QIODevice::WriteOnly) || image.write(testsupport::Pattern(qsizetype(mib) << 20)) < 0) {
            std::fprintf(stderr, "can't write %s\n", qPrintable(path));
            return 1;
        }
    }

    auto files = std::make_shared<tftp::ServedFiles>();
    files->setPaths({path.toStdString()});
    std::mutex reportLock;
    std::optional<tftp::TransferReport> lastReport;
    tftp::TftpServer server(files, [&](const tftp::TransferReport &report) {
        const std::lock_guard<std::mutex> hold(reportLock);
        lastReport = report;
    });
    if (const base::Result<void> started = server.start(69); !started) {
        std::fprintf(stderr, "the TFTP server can't start on port 69: %s\n", started.reason().c_str());
        return 1;
    }

    QemuBoard board;
    QemuBoard::Options options;
    options.tapFd = network->tapFd();
    if (!board.start(options)) {
        std::fprintf(stderr, "the board did not start: %s\n", qPrintable(board.errorString()));
        return 1;
    }
    const auto run = [&](const QByteArray &line, int timeoutMs = 10000) {
        return board.runCommand(line, timeoutMs).value_or("<no prompt>");
    };
    run(QByteArray("setenv ipaddr ") + GuestNetwork::kBoardAddress);
    run(QByteArray("setenv serverip ") + GuestNetwork::kHostAddress);

    Times times[2];
    const int windows[2] = {1, defaultWindow};
    for (int round = 0; round < runs; ++round) {
        for (int which = 0; which < 2; ++which) {
            // Set even to 1: U-Boot keeps the last window it read until it
            // starts again, though the variable is deleted.
            run(provisioning::TftpWindowLine(windows[which]));
            {
                const std::lock_guard<std::mutex> hold(reportLock);
                lastReport.reset();
            }
            QElapsedTimer clock;
            clock.start();
            const QByteArray answer = run(QByteArray("tftp ") + kLoadAddress + ' ' + kImageName, 300000);
            const double consoleMs = double(clock.nsecsElapsed()) / 1e6;
            run(provisioning::TftpWindowUnsetLine());
            std::optional<tftp::TransferReport> report;
            for (int wait = 0; wait < 100 && !report; ++wait) {
                {
                    const std::lock_guard<std::mutex> hold(reportLock);
                    report = lastReport;
                }
                if (!report)
                    board.readFor(10);
            }
            const QByteArray count = "Bytes transferred = " + QByteArray::number(qint64(mib) << 20);
            if (!answer.contains(count) || !report || !report->success
                || report->windowSize != std::uint16_t(windows[which])) {
                std::fprintf(stderr, "the download with window %d failed:\n%s\n", windows[which], answer.constData());
                return 1;
            }
            times[which].serverMs.push_back(double(report->duration.count()));
            times[which].consoleMs.push_back(consoleMs);
        }
    }
    board.stop();

    std::printf("Real U-Boot (u-boot-qemu under QEMU, tap device) fetching a %d MiB image from the built-in TFTP\n"
                "server, median of %d runs each:\n",
                mib, runs);
    double serverMs[2];
    for (int which = 0; which < 2; ++which) {
        serverMs[which] = median(times[which].serverMs);
        const double console = median(times[which].consoleMs);
        std::printf("  window %2d: %7.0f ms (%5.1f MiB/s) by the server, %7.0f ms from the tftp line to the prompt\n",
                    windows[which], serverMs[which], mib / (serverMs[which] / 1000.0), console);
    }
    const double ratio = serverMs[0] / serverMs[1];
    std::printf("  window %d is %.1f times as fast as window 1 (goal at least 3: %s)\n", defaultWindow, ratio,
                ratio >= 3 ? "met" : "NOT met");
    return 0;
}
