// Several velmora-cli runs at once on one PC, each on its own simulated
// board with the same bare image names: the shared TFTP service serves
// each board its own station's files.

#include "CliRun.h"
#include "SimBoard.h"
#include "support/HeldUdpPort.h"
#include "support/PatternBytes.h"
#include "support/Pty.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using testsupport::CliRun;
using testsupport::SimBoard;

namespace {

// Where the kernel is expected in NAND: 1 MiB from the start.
constexpr qint64 kKernelOffset = 0x100000;

// This suite's own service: its own socket, in a folder only we enter.
class OwnService
{
public:
    // The variables are set in the test process itself, and the runs inherit them because
    // CliRun::start() copies the system environment. An OwnService therefore has to exist before
    // the first run starts. EXPECT_ is used since an ASSERT_ cannot return from a constructor.
    OwnService()
    {
        EXPECT_TRUE(m_folder.isValid());
        EXPECT_TRUE(QFile::setPermissions(m_folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ::setenv("VELMORA_TFTPD", VELMORA_TFTPD_PROGRAM, 1);
        ::setenv("VELMORA_TFTP_SOCKET", QFile::encodeName(socket()).constData(), 1);
        ::setenv("VELMORA_TFTPD_IDLE_MS", "300", 1);
    }
    QString socket() const { return m_folder.filePath(QStringLiteral("tftpd.sock")); }

private:
    // The folder is removed with the object, so the object must outlive the runs that use its
    // socket.
    QTemporaryDir m_folder;
};

// One board and the run that flashes it. Members are destroyed from the last to the first, so the
// process goes before the folders and the board it works with.
struct Station
{
    SimBoard sim;
    CliRun cli;
    QByteArray kernel;
    std::unique_ptr<QProcess> process;
    QByteArray out;
    QByteArray err;
};

// The parameter is the number of boards flashed at once.
class CliSharedTftpBoards : public ::testing::TestWithParam<int>
{ };

// Works in three passes: start all boards, start all runs, then wait. Waiting inside the second
// loop would flash the boards one after the other and never put two requests to the service at the
// same time.
TEST_P(CliSharedTftpBoards, RunsAtOnceEachFlashTheirOwnImageUnderTheSameName)
{
    const OwnService service;
    const QString socket = service.socket();

    // Each board and each settings file gets this one port, so the runs cannot keep apart by using
    // ports of their own.
    const quint16 tftpPort = testsupport::FreeUdpPort();
    ASSERT_NE(tftpPort, 0);
    const int kBoards = GetParam();
    std::vector<std::unique_ptr<Station>> stations;
    for (int i = 0; i < kBoards; ++i) {
        auto station = std::make_unique<Station>();
        SimBoard::Options options;
        options.bootDelay = 0;
        options.tftpOverNetwork = true;
        options.tftpPort = tftpPort;
        options.nandSize = 0x8000000;
        ASSERT_TRUE(station->sim.start(options)) << station->sim.errorString().toStdString();
        station->cli.mapPort(1, station->sim.devicePath());
        station->cli.writeIni(
            QStringLiteral("[Config]\r\nBoard Type=1\r\n[TFTP]\r\nPort=%1\r\n").arg(tftpPort).toUtf8());
        // Same size, same name, other bytes: only the content tells them apart.
        station->kernel = testsupport::Pattern(600 * 1024 + 5, static_cast<quint64>(10 + i));
        stations.push_back(std::move(station));
    }
    for (int i = 0; i < kBoards; ++i) {
        Station &station = *stations[i];
        // The folder differs from station to station, but the file name, which is what the log
        // line shows, is uImage for all of them.
        const QString kernelPath = station.cli.writeFile(QStringLiteral("images/uImage"), station.kernel);
        station.process = station.cli.start(
            {QStringLiteral("flash"), QStringLiteral("--json"), QStringLiteral("--port"), QStringLiteral("COM1"),
             QStringLiteral("--server-ip"), QStringLiteral("127.0.0.1"), QStringLiteral("--board-ip"),
             QStringLiteral("127.0.0.%1").arg(2 + i), QStringLiteral("--kernel"), kernelPath});
    }
    // Exit codes are looked at only after the last run has ended, so one failed flash does not cut
    // off the others halfway.
    for (const auto &station : stations) {
        ASSERT_TRUE(station->process->waitForFinished(120000));
        station->out = station->process->readAllStandardOutput();
        station->err = station->process->readAllStandardError();
    }
    for (int i = 0; i < kBoards; ++i) {
        SCOPED_TRACE("board " + std::to_string(i));
        Station &station = *stations[i];
        ASSERT_EQ(station.process->exitCode(), 0) << station.out.toStdString() << station.err.toStdString();
        EXPECT_TRUE(station.err.contains(QStringLiteral("[Velmora] TFTP: sent uImage (%1 bytes) to 127.0.0.%2:")
                                             .arg(station.kernel.size())
                                             .arg(2 + i)
                                             .toUtf8()))
            << station.err.toStdString();
        // Name and size are the same everywhere, so only this comparison would notice a board that
        // got another station's file.
        EXPECT_EQ(station.sim.readNand(kKernelOffset, station.kernel.size()), station.kernel);
    }
    // The service ends by itself after the last station.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !QFile::exists(socket); }));
}

INSTANTIATE_TEST_SUITE_P(TwoAndFour, CliSharedTftpBoards, ::testing::Values(2, 4),
                         [](const ::testing::TestParamInfo<int> &boards) {
                             // A name suffix may hold only letters, digits and underscores and
                             // must be unique; 2 becomes "2Boards".
                             return std::to_string(boards.param) + "Boards";
                         });

// The service cannot bind the port: every image step is refused, and the
// refusal names the holder and grants the right to the service alone.
TEST(CliSharedTftpTest, APortTheServiceCannotBindRefusesTheImageStepNamingTheService)
{
    const OwnService service;
    // Held by the test process until the test ends, which is why the refusal is expected to name
    // this process's own id.
    const testsupport::HeldUdpPort held;
    ASSERT_NE(held.port(), 0);
    // Only a pseudo-terminal stands behind COM1. No board answers on it, so a run that went on to
    // flash could not succeed.
    testsupport::Pty board;
    ASSERT_TRUE(board.isValid());
    CliRun cli;
    cli.mapPort(1, board.slavePath());
    cli.writeIni(QStringLiteral("[TFTP]\r\nPort=%1\r\n").arg(held.port()).toUtf8());
    const QString kernel = cli.writeFile(QStringLiteral("uImage"), testsupport::Pattern(4096, 1));
    const CliRun::Result result =
        cli.run({QStringLiteral("flash"), QStringLiteral("--json"), QStringLiteral("--port"), QStringLiteral("COM1"),
                 QStringLiteral("--server-ip"), QStringLiteral("127.0.0.1"), QStringLiteral("--kernel"), kernel});
    // A refusal is an orderly end with code 1 and one JSON line; a crash or a timeout would show
    // as -1.
    EXPECT_EQ(result.exitCode, 1) << result.all().toStdString();
    const QList<QJsonObject> steps = CliRun::jsonLines(result.out);
    ASSERT_EQ(steps.size(), 1) << result.out.toStdString();
    EXPECT_EQ(steps[0].value(QStringLiteral("result")).toString(), QStringLiteral("refused"));
    const QString reason = steps[0].value(QStringLiteral("reason")).toString();
    // The parts are looked up one by one, so a failure names the missing one and the words between
    // them are free to change.
    for (const QString &part : {QStringLiteral("TFTP server not started on port %1").arg(held.port()),
                                QStringLiteral("already uses this port"),
                                QStringLiteral("(process %1)").arg(QCoreApplication::applicationPid()),
                                QStringLiteral("setcap cap_net_bind_service=+ep %1").arg(VELMORA_TFTPD_PROGRAM)})
        EXPECT_TRUE(reason.contains(part)) << part.toStdString() << " in " << reason.toStdString();
}

} // namespace
