// velmora-cli flash against a real U-Boot (Debian's build for QEMU's ARM
// "virt" board) on a network of the test's own: the board fetches the
// kernel from velmora-cli's own TFTP server and sums it with its own crc32,
// then fails the NAND step in its own words, since it has no NAND. Needs qemu-system-arm, u-boot-qemu
// and root; without them the test skips, except under CI.

#include "CliRun.h"
#include "GuestNetwork.h"
#include "QemuBoard.h"
#include "UbootAnswers.h"
#include "support/Pty.h"

#include <QElapsedTimer>

using testsupport::CliRun;
using testsupport::GuestNetwork;
using testsupport::Pty;
using testsupport::QemuBoard;

namespace {

QByteArray testKernel()
{
    QByteArray kernel(300'007, Qt::Uninitialized);
    for (int i = 0; i < kernel.size(); ++i)
        kernel[i] = static_cast<char>((i * 7 + i / 509) & 0xFF);
    return kernel;
}

} // namespace

TEST(CliRealUbootTest, TheKernelComesFromOurServerAndTheNandStepFailsWithTheBoardsWords)
{
    std::unique_ptr<GuestNetwork> network;
    SKIP_WITHOUT_REAL_UBOOT(network);
    QemuBoard board;
    QemuBoard::Options options;
    options.tapFd = network->tapFd();
    ASSERT_TRUE(board.start(options)) << board.errorString().toStdString();
    board.closeDevice(); // velmora-cli is the board's terminal from now on

    CliRun cli;
    cli.mapPort(1, board.devicePath());
    // Series C (row 2) keeps its images at 0x42000000, in this board's RAM;
    // 167772687 is 10.0.2.15.
    cli.writeIni("[Config]\r\nBoard Type=2\r\nIP=167772687\r\n[TFTP]\r\nEnabled=1\r\nPort=69\r\n");
    const QByteArray kernel = testKernel();
    const QString path = cli.writeFile(QStringLiteral("uImage"), kernel);

    const CliRun::Result result =
        cli.run({QStringLiteral("flash"), QStringLiteral("--json"), QStringLiteral("--port"), QStringLiteral("COM1"),
                 QStringLiteral("--server-ip"), QString::fromLatin1(GuestNetwork::kHostAddress),
                 QStringLiteral("--kernel"), path},
                120000);
    EXPECT_EQ(result.exitCode, 1) << result.all().toStdString();
    EXPECT_TRUE(result.err.contains("[Velmora] TFTP: sent uImage (300007 bytes)")) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("Bytes transferred = 300007")) << result.err.toStdString();
    // The board's own sum of its copy, before the NAND step.
    EXPECT_TRUE(result.err.contains("crc32 42000000 493e7")) << result.err.toStdString();
    const QByteArray sum = "crc32 for 42000000 ... 420493e6 ==> "
        + QByteArray::number(ubootanswers::crc32Of(kernel), 16).rightJustified(8, '0');
    EXPECT_TRUE(result.err.contains(sum)) << sum.toStdString() << "\n" << result.err.toStdString();
    EXPECT_LT(result.err.indexOf(sum), result.err.indexOf("nand erase")) << result.err.toStdString();
    const QList<QJsonObject> steps = CliRun::jsonLines(result.out);
    ASSERT_EQ(steps.size(), 1) << result.out.toStdString();
    EXPECT_EQ(steps[0].value(QStringLiteral("action")).toString(), QStringLiteral("flash-kernel"));
    EXPECT_EQ(steps[0].value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    const QString reason = steps[0].value(QStringLiteral("reason")).toString();
    EXPECT_TRUE(reason.contains(QStringLiteral("the erase and write failed"))) << reason.toStdString();
    EXPECT_TRUE(reason.contains(QStringLiteral("Unknown command 'nand'"))) << reason.toStdString();
    board.stop();
}

// With the default window, the real board asks velmora-cli's server for
// windows of 16 blocks (U-Boot 2020.07 and later), and the variable is gone
// from its environment once the download is over.
TEST(CliRealUbootTest, TheBoardFetchesInWindowsOfTheDefaultSize)
{
    std::unique_ptr<GuestNetwork> network;
    SKIP_WITHOUT_REAL_UBOOT(network);
    QemuBoard board;
    QemuBoard::Options options;
    options.tapFd = network->tapFd();
    ASSERT_TRUE(board.start(options)) << board.errorString().toStdString();
    board.closeDevice();

    CliRun cli;
    cli.useDefaultTftpWindow();
    cli.mapPort(1, board.devicePath());
    cli.writeIni("[Config]\r\nBoard Type=2\r\nIP=167772687\r\n[TFTP]\r\nEnabled=1\r\nPort=69\r\n");
    const QString path = cli.writeFile(QStringLiteral("uImage"), testKernel());
    const CliRun::Result result = cli.run(
        {QStringLiteral("flash"), QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral("--server-ip"),
         QString::fromLatin1(GuestNetwork::kHostAddress), QStringLiteral("--kernel"), path},
        120000);
    EXPECT_EQ(result.exitCode, 1) << result.all().toStdString(); // no NAND on this board
    const QString said = result.all();
    EXPECT_TRUE(said.contains(QStringLiteral("=> setenv tftpwindowsize 16"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("TFTP: sent uImage (300007 bytes)"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral(", 16 blocks a window"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Bytes transferred = 300007"))) << said.toStdString();

    const CliRun::Result printed =
        cli.run({QStringLiteral("printenv"), QStringLiteral("--port"), QStringLiteral("COM1")}, 60000);
    EXPECT_EQ(printed.exitCode, 0) << printed.all().toStdString();
    EXPECT_TRUE(printed.all().contains(QStringLiteral("serverip=10.0.2.2"))) << printed.all().toStdString();
    EXPECT_FALSE(printed.all().contains(QStringLiteral("tftpwindowsize"))) << printed.all().toStdString();
    board.stop();
}

// The test sits on the serial line between velmora-cli and the board. As
// soon as the board has printed the count of a good download, it presses
// the board's reset button, and lets velmora-cli see the rest of the
// board's output only once the restarted board printed its banner: a board
// that restarted between the count and its prompt, every time.
TEST(CliRealUbootTest, ARestartRightAfterTheCountErasesNothing)
{
    std::unique_ptr<GuestNetwork> network;
    SKIP_WITHOUT_REAL_UBOOT(network);
    QemuBoard board;
    QemuBoard::Options options;
    options.tapFd = network->tapFd();
    ASSERT_TRUE(board.start(options)) << board.errorString().toStdString();
    Pty line;
    ASSERT_TRUE(line.isValid());

    CliRun cli;
    cli.mapPort(1, line.slavePath());
    cli.writeIni("[Config]\r\nBoard Type=2\r\nIP=167772687\r\n[TFTP]\r\nEnabled=1\r\nPort=69\r\n");
    const QByteArray kernel = testKernel();
    const QString path = cli.writeFile(QStringLiteral("uImage"), kernel);
    const std::unique_ptr<QProcess> process =
        cli.start({QStringLiteral("flash"), QStringLiteral("--json"), QStringLiteral("--port"), QStringLiteral("COM1"),
                   QStringLiteral("--server-ip"), QString::fromLatin1(GuestNetwork::kHostAddress),
                   QStringLiteral("--kernel"), path});

    enum class Relay { UntilCount, UntilBanner, Through } relay = Relay::UntilCount;
    QByteArray held;
    QByteArray toBoard;
    QElapsedTimer elapsed;
    elapsed.start();
    while (process->state() != QProcess::NotRunning && elapsed.elapsed() < 120000) {
        const QByteArray sent = line.readAll(10);
        toBoard += sent;
        if (!sent.isEmpty()) {
            ASSERT_TRUE(board.write(sent));
        }
        const QByteArray answered = board.readFor(10);
        if (relay == Relay::Through) {
            line.write(answered);
        } else {
            held += answered;
            const qsizetype count = held.indexOf("Bytes transferred = ");
            const qsizetype countEnd = count >= 0 ? held.indexOf('\n', count) : -1;
            if (relay == Relay::UntilCount && countEnd >= 0) {
                ASSERT_TRUE(line.write(held.left(countEnd + 1)));
                held.remove(0, countEnd + 1);
                ASSERT_TRUE(board.resetMachine()) << board.errorString().toStdString();
                relay = Relay::UntilBanner;
            } else if (relay == Relay::UntilCount && count < 0) {
                // Everything before the count goes through as it comes.
                const qsizetype keep = std::max<qsizetype>(0, held.size() - 32);
                ASSERT_TRUE(line.write(held.left(keep)));
                held.remove(0, keep);
            } else if (relay == Relay::UntilBanner && held.contains("U-Boot 20")) {
                ASSERT_TRUE(line.write(held));
                held.clear();
                relay = Relay::Through;
            }
        }
        process->waitForFinished(0);
    }
    ASSERT_EQ(process->state(), QProcess::NotRunning);
    EXPECT_EQ(relay, Relay::Through) << "the board never printed its count, or never restarted";
    const QByteArray out = process->readAllStandardOutput();
    EXPECT_EQ(process->exitCode(), 1) << out.toStdString();
    EXPECT_FALSE(toBoard.contains("nand")) << toBoard.toStdString();
    const QList<QJsonObject> steps = CliRun::jsonLines(out);
    ASSERT_EQ(steps.size(), 1) << out.toStdString();
    EXPECT_EQ(steps[0].value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    const QString reason = steps[0].value(QStringLiteral("reason")).toString();
    EXPECT_TRUE(reason.contains(QStringLiteral("the board restarted after the download; nothing was erased")))
        << reason.toStdString();
    board.stop();
}
