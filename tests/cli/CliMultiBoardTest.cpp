// velmora-cli on several simulated boards in one command: every board
// fetches by TFTP from its own loopback address (127.0.0.x), is served
// only its own images, and ends on its own.

#include "CliRun.h"
#include "SimBoard.h"
#include "support/HeldUdpPort.h"
#include "support/PatternBytes.h"
#include "support/Pty.h"
#include "support/WaitUntil.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <vector>

using testsupport::CliRun;
using testsupport::SimBoard;

namespace {

constexpr qint64 kKernelOffset = 0x100000;
// Snapshots cover this whole range, from 0x100000 up to 0x600000, so an erase or a stray write
// beyond the image's end shows as well.
constexpr qint64 kKernelRegion = 0x500000;

// Boards are counted from 0 and ports from 1, so board 0 is COM1. startBoards maps the devices
// with the same board + 1, and the two must stay in step.
QString comPort(int board)
{
    return QStringLiteral("COM%1").arg(board + 1);
}

} // namespace

class CliMultiBoardTest : public ::testing::Test
{
protected:
    // Series B boards on COM1.. fetching from velmora-cli's own server.
    // A board on loopback fetches from its own address (127.0.0.x); boards
    // in `offLoopback` have an address elsewhere and fetch from 127.0.0.1.
    // Odd boards take their address from the settings file, the others
    // from the command line.
    void startBoards(int count, const std::set<int> &offLoopback = {}, qint64 nandSize = 0x800000)
    {
        // Set before the loop, because boardAddress reads it when the odd boards' settings lines
        // are made.
        m_offLoopback = offLoopback;
        // One port for all boards: they differ by address alone. The same number goes into each
        // simulator's options and into the settings file below, so both ends of the transfer
        // agree.
        m_tftpPort = testsupport::FreeUdpPort();
        for (int board = 0; board < count; ++board) {
            auto sim = std::make_unique<SimBoard>();
            SimBoard::Options options;
            options.bootDelay = 0;
            options.tftpOverNetwork = true;
            options.tftpPort = m_tftpPort;
            options.nandSize = nandSize;
            // A failure here returns from startBoards only. The test would run on with too few
            // boards if it did not check HasFatalFailure.
            ASSERT_TRUE(sim->start(options)) << sim->errorString().toStdString();
            m_cli.mapPort(board + 1, sim->devicePath());
            // Board 1 gives the line COM2.IP=127.0.0.12. flashArguments leaves out --board-ip for
            // exactly these boards, so a run with two boards uses both sources of an address.
            if (board % 2 == 1)
                m_cli.addPortsLine(QStringLiteral("%1.IP=%2").arg(comPort(board), boardAddress(board)));
            // The fixture keeps the simulator running for the whole test; its place in m_sims is
            // the board index used everywhere else.
            m_sims.push_back(std::move(sim));
        }
        // Written last, after the odd boards' port lines have been added. A test that adds port
        // lines of its own does so before it calls startBoards.
        m_cli.writeIni(QStringLiteral("[Config]\r\nIP=-1062731420\r\nBoard Type=1\r\n[TFTP]\r\nPort=%1\r\n")
                           .arg(m_tftpPort)
                           .toUtf8());
    }

    // flash --json on every board; each board's own kernel, all named uImage.
    QStringList flashArguments(const std::vector<QString> &kernels) const
    {
        QStringList arguments{QStringLiteral("flash"), QStringLiteral("--json"), QStringLiteral("--server-ip"),
                              QStringLiteral("127.0.0.1")};
        QStringList ports;
        // The number of kernels decides how many ports are named. A test may pass fewer kernels
        // than it has boards, and the remaining ports then stay out of the command.
        for (size_t board = 0; board < kernels.size(); ++board) {
            ports << comPort(int(board));
            arguments << QStringLiteral("--kernel") << QStringLiteral("%1=%2").arg(comPort(int(board)), kernels[board]);
            if (board % 2 == 0)
                arguments << QStringLiteral("--board-ip")
                          << QStringLiteral("%1=%2").arg(comPort(int(board)), boardAddress(int(board)));
        }
        // The ports go in as one list, for example --port COM1,COM2, while --kernel and --board-ip
        // are repeated for each board.
        return arguments << QStringLiteral("--port") << ports.join(QLatin1Char(','));
    }

