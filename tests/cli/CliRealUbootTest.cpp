// velmora-cli flash against a real U-Boot (Debian's build for QEMU's ARM
// "virt" board) on a network of the test's own: the board fetches the
// kernel from velmora-cli's own TFTP server, then fails the NAND step in
// its own words, since it has no NAND. Needs qemu-system-arm, u-boot-qemu
// and root; without them the test skips, except under CI.

#include "CliRun.h"
#include "GuestNetwork.h"
#include "QemuBoard.h"

using testsupport::CliRun;
using testsupport::GuestNetwork;
using testsupport::QemuBoard;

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
    QByteArray kernel(300'007, Qt::Uninitialized);
    for (int i = 0; i < kernel.size(); ++i)
        kernel[i] = static_cast<char>((i * 7 + i / 509) & 0xFF);
    const QString path = cli.writeFile(QStringLiteral("uImage"), kernel);

    const CliRun::Result result =
        cli.run({QStringLiteral("flash"), QStringLiteral("--json"), QStringLiteral("--port"), QStringLiteral("COM1"),
                 QStringLiteral("--server-ip"), QString::fromLatin1(GuestNetwork::kHostAddress),
                 QStringLiteral("--kernel"), path},
                120000);
    EXPECT_EQ(result.exitCode, 1) << result.all().toStdString();
    EXPECT_TRUE(result.err.contains("[Velmora] TFTP: sent uImage (300007 bytes)")) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("Bytes transferred = 300007")) << result.err.toStdString();
    const QList<QJsonObject> steps = CliRun::jsonLines(result.out);
    ASSERT_EQ(steps.size(), 1) << result.out.toStdString();
    EXPECT_EQ(steps[0].value(QStringLiteral("action")).toString(), QStringLiteral("flash-kernel"));
    EXPECT_EQ(steps[0].value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    const QString reason = steps[0].value(QStringLiteral("reason")).toString();
    EXPECT_TRUE(reason.contains(QStringLiteral("the erase and write failed"))) << reason.toStdString();
    EXPECT_TRUE(reason.contains(QStringLiteral("Unknown command 'nand'"))) << reason.toStdString();
    board.stop();
}
