// velmora-cli's images: opened once when checked and served from that open
// file, only regular files, and never sent while the built-in server the
// settings ask for does not serve.

#include "CliRun.h"
#include "SimBoard.h"
#include "support/HeldUdpPort.h"
#include "support/PatternBytes.h"
#include "support/Pty.h"
#include "support/WaitUntil.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

using testsupport::CliRun;
using testsupport::HeldUdpPort;
using testsupport::Pty;
using testsupport::PtyRecorder;
using testsupport::SimBoard;

namespace {

// Lower-case hex, 64 characters, which is the form compared with the sha256 field of the JSON and
// searched for in the record.
QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// COM1 is the port each test maps to its own pseudo-terminal or simulated board with mapPort(1,
// ...). The loopback server address keeps the transfer on this machine.
const QStringList kToLoopback = {QStringLiteral("--json"), QStringLiteral("--port"), QStringLiteral("COM1"),
                                 QStringLiteral("--server-ip"), QStringLiteral("127.0.0.1")};

} // namespace

// A step refused before the port opens: one JSON object, exit 1, and the
// board never sees a byte.
class CliRefusalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // working terminal.
        ASSERT_TRUE(m_board.isValid());
        m_cli.mapPort(1, m_board.slavePath());
    }

    // Runs flash with the loopback arguments plus the given ones and checks the refusal from every
    // side: exit code, JSON, record and serial line. The ASSERT inside leaves this helper alone,
    // so a calling test carries on with its next case.
    void expectRefused(const QStringList &arguments, const QString &action, const QStringList &reasonParts)
    {
        const CliRun::Result result = m_cli.run(QStringList{QStringLiteral("flash")} + kToLoopback + arguments);
        EXPECT_EQ(result.exitCode, 1) << result.all().toStdString();
        const QList<QJsonObject> steps = CliRun::jsonLines(result.out);
        // Fatal, because steps[0] is read next and an empty list has no such element.
        ASSERT_EQ(steps.size(), 1) << result.out.toStdString();
        EXPECT_EQ(steps[0].value(QStringLiteral("action")).toString(), action);
        EXPECT_EQ(steps[0].value(QStringLiteral("result")).toString(), QStringLiteral("refused"));
        const QString reason = steps[0].value(QStringLiteral("reason")).toString();
        // Parts are matched separately, so their order and the text between them are free to
        // change.
        for (const QString &part : reasonParts)
            EXPECT_TRUE(reason.contains(part)) << part.toStdString() << " in " << reason.toStdString();
        EXPECT_TRUE(m_cli.recordText().isEmpty());
        // Absence can only be shown by waiting: this gives a stray byte up to 300 ms to arrive
        // before the recorder is checked for being empty.
        m_recorder.waitFor(1, 300);
        EXPECT_TRUE(m_recorder.bytes().isEmpty()) << m_recorder.bytes().toStdString();
    }

    // Declaration order matters: the recorder is built from the terminal, so the terminal must be
    // constructed before it and destroyed after it.
    Pty m_board;
    PtyRecorder m_recorder{m_board};
    CliRun m_cli;
};