    // A kernel of its own for each board, all of them named uImage.
    std::vector<QByteArray> writeKernels(int count)
    {
        std::vector<QByteArray> kernels;
        for (int board = 0; board < count; ++board) {
            // Length and seed both depend on the board: board 0 gets 307200 bytes, board 1 gets
            // 307217. An image that reached the wrong board therefore differs in content and in
            // size.
            kernels.push_back(testsupport::Pattern(300 * 1024 + 17 * board, std::uint64_t(board + 1)));
            // The folder differs and the file name does not, so the name in a request can't tell
            // whose image is wanted. Paths are appended, so a second call in one test would shift
            // the indexes.
            m_kernelPaths.push_back(m_cli.writeFile(QStringLiteral("board%1/uImage").arg(board), kernels.back()));
        }
        return kernels;
    }

    // The summary table has the board's row: port, address, steps, result.
    bool summaryHas(const QByteArray &text, int board, const QString &steps, const QString &result) const
    {
        const QRegularExpression row(
            QStringLiteral("(^|\n)%1 +%2 +%3 +%4 +[0-9.]+\n")
                .arg(comPort(board), QRegularExpression::escape(boardAddress(board)), steps, result));
        return row.match(QString::fromUtf8(text)).hasMatch();
    }

    // Each step object by its port.
    static std::map<QString, std::vector<QJsonObject>> byPort(const QByteArray &out)
    {
        // Objects of one port keep the order in which they were printed. An object without a port
        // lands under the empty string, where a check on the map's size notices it.
        std::map<QString, std::vector<QJsonObject>> steps;
        for (const QJsonObject &step : CliRun::jsonLines(out))
            steps[step.value(QStringLiteral("port")).toString()].push_back(step);
        return steps;
    }

