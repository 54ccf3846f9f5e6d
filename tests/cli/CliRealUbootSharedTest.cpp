// A real U-Boot (Debian's build for QEMU's ARM "virt" board) fetching its
// kernel through the shared TFTP service on port 69, while another station
// holds another board address with an image of the same bare name: the
// board sums exactly its own station's bytes. Needs qemu-system-arm,
// u-boot-qemu and root; without them the test skips, except under CI.

#include "CliRun.h"
#include "GuestNetwork.h"
#include "QemuBoard.h"
#include "UbootAnswers.h"
#include "support/PatternBytes.h"

#include "tftp/OpenFile.h"
#include "tftp/ServiceClient.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using testsupport::CliRun;
using testsupport::GuestNetwork;
using testsupport::QemuBoard;

namespace {

QByteArray crc32Line(const QByteArray &image)
{
    return "crc32 for 42000000 ... " + QByteArray::number(0x42000000 + image.size() - 1, 16) + " ==> "
        + QByteArray::number(ubootanswers::crc32Of(image), 16).rightJustified(8, '0');
}

} // namespace

TEST(CliRealUbootSharedTest, TheBoardSumsItsOwnStationsKernelBesideAnotherStationsImageOfTheSameName)
{
    std::unique_ptr<GuestNetwork> network;
    SKIP_WITHOUT_REAL_UBOOT(network);

    // The service of this test alone, in a folder only we enter; it tells
    // what it does in a log of ours.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString socket = folder.filePath(QStringLiteral("tftpd.sock"));
    const QString log = folder.filePath(QStringLiteral("velmora-tftpd.log"));
    ::setenv("VELMORA_TFTPD", VELMORA_TFTPD_PROGRAM, 1);
    ::setenv("VELMORA_TFTP_SOCKET", QFile::encodeName(socket).constData(), 1);
    ::setenv("VELMORA_TFTPD_IDLE_MS", "300", 1);
    ::setenv("VELMORA_TFTPD_LOG", QFile::encodeName(log).constData(), 1);

    QemuBoard board;
    QemuBoard::Options options;
    options.tapFd = network->tapFd();
    ASSERT_TRUE(board.start(options)) << board.errorString().toStdString();
    board.closeDevice(); // velmora-cli is the board's terminal from now on

    CliRun cli;
    // Same size, same bare name, other bytes: only the content tells them apart.
    const QByteArray kernel = testsupport::Pattern(300'007, 41);
    const QByteArray otherKernel = testsupport::Pattern(300'007, 42);
    ASSERT_NE(ubootanswers::crc32Of(kernel), ubootanswers::crc32Of(otherKernel));
    const QString path = cli.writeFile(QStringLiteral("images/uImage"), kernel);
    const QString otherPath = cli.writeFile(QStringLiteral("other/uImage"), otherKernel);

    // The other station comes first: it starts the service on port 69 in
    // this test's network and holds the board next to ours, 10.0.2.16.
    tftp::service::JoinOptions join;
    join.program = VELMORA_TFTPD_PROGRAM;
    join.port = 69;
    join.socketPath = QFile::encodeName(socket).toStdString();
    join.description = "COM2 (the other station)";
    base::Result<std::unique_ptr<tftp::service::Client>> joined = tftp::service::Client::join(join);
    ASSERT_TRUE(joined) << joined.reason();
    tftp::service::Client &other = *joined.value();
    ASSERT_EQ(other.udpPort(), 69);
    std::uint32_t otherBoard = 0;
    ASSERT_TRUE(tftp::service::parseDottedQuad("10.0.2.16", &otherBoard));
    base::Result<std::shared_ptr<const tftp::OpenFile>> opened = tftp::OpenFile::open(otherPath.toStdString());
    ASSERT_TRUE(opened) << opened.reason();
    const base::Result<void> registered = other.registerBoard(otherBoard, {{"uImage", opened.value()}});
    ASSERT_TRUE(registered) << registered.reason();

    // Series C (row 2) keeps its images at 0x42000000, in this board's RAM;
    // 167772687 is 10.0.2.15.
    cli.mapPort(1, board.devicePath());
    cli.writeIni("[Config]\r\nBoard Type=2\r\nIP=167772687\r\n[TFTP]\r\nEnabled=1\r\nPort=69\r\n");
    const CliRun::Result result =
        cli.run({QStringLiteral("flash"), QStringLiteral("--json"), QStringLiteral("--port"), QStringLiteral("COM1"),
                 QStringLiteral("--server-ip"), QString::fromLatin1(GuestNetwork::kHostAddress),
                 QStringLiteral("--kernel"), path},
                120000);
    EXPECT_EQ(result.exitCode, 1) << result.all().toStdString(); // no NAND on this board
    EXPECT_TRUE(result.err.contains("[Velmora] TFTP: sent uImage (300007 bytes) to 10.0.2.15:"))
        << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("Bytes transferred = 300007")) << result.err.toStdString();
    // The board's own sum of what it fetched: our file's, not the other's.
    EXPECT_TRUE(result.err.contains(crc32Line(kernel))) << crc32Line(kernel).toStdString() << "\n"
                                                        << result.err.toStdString();
    EXPECT_FALSE(result.err.contains(crc32Line(otherKernel))) << result.err.toStdString();
    const QList<QJsonObject> steps = CliRun::jsonLines(result.out);
    ASSERT_EQ(steps.size(), 1) << result.out.toStdString();
    const QString reason = steps[0].value(QStringLiteral("reason")).toString();
    EXPECT_TRUE(reason.contains(QStringLiteral("Unknown command 'nand'"))) << reason.toStdString();

    // The other station heard of no transfer: nothing fetched its board's file.
    std::vector<tftp::service::Report> reports;
    EXPECT_TRUE(other.readReports(&reports));
    EXPECT_TRUE(reports.empty()) << reports.front().kind << " " << reports.front().report.fileName;

    // velmora-cli joined the service that was running, the one on port 69,
    // and registered its board there; nothing else served.
    QFile logFile(log);
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly)) << log.toStdString();
    const QByteArray said = logFile.readAll();
    EXPECT_EQ(said.count("velmora-tftpd: serving on UDP port 69\n"), 1) << said.toStdString();
    EXPECT_TRUE(said.contains("COM2 (the other station) registered board 10.0.2.16 with 1 files"))
        << said.toStdString();
    EXPECT_TRUE(said.contains("(velmora-cli, pid ")) << said.toStdString();
    EXPECT_TRUE(said.contains(") registered board 10.0.2.15 with 1 files")) << said.toStdString();
    board.stop();
}