TEST_F(CliRefusalTest, OnlyRegularFilesAreImages)
{
    m_cli.writeIni(QByteArray());
    // The file is written so that its folder exists; the folder's own path is what the second case
    // passes as an image.
    const QString folder = QFileInfo(m_cli.writeFile(QStringLiteral("images/uImage"), "k")).absolutePath();
    struct Case
    {
        QString option;
        QString path;
        QString action;
        QString says;
    };
    // /dev/zero can be opened and read without end, so a check that merely tries to open or read
    // the path would not turn it down.
    const Case cases[] = {
        {QStringLiteral("--uboot"), QStringLiteral("/dev/zero"), QStringLiteral("flash-uboot"),
         QStringLiteral("/dev/zero is a device, not an image file.")},
        {QStringLiteral("--kernel"), folder, QStringLiteral("flash-kernel"),
         folder + QStringLiteral(" is a folder, not an image file.")},
    };
    for (const Case &c : cases) {
        // The refusal must not depend on who serves the file, so both cases run in both modes,
        // four runs in all. The built-in server gets a free port, which keeps a taken port from
        // being the reason instead.
        for (const bool builtIn : {false, true}) {
            SCOPED_TRACE(c.path.toStdString() + (builtIn ? " with the built-in server" : " with --no-tftp"));
            QStringList arguments{c.option, c.path};
            arguments << (builtIn
                              ? QStringList{QStringLiteral("--tftp-port"), QString::number(testsupport::FreeUdpPort())}
                              : QStringList{QStringLiteral("--no-tftp")});
            expectRefused(arguments, c.action, {c.says});
        }
    }
}

// Another program holds the port the built-in server is asked to use: the
// board would fetch that program's file, so the image step is refused (1,
// as every refused image; 3 stays for a port or pool out of reach).
TEST_F(CliRefusalTest, ATakenTftpPortRefusesTheImageStep)
{
    // Lives to the end of the test, so the port stays taken through all three blocks, including
    // the one that expects flash to go ahead.
    const HeldUdpPort held;
    ASSERT_NE(held.port(), 0);
    const QString kernel = m_cli.writeFile(QStringLiteral("uImage"), testsupport::Pattern(4096, 1));
    const QString port = QString::number(held.port());
    const QStringList says = {QStringLiteral("TFTP server not started on port %1").arg(port),
                              QStringLiteral("already uses this port"),
                              QStringLiteral("(process "),
                              QStringLiteral("setcap cap_net_bind_service=+ep"),
                              QStringLiteral("--no-tftp"),
                              QStringLiteral("Enabled=0")};
    {
        SCOPED_TRACE("[TFTP] Port");
        m_cli.writeIni(QStringLiteral("[TFTP]\r\nPort=%1\r\n").arg(port).toUtf8());
        expectRefused({QStringLiteral("--kernel"), kernel}, QStringLiteral("flash-kernel"), says);
    }
    {
        SCOPED_TRACE("--tftp-port");
        // The settings switch the server off here, yet the same refusal is expected: naming a port
        // on the command line asks for the built-in server regardless of Enabled=0.
        m_cli.writeIni("[TFTP]\r\nEnabled=0\r\n");
        expectRefused({QStringLiteral("--kernel"), kernel, QStringLiteral("--tftp-port"), port},
                      QStringLiteral("flash-kernel"), says);
    }
    {
        SCOPED_TRACE("--no-tftp: an external server");
        // The same settings as in the first block, so --no-tftp alone makes the difference between
        // a refusal and bytes on the line.
        m_cli.writeIni(QStringLiteral("[TFTP]\r\nPort=%1\r\n").arg(port).toUtf8());
        // Started rather than run to its end, because the test needs only the first command the
        // board is sent and then stops the process itself.
        const std::unique_ptr<QProcess> process =
            m_cli.start(QStringList{QStringLiteral("flash")} + kToLoopback
                        + QStringList{QStringLiteral("--kernel"), kernel, QStringLiteral("--no-tftp")});
        // The whole first word, not just its first byte.
        const QByteArray first("setenv serverip");
        // The recorder is shared by the whole test, so startsWith also confirms that the two
        // refused runs before this left nothing on the line.
        EXPECT_TRUE(m_recorder.waitFor(first.size(), 10000).startsWith(first)) << m_recorder.bytes().toStdString();
        process->kill();
        process->waitForFinished(10000);
    }
}