    // From now on velmora-cli serves through the shared service, one of
    // this test's own: its own socket, in a folder only we enter.
    void useSharedService()
    {
        // This assertion also ends only the helper. Called from SetUp, a failure keeps the test
        // body from running; called from a test body, the test has to check for it.
        ASSERT_TRUE(m_serviceFolder.isValid());
        ASSERT_TRUE(
            QFile::setPermissions(m_serviceFolder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ::setenv("VELMORA_TFTPD", VELMORA_TFTPD_PROGRAM, 1);
        ::setenv("VELMORA_TFTP_SOCKET",
                 QFile::encodeName(m_serviceFolder.filePath(QStringLiteral("tftpd.sock"))).constData(), 1);
        // Long enough to find its socket after a command, short enough that
        // it soon ends by itself.
        ::setenv("VELMORA_TFTPD_IDLE_MS", "3000", 1);
    }
    // The variables belong to the whole test process, so they are removed here, also after a
    // failed test. Otherwise a later test meant for the program's own server would inherit them.
    void TearDown() override
    {
        ::unsetenv("VELMORA_TFTPD");
        ::unsetenv("VELMORA_TFTP_SOCKET");
        ::unsetenv("VELMORA_TFTPD_IDLE_MS");
    }

    QString boardAddress(int board) const
    {
        return QStringLiteral("%1.%2")
            .arg(QLatin1String(m_offLoopback.count(board) ? "10.0.0" : "127.0.0"))
            .arg(board + 11);
    }

    // Declared first and so destroyed last: the folder with the service's socket outlives the
    // simulators and m_cli.
    QTemporaryDir m_serviceFolder;
    std::set<int> m_offLoopback;
    // Index is the board number. Held by pointer, so a simulator stays at its address while the
    // vector grows.
    std::vector<std::unique_ptr<SimBoard>> m_sims;
    // Filled by writeKernels in board order; empty until then.
    std::vector<QString> m_kernelPaths;
    CliRun m_cli;
    quint16 m_tftpPort = 0;
};

// The boards of one command through velmora-cli's own server, or through
// the service every Velmora program shares (a service of this test's own:
// its own socket, in a folder only we enter).
struct BoardCount
{
    int boards;
    bool shared;
};

// Adds the parameter to the shared fixture in a class of its own, so that the tests without a
// parameter can keep using CliMultiBoardTest directly.
class CliBoardCountTest : public CliMultiBoardTest, public ::testing::WithParamInterface<BoardCount>
{
protected:
    // The environment has to be in place before the test starts its first command, since the
    // program is a child process that gets its variables at start.
    void SetUp() override
    {
        if (GetParam().shared)
            useSharedService();
    }
};

// Runs one flash over all boards and checks each result in the places it is told: the NAND, the
// JSON objects, the summary, the transfer messages and the record file. As the images share one
// name, only serving by address can put the right bytes on each board.
TEST_P(CliBoardCountTest, EveryNandHoldsItsOwnImageUnderTheSameBareName)
{
    const int count = GetParam().boards;
    startBoards(count);
    if (HasFatalFailure())
        return;
    const std::vector<QByteArray> kernels = writeKernels(count);

    const CliRun::Result result = m_cli.run(flashArguments(m_kernelPaths));
    ASSERT_EQ(result.exitCode, 0) << result.all().toStdString();
    if (GetParam().shared) {
        EXPECT_TRUE(QFile::exists(m_serviceFolder.filePath(QStringLiteral("tftpd.sock"))))
            << "the boards were served by the shared service";
    }

    const std::map<QString, std::vector<QJsonObject>> steps = byPort(result.out);
    // Together with the lookup of each port below, this rules out objects for a port that was not
    // in the command and objects with no port at all.
    EXPECT_EQ(steps.size(), size_t(count)) << result.out.toStdString();
    for (int board = 0; board < count; ++board) {
        SCOPED_TRACE(comPort(board).toStdString());
        EXPECT_EQ(m_sims[size_t(board)]->readNand(kKernelOffset, kernels[size_t(board)].size()),
                  kernels[size_t(board)]);
        const auto found = steps.find(comPort(board));
        ASSERT_NE(found, steps.end());
        // One kernel per board means one step. A repeated or split step would show here as a
        // second object.
        ASSERT_EQ(found->second.size(), 1u);
        const QJsonObject &step = found->second.front();
        EXPECT_EQ(step.value(QStringLiteral("action")).toString(), QStringLiteral("flash-kernel"));
        EXPECT_EQ(step.value(QStringLiteral("image")).toString(), QStringLiteral("uImage"));
        EXPECT_EQ(step.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        // The hash is computed here from the bytes the test wrote, so it is checked against the
        // file's content and not against what the program says it read.
        EXPECT_EQ(
            step.value(QStringLiteral("sha256")).toString(),
            QString::fromLatin1(QCryptographicHash::hash(kernels[size_t(board)], QCryptographicHash::Sha256).toHex()));
        // The summary's row: port, address, steps, result.
        EXPECT_TRUE(summaryHas(result.err, board, QStringLiteral("1/1"), QStringLiteral("ok")))
            << result.err.toStdString();
        // Its transfer is told under its port, to its address.
        EXPECT_TRUE(result.err.contains(QStringLiteral("[Velmora] %1: TFTP: sent uImage (%2 bytes) to %3:")
                                            .arg(comPort(board))
                                            .arg(kernels[size_t(board)].size())
                                            .arg(boardAddress(board))
                                            .toUtf8()))
            << result.err.toStdString();
    }
    const QString record = m_cli.recordText();
    // The match starts at a comma because the column before the port is not compared. The device
    // path is part of the row, so a row with the right port name but another board's device fails.
    for (int board = 0; board < count; ++board)
        EXPECT_TRUE(record.contains(QStringLiteral(",%1,%2,Series B,,flash-kernel,uImage,%3,")
                                        .arg(comPort(board), m_sims[size_t(board)]->devicePath())
                                        .arg(kernels[size_t(board)].size())))
            << record.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Boards, CliBoardCountTest,
                         ::testing::Values(BoardCount{2, false}, BoardCount{4, false}, BoardCount{2, true},
                                           BoardCount{4, true}),
                         [](const ::testing::TestParamInfo<BoardCount> &param) {
                             // Test names must be unique and made of letters, digits and
                             // underscores. BoardCount{2, true} becomes
                             // 2BoardsThroughTheSharedService.
                             return std::to_string(param.param.boards)
                                 + (param.param.shared ? "BoardsThroughTheSharedService" : "BoardsOwnServer");
                         });

// One board fails; the command exits 1 and the others still complete.
struct FailingBoard
{
    // Used as the test's name suffix, so it can hold no spaces or punctuation.
    const char *name;
    bool imageMissing;  // its own image does not exist: refused, nothing sent
    bool offLoopback;   // it fetches from an address nobody registered: TFTP error
    const char *result; // in its JSON object
    const char *reason; // in its JSON object's reason
};

class CliFailingBoardTest : public CliMultiBoardTest, public ::testing::WithParamInterface<FailingBoard>
{ };

// Three boards are flashed and the middle one is made to fail, in one case before the transfer and
// in the other during it. The exit code speaks for the whole command, while the objects and the
// NAND show that the boards on both sides finished.
TEST_P(CliFailingBoardTest, OnlyThatBoardStopsAndTheCommandExitsOne)
{
    const FailingBoard &failing = GetParam();
    constexpr int kFailing = 1;
    startBoards(3, failing.offLoopback ? std::set<int>{kFailing} : std::set<int>{});
    if (HasFatalFailure())
        return;
    const std::vector<QByteArray> kernels = writeKernels(3);
    // Taken before the command runs, as the reference for "nothing was written" on the failing
    // board.
    const QByteArray before = m_sims[kFailing]->readNand(kKernelOffset, kKernelRegion);
    std::vector<QString> paths = m_kernelPaths;
    // Only the copy is changed. Nothing writes a file at this path, so the image is missing when
    // the program looks for it.
    if (failing.imageMissing)
        paths[kFailing] = m_cli.workPath(QStringLiteral("gone/uImage"));

    const CliRun::Result result = m_cli.run(flashArguments(paths));
    EXPECT_EQ(result.exitCode, 1) << result.all().toStdString();
    const std::map<QString, std::vector<QJsonObject>> steps = byPort(result.out);
    for (int board = 0; board < 3; ++board) {
        SCOPED_TRACE(comPort(board).toStdString());
        const auto found = steps.find(comPort(board));
        ASSERT_NE(found, steps.end()) << result.out.toStdString();
        ASSERT_EQ(found->second.size(), 1u);
        const QJsonObject &step = found->second.front();
        if (board == kFailing) {
            EXPECT_EQ(step.value(QStringLiteral("result")).toString(), QLatin1String(failing.result));
            EXPECT_TRUE(step.value(QStringLiteral("reason")).toString().contains(QLatin1String(failing.reason)))
                << result.out.toStdString();
            // Compares the whole kernel region, not just the image's length, so a block erased
            // before the failure is noticed too.
            EXPECT_EQ(m_sims[size_t(board)]->readNand(kKernelOffset, kKernelRegion), before);
        } else {
            EXPECT_EQ(step.value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
            EXPECT_EQ(m_sims[size_t(board)]->readNand(kKernelOffset, kernels[size_t(board)].size()),
                      kernels[size_t(board)]);
        }
    }
    // The steps column counts completed steps, hence 0/1 in both cases. The result tells them
    // apart: "refused" when the image is missing, "failed" when the transfer broke. For the second
    // the row carries the address 10.0.0.12.
    EXPECT_TRUE(summaryHas(result.err, kFailing, QStringLiteral("0/1"),
                           QLatin1String(failing.imageMissing ? "refused" : "failed")))
        << result.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Failures, CliFailingBoardTest,
                         ::testing::Values(FailingBoard{"ImageMissing", true, false, "refused", "was not found"},
                                           FailingBoard{"TftpError", false, true, "failed", "File not found"}),
                         [](const ::testing::TestParamInfo<FailingBoard> &param) {
                             return std::string(param.param.name);
                         });

// Each command is wrong in how it pairs ports, addresses and images. Each has to end with exit
// code 2 and a message, with no JSON or step output, no record row and no change to the first
// board's NAND.
TEST_F(CliMultiBoardTest, WrongCommandsOnSeveralPortsAreRefusedBeforeAnythingIsSent)
{
    startBoards(2);
    if (HasFatalFailure())
        return;
    // Called for the files and m_kernelPaths; the content does not matter here, as no image is
    // meant to be sent.
    writeKernels(2);
    const QByteArray before = m_sims[0]->readNand(kKernelOffset, kKernelRegion);
    // This --kernel names no port, so it applies to all ports of the command. The cases add the
    // ports and addresses that make it wrong.
    const QStringList common{QStringLiteral("flash"), QStringLiteral("--kernel"), m_kernelPaths[0],
                             QStringLiteral("--server-ip"), QStringLiteral("127.0.0.1")};
    struct Case
    {
        const char *name;
        QStringList arguments;
        // Must appear somewhere in the error output; the rest of the message is free.
        const char *told;
    };
    const Case cases[] = {
        // COM2 has an address in the settings, COM1 none.
        {"no address for COM1", common + QStringList{QStringLiteral("--port"), QStringLiteral("COM1,COM2")},
         "COM1 has no board address"},
        {"one address for two boards",
         common
             + QStringList{QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral("--port"),
                           QStringLiteral("COM2"), QStringLiteral("--board-ip"), QStringLiteral("127.0.0.11")},
         "two boards can't share one address"},
        {"the same address twice",
         common
             + QStringList{QStringLiteral("--port"), QStringLiteral("COM1,COM2"), QStringLiteral("--board-ip"),
                           QStringLiteral("COM1=127.0.0.12")},
         "COM1 and COM2 both have board address 127.0.0.12"},
        {"a port twice", common + QStringList{QStringLiteral("--port"), QStringLiteral("COM1,com1")},
         "port com1 is given twice"},
        {"its own image from another server",
         QStringList{QStringLiteral("flash"), QStringLiteral("--kernel"), QStringLiteral("COM2=") + m_kernelPaths[1],
                     QStringLiteral("--kernel"), m_kernelPaths[0], QStringLiteral("--no-tftp"),
                     QStringLiteral("--port"), QStringLiteral("COM1,COM2"), QStringLiteral("--board-ip"),
                     QStringLiteral("COM1=127.0.0.11")},
         "only the built-in TFTP server serves a board its own image"},
        {"one device under two names",
         common
             + QStringList{QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral("--port"),
                           m_sims[0]->devicePath(), QStringLiteral("--board-ip"), QStringLiteral("COM1=127.0.0.11"),
                           QStringLiteral("--board-ip"), m_sims[0]->devicePath() + QStringLiteral("=127.0.0.13")},
         "are the same device"},
        {"an address for no port of the command",
         common
             + QStringList{QStringLiteral("--port"), QStringLiteral("COM1,COM2"), QStringLiteral("--board-ip"),
                           QStringLiteral("COM3=127.0.0.13")},
         "--board-ip names COM3, which is no --port"},
    };
    // The cases run one after another on the same boards and settings, so none may leave anything
    // behind for the next.
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        const CliRun::Result result = m_cli.run(each.arguments);
        EXPECT_EQ(result.exitCode, 2) << result.all().toStdString();
        EXPECT_TRUE(result.err.contains(each.told)) << result.err.toStdString();
        EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    }
    // Checked once after the loop, which covers all the commands together.
    EXPECT_EQ(m_sims[0]->readNand(kKernelOffset, kKernelRegion), before);
    EXPECT_TRUE(m_cli.recordText().isEmpty());
}

// Without --json, off a terminal: each board's lines are led by its port,
// then the summary table.
TEST_F(CliMultiBoardTest, PlainLinesNameTheirPortAndEndInTheSummary)
{
    startBoards(2);
    if (HasFatalFailure())
        return;
    writeKernels(2);
    QStringList arguments = flashArguments(m_kernelPaths);
    // flashArguments is written for JSON output; without this switch the same command prints for
    // people.
    arguments.removeAll(QStringLiteral("--json"));
    const CliRun::Result result = m_cli.run(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.all().toStdString();
    const QString out = QString::fromUtf8(result.out);
    EXPECT_FALSE(out.contains(QLatin1Char('\x1b'))) << "no terminal, no escapes";
    for (int board = 0; board < 2; ++board) {
        EXPECT_TRUE(out.contains(QStringLiteral("[Velmora] %1: ok flash-kernel").arg(comPort(board))))
            << out.toStdString();
        // The board's console text has the prefix "COM1| ", while the program's own messages have
        // "[Velmora] COM1: ". Both have to name the port, since the lines of the two boards are
        // mixed.
        EXPECT_TRUE(out.contains(QStringLiteral("%1| Bytes transferred = ").arg(comPort(board)))) << out.toStdString();
    }
    const qsizetype table = out.indexOf(QStringLiteral("port  board address  steps  result  seconds"));
    // indexOf gives -1 when the heading is missing; the test stops here because the checks below
    // start from this position.
    ASSERT_GE(table, 0) << out.toStdString();
    // Without --json the table is on standard output, not on the error stream.
    EXPECT_TRUE(summaryHas(result.out.mid(table), 0, QStringLiteral("1/1"), QStringLiteral("ok"))) << out.toStdString();
    EXPECT_TRUE(summaryHas(result.out.mid(table), 1, QStringLiteral("1/1"), QStringLiteral("ok"))) << out.toStdString();
}

// On a terminal: one line per board, redrawn in place, with the step and
// the download's share; then the summary.
TEST_F(CliMultiBoardTest, ATerminalSeesOneLiveLinePerBoard)
{
    startBoards(2);
    if (HasFatalFailure())
        return;
    writeKernels(2);
    testsupport::Pty terminal;
    ASSERT_TRUE(terminal.isValid());
    // Starts recording before the command runs, so the live lines are caught while they are still
    // being redrawn.
    testsupport::PtyRecorder screen(terminal);
    // Gives the program the terminal's own end as its standard output, which is what makes it
    // choose the live display.
    m_cli.writeStdoutTo(terminal.slavePath());
    QStringList arguments = flashArguments(m_kernelPaths);
    arguments.removeAll(QStringLiteral("--json"));
    const CliRun::Result result = m_cli.run(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.all().toStdString();
    // The summary's last row ends what the terminal is shown.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        // A terminal turns each line feed into CR LF, and the row pattern expects a bare line
        // feed. The replacement works on a copy. Waiting is needed because the recorder may still
        // be reading after the program has ended.
        return summaryHas(QByteArray(screen.bytes()).replace("\r\n", "\n"), 1, QStringLiteral("1/1"),
                          QStringLiteral("ok"));
    })) << screen.bytes().toStdString();
    const QByteArray shown = screen.bytes();
    // The escape moves the cursor up two lines, one for each board. With another number of boards
    // the digit would change.
    EXPECT_TRUE(shown.contains("\x1b[2A")) << "the two lines are redrawn in place";
    for (int board = 0; board < 2; ++board) {
        SCOPED_TRACE(comPort(board).toStdString());
        // The 1/1 in a live line is the step in progress, followed by its percentage; in the
        // summary it counts the steps that are done.
        const QRegularExpression running(
            QStringLiteral("%1 +%2 +1/1 flash-kernel [0-9]+%").arg(comPort(board), boardAddress(board)));
        EXPECT_TRUE(running.match(QString::fromUtf8(shown)).hasMatch()) << shown.toStdString();
        EXPECT_TRUE(
            summaryHas(QByteArray(shown).replace("\r\n", "\n"), board, QStringLiteral("1/1"), QStringLiteral("ok")))
            << shown.toStdString();
        // The boards' consoles are not shown; the live lines stand for them.
        EXPECT_FALSE(shown.contains(comPort(board).toUtf8() + "| ")) << shown.toStdString();
    }
}

// Ctrl-C stops every board's download; nothing more goes to any board.
TEST_F(CliMultiBoardTest, CtrlCStopsEveryBoardAndNothingMoreIsSent)
{
    constexpr qint64 kRootfsOffset = 0x1000000;
    // The larger NAND is needed: the default of 0x800000 bytes ends before the root file system's
    // offset of 0x1000000. With 128 MiB, the 48 MiB image fits behind that offset.
    startBoards(2, {}, 0x8000000);
    if (HasFatalFailure())
        return;
    std::vector<QByteArray> before;
    // The first MiB at the offset is enough as a sample, since an erase or a write of the image
    // begins there.
    for (const std::unique_ptr<SimBoard> &sim : m_sims)
        before.push_back(sim->readNand(kRootfsOffset, 0x100000));
    const QString rootfs = m_cli.writeFile(QStringLiteral("rootfs.ubi"), testsupport::Pattern(48 << 20));
    // Started without waiting, because the signal has to arrive while the downloads run. Only COM1
    // gets its address here; COM2 has one in the settings. One image goes to both boards.
    const std::unique_ptr<QProcess> process =
        m_cli.start({QStringLiteral("flash"), QStringLiteral("--port"), QStringLiteral("COM1,COM2"),
                     QStringLiteral("--server-ip"), QStringLiteral("127.0.0.1"), QStringLiteral("--board-ip"),
                     QStringLiteral("COM1=") + boardAddress(0), QStringLiteral("--rootfs"), rootfs});
    QByteArray out;
    // Both boards must be loading before the signal is sent. With only one of them there, the
    // other might be stopped at an earlier point and the test would not show two downloads being
    // ended.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            // Each read takes the output out of the process, so it is collected across the polls.
            out += process->readAllStandardOutput();
            return out.contains("COM1| Loading: ") && out.contains("COM2| Loading: ");
        },
        30000))
        << out.toStdString();
    ::kill(pid_t(process->processId()), SIGINT);
    ASSERT_TRUE(process->waitForFinished(20000));
    out += process->readAllStandardOutput();
    // Tells an orderly end from death by the signal: the program has to handle SIGINT itself,
    // report its boards and exit with 1.
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 1) << out.toStdString();
    for (int board = 0; board < 2; ++board) {
        SCOPED_TRACE(comPort(board).toStdString());
        EXPECT_TRUE(out.contains(QStringLiteral("[Velmora] %1: aborted flash-rootfs").arg(comPort(board)).toUtf8()))
            << out.toStdString();
        // The prompt followed by this command would mean the flash sequence went on after the
        // stop. The NAND comparison below checks the same on the board's side.
        EXPECT_FALSE(out.contains(comPort(board).toUtf8() + "| => nand erase")) << out.toStdString();
        EXPECT_EQ(m_sims[size_t(board)]->readNand(kRootfsOffset, 0x100000), before[size_t(board)]);
        EXPECT_TRUE(summaryHas(out, board, QStringLiteral("0/1"), QStringLiteral("stopped"))) << out.toStdString();
    }
    // An aborted step is recorded as well, one row for each board.
    EXPECT_EQ(m_cli.recordText().count(QStringLiteral(",flash-rootfs,rootfs.ubi,")), 2)
        << m_cli.recordText().toStdString();
}

