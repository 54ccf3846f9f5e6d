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

// The real board on a network of the test's own, and velmora-cli's
// settings for it.
class CliRealUbootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_REAL_UBOOT(m_network);
        QemuBoard::Options options;
        options.tapFd = m_network->tapFd();
        ASSERT_TRUE(m_board.start(options)) << m_board.errorString().toStdString();
    }
    void TearDown() override { m_board.stop(); }

    // velmora-cli on `device`, for Series C (row 2), which keeps its images
    // at 0x42000000, in this board's RAM; 167772687 is 10.0.2.15.
    void setUpCli(const QString &device)
    {
        m_cli.mapPort(1, device);
        m_cli.writeIni("[Config]\r\nBoard Type=2\r\nIP=167772687\r\n[TFTP]\r\nEnabled=1\r\nPort=69\r\n");
    }
    static QStringList flashKernel(const QString &path, const QStringList &more = {})
    {
        return QStringList{QStringLiteral("flash"),
                           QStringLiteral("--port"),
                           QStringLiteral("COM1"),
                           QStringLiteral("--server-ip"),
                           QString::fromLatin1(GuestNetwork::kHostAddress),
                           QStringLiteral("--kernel"),
                           path}
        + more;
    }

    std::unique_ptr<GuestNetwork> m_network;
    QemuBoard m_board;
    CliRun m_cli;
};

TEST_F(CliRealUbootTest, TheKernelComesFromOurServerAndTheNandStepFailsWithTheBoardsWords)
{
    m_board.closeDevice(); // velmora-cli is the board's terminal from now on
    setUpCli(m_board.devicePath());
    const QByteArray kernel = testKernel();
    const QString path = m_cli.writeFile(QStringLiteral("uImage"), kernel);

    const CliRun::Result result = m_cli.run(flashKernel(path, {QStringLiteral("--json")}), 120000);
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
}

// With the default window, the real board asks velmora-cli's server for
// windows of 16 blocks (U-Boot 2020.07 and later), and the variable is gone
// from its environment once the download is over.
TEST_F(CliRealUbootTest, TheBoardFetchesInWindowsOfTheDefaultSize)
{
    m_board.closeDevice();
    m_cli.useDefaultTftpWindow();
    setUpCli(m_board.devicePath());
    const QString path = m_cli.writeFile(QStringLiteral("uImage"), testKernel());
    const CliRun::Result result = m_cli.run(flashKernel(path), 120000);
    EXPECT_EQ(result.exitCode, 1) << result.all().toStdString(); // no NAND on this board
    const QString said = result.all();
    EXPECT_TRUE(said.contains(QStringLiteral("=> setenv tftpwindowsize 16"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("TFTP: sent uImage (300007 bytes)"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral(", 16 blocks a window"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Bytes transferred = 300007"))) << said.toStdString();

    const CliRun::Result printed =
        m_cli.run({QStringLiteral("printenv"), QStringLiteral("--port"), QStringLiteral("COM1")}, 60000);
    EXPECT_EQ(printed.exitCode, 0) << printed.all().toStdString();
    EXPECT_TRUE(printed.all().contains(QStringLiteral("serverip=10.0.2.2"))) << printed.all().toStdString();
    EXPECT_FALSE(printed.all().contains(QStringLiteral("tftpwindowsize"))) << printed.all().toStdString();
}

// The test sits on the serial line between velmora-cli and the board. As
// soon as the board has printed the count of a good download, it presses
// the board's reset button, and lets velmora-cli see the rest of the
// board's output only once the restarted board printed its banner: a board
// that restarted between the count and its prompt, every time.
TEST_F(CliRealUbootTest, ARestartRightAfterTheCountErasesNothing)
{
    QemuBoard &board = m_board;
    Pty line;
    ASSERT_TRUE(line.isValid());
    setUpCli(line.slavePath());
    const QString path = m_cli.writeFile(QStringLiteral("uImage"), testKernel());
    const std::unique_ptr<QProcess> process = m_cli.start(flashKernel(path, {QStringLiteral("--json")}));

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
}