// The images are opened when they are checked: a file renamed over one of
// them before the board asks for it changes nothing the board gets, and
// the record names the bytes it got.
TEST(CliImageTest, AFileRenamedOverAnImageAfterTheCheckChangesNothingTheBoardGets)
{
    SimBoard sim;
    CliRun cli;
    // One free port goes both to the simulated board and into the settings, since the board has to
    // ask where the program's server listens.
    const quint16 tftpPort = testsupport::FreeUdpPort();
    SimBoard::Options options;
    options.bootDelay = 0;
    options.tftpOverNetwork = true;
    options.tftpPort = tftpPort;
    // 0x8000000 is 128 MiB, which leaves room for the root file system read back below from
    // 0x1000000, 16 MiB in.
    options.nandSize = 0x8000000;
    ASSERT_TRUE(sim.start(options)) << sim.errorString().toStdString();
    cli.mapPort(1, sim.devicePath());
    cli.writeIni(
        QStringLiteral("[Config]\r\nIP=-1062731420\r\nBoard Type=1\r\n[TFTP]\r\nPort=%1\r\n").arg(tftpPort).toUtf8());
    // The odd 77 and 3 bytes make both images end in a partial block, with 512-byte blocks as well
    // as 1024-byte ones, so a lost or padded tail would show.
    const QByteArray kernel = testsupport::Pattern(1536 * 1024 + 77, 1);
    const QByteArray rootfs = testsupport::Pattern(700 * 1024 + 3, 2);
    // Same length as the original but another pattern, so a swap can be noticed by content alone
    // and not by size.
    const QByteArray replacement = testsupport::Pattern(rootfs.size(), 3);
    const QString kernelPath = cli.writeFile(QStringLiteral("images/uImage"), kernel);
    const QString rootfsPath = cli.writeFile(QStringLiteral("images/rootfs.ubi"), rootfs);

    // Started in the background because the file has to be replaced while the program is still
    // between its two images.
    const std::unique_ptr<QProcess> process =
        cli.start(QStringList{QStringLiteral("flash")} + kToLoopback
                  + QStringList{QStringLiteral("--kernel"), kernelPath, QStringLiteral("--rootfs"), rootfsPath});
    QByteArray err;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            // Each read drains what has arrived, so the pieces are gathered in err; the awaited
            // line may be split across two reads.
            err += process->readAllStandardError();
            return err.contains("[Velmora] TFTP: sent uImage");
        },
        60000))
        << err.toStdString();
    // The root file system's step has not begun: its address lines and
    // their pauses come first.
    const QString next = cli.writeFile(QStringLiteral("images/rootfs.next"), replacement);
    // The new file is written beside the old one and renamed over it. That points the name at
    // another file and leaves the one already open untouched, whereas writing into rootfsPath
    // would change the very bytes being served.
    ASSERT_EQ(std::rename(QFile::encodeName(next).constData(), QFile::encodeName(rootfsPath).constData()), 0);
    ASSERT_TRUE(process->waitForFinished(60000));
    err += process->readAllStandardError();
    const QByteArray out = process->readAllStandardOutput();
    ASSERT_EQ(process->exitCode(), 0) << out.toStdString() << err.toStdString();

    // Read back from the board's flash, this is the proof of what was really written, independent
    // of what the program reports.
    EXPECT_EQ(sim.readNand(0x1000000, rootfs.size()), rootfs);
    const QList<QJsonObject> steps = CliRun::jsonLines(out);
    // One object for each image, the kernel's first, so the root file system's is steps[1].
    ASSERT_EQ(steps.size(), 2) << out.toStdString();
    EXPECT_EQ(steps[1].value(QStringLiteral("action")).toString(), QStringLiteral("flash-rootfs"));
    EXPECT_EQ(steps[1].value(QStringLiteral("sha256")).toString(), sha256Of(rootfs));
    EXPECT_TRUE(cli.recordText().contains(sha256Of(rootfs))) << cli.recordText().toStdString();
    // The replacement is what lies at rootfsPath by now, so its digest would turn up if the path
    // were read again for the record.
    EXPECT_FALSE(cli.recordText().contains(sha256Of(replacement))) << cli.recordText().toStdString();
}