// One port keeps its single-board ways, and takes the port's own address
// when the settings file has one; a malformed one is a settings error.
TEST_F(CliMultiBoardTest, OnePortTakesItsOwnAddressFromTheSettings)
{
    m_cli.addPortsLine(QStringLiteral("COM1.IP=127.0.0.21"));
    m_cli.addPortsLine(QStringLiteral("COM2.IP=127.0.0.300"));
    startBoards(1);
    if (HasFatalFailure())
        return;
    const std::vector<QByteArray> kernels = writeKernels(1);
    // No --board-ip is given, so the address can only come from the settings. The malformed line
    // for COM2 must not disturb a command that uses COM1 alone.
    const CliRun::Result result = m_cli.run(
        {QStringLiteral("flash"), QStringLiteral("--json"), QStringLiteral("--port"), QStringLiteral("COM1"),
         QStringLiteral("--server-ip"), QStringLiteral("127.0.0.1"), QStringLiteral("--kernel"), m_kernelPaths[0]});
    ASSERT_EQ(result.exitCode, 0) << result.all().toStdString();
    EXPECT_TRUE(result.err.contains("our IP address is 127.0.0.21")) << result.err.toStdString();
    EXPECT_EQ(m_sims[0]->readNand(kKernelOffset, kernels[0].size()), kernels[0]);
    const QList<QJsonObject> steps = CliRun::jsonLines(result.out);
    ASSERT_EQ(steps.size(), 1);
    // byPort is no use here: with one port the objects carry no port to group by.
    EXPECT_FALSE(steps[0].contains(QStringLiteral("port"))) << "one port: the objects as before";

    // Only COM1 is mapped to a simulator in this test. The command for COM2 has to fail on its
    // settings line, and the message must quote it.
    const CliRun::Result malformed =
        m_cli.run({QStringLiteral("printenv"), QStringLiteral("--port"), QStringLiteral("COM2")});
    EXPECT_EQ(malformed.exitCode, 2) << malformed.all().toStdString();
    EXPECT_TRUE(malformed.err.contains("COM2.IP=127.0.0.300 in section [Ports]")) << malformed.err.toStdString();
}

// Another velmora-cli holds a board address at the shared service: the
// board of this command with that address is refused, naming the holder,
// and the others go on.
TEST_F(CliMultiBoardTest, ABoardAddressAnotherProgramHoldsIsRefusedNamingIt)
{
    useSharedService();
    if (HasFatalFailure())
        return;
    // Three boards: two for the command under test and one to keep the holder busy. The large NAND
    // is for the holder's root file system image.
    startBoards(3, {}, 0x8000000);
    if (HasFatalFailure())
        return;
    // Two kernels only, so flashArguments leaves COM3 to the holder.
    const std::vector<QByteArray> kernels = writeKernels(2);
    // COM3's board is being flashed by another run, at COM2's address.
    const QString rootfs = m_cli.writeFile(QStringLiteral("rootfs.ubi"), testsupport::Pattern(48 << 20));
    const std::unique_ptr<QProcess> holder =
        m_cli.start({QStringLiteral("flash"), QStringLiteral("--port"), QStringLiteral("COM3"),
                     QStringLiteral("--server-ip"), QStringLiteral("127.0.0.1"), QStringLiteral("--board-ip"),
                     boardAddress(1), QStringLiteral("--rootfs"), rootfs});
    QByteArray holderOut;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            holderOut += holder->readAllStandardOutput();
            // The holder has a single port, so its console lines have no port prefix to look for.
            // Once loading begins, it is using the address at the service.
            return holderOut.contains("Loading: ");
        },
        30000))
        << holderOut.toStdString();

    // Read while the holder runs: QProcess gives 0 after the process has ended, and the expected
    // message contains this number.
    const qint64 holderPid = holder->processId();
    const CliRun::Result result = m_cli.run(flashArguments({m_kernelPaths[0], m_kernelPaths[1]}));
    ::kill(pid_t(holderPid), SIGINT);
    // Waits for the holder to end before the test goes on, so it is not still running when its
    // QProcess is destroyed. Its own exit code plays no part.
    holder->waitForFinished(20000);
    EXPECT_EQ(result.exitCode, 1) << result.all().toStdString();
    const std::map<QString, std::vector<QJsonObject>> steps = byPort(result.out);
    // Guards the at() and front() calls that follow, which need an entry for the port.
    ASSERT_EQ(steps.count(QStringLiteral("COM2")), 1u) << result.out.toStdString();
    const QJsonObject refused = steps.at(QStringLiteral("COM2")).front();
    EXPECT_EQ(refused.value(QStringLiteral("result")).toString(), QStringLiteral("refused"));
    // The reason has to identify the other run well enough to find it: its port, its program and
    // its process id.
    EXPECT_TRUE(refused.value(QStringLiteral("reason"))
                    .toString()
                    .contains(QStringLiteral("COM3 (velmora-cli, pid %1)").arg(holderPid)))
        << result.out.toStdString();
    ASSERT_EQ(steps.count(QStringLiteral("COM1")), 1u) << result.out.toStdString();
    EXPECT_EQ(steps.at(QStringLiteral("COM1")).front().value(QStringLiteral("result")).toString(),
              QStringLiteral("ok"));
    EXPECT_EQ(m_sims[0]->readNand(kKernelOffset, kernels[0].size()), kernels[0]);
}
