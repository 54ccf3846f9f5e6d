// velmora-cli against the simulated U-Boot board: the same lines, checks
// and record as the dialog's buttons, told for a person and for scripts.

#include "CliRun.h"
#include "SimBoard.h"
#include "provisioning/BoardTypes.h"
#include "provisioning/MacAddress.h"
#include "support/FullDisk.h"
#include "support/HeldUdpPort.h"
#include "support/PatternBytes.h"
#include "support/Pty.h"
#include "support/WaitUntil.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using provisioning::kMacExhausted;
using testsupport::CliRun;
using testsupport::SimBoard;

namespace {

// One mebibyte into the NAND. The tests read the simulated NAND back from here to see whether a
// kernel was written.
constexpr qint64 kKernelOffset = 0x100000;
// Sixteen mebibytes in, which is past the end of the 8 MiB NAND that startBoard makes by default.
// A test that touches the root file system therefore asks for 0x8000000 bytes, 128 MiB.
constexpr qint64 kRootfsOffset = 0x1000000;

} // namespace

// Joins a simulated board and a velmora-cli runner through one device path and one TFTP port.
// startBoard has to come before any command that needs the board. Its ASSERT leaves only
// startBoard itself, so a test that must not go on without a board checks HasFatalFailure right
// after the call. Tests of plain usage errors skip startBoard and write their own settings.
class CliBoardTest : public ::testing::Test
{
protected:
    // The board fetches from velmora-cli's own server on loopback. Series B
    // (row 1): its root file system region ends at 128 MiB.
    void startBoard(qint64 nandSize = 0x800000, int bootDelay = 0)
    {
        // The same number goes into the board's options and into the [TFTP] section below. If the
        // two differed, the board would ask for its image on a port where velmora-cli does not
        // serve.
        m_tftpPort = testsupport::FreeUdpPort();
        SimBoard::Options options;
        options.bootDelay = bootDelay;
        options.tftpOverNetwork = true;
        options.tftpPort = m_tftpPort;
        options.nandSize = nandSize;
        ASSERT_TRUE(m_sim.start(options)) << m_sim.errorString().toStdString();
        // COM1 in the tests' arguments means this device. The path is known only once the
        // simulator has started, so the mapping follows start.
        m_cli.mapPort(1, m_sim.devicePath());
        // The settings select board row 1 and an address counter at 41. Tests that give an address
        // expect 41 first and 42 in the file afterwards.
        m_cli.writeIni(QStringLiteral("[Config]\r\nIP=-1062731420\r\nBoard Type=1\r\nMAC=02:00:00:00:00:41\r\n"
                                      "[TFTP]\r\nPort=%1\r\n")
                           .arg(m_tftpPort)
                           .toUtf8());
    }

    // Builds a flash command for COM1 with the server on loopback, and appends the image options
    // last. Because it includes --json, the board's console is found in the result's err and not
    // in its out.
    QStringList flashArguments(const QStringList &images) const
    {
        return QStringList{QStringLiteral("flash"), QStringLiteral("--json"),      QStringLiteral("--port"),
                           QStringLiteral("COM1"),  QStringLiteral("--server-ip"), QStringLiteral("127.0.0.1")}
        + images;
    }

    SimBoard m_sim;
    CliRun m_cli;
    quint16 m_tftpPort = 0;
};

// Status 2 covers whatever can be judged from the command line and the settings alone: no command,
// an unknown one, an option without its value, a missing image, an unconfirmed erase, an unknown
// board name, or an option that belongs to another command.
TEST_F(CliBoardTest, BadUsageAndBadSettingsExitTwoAndHelpIsComplete)
{
    m_cli.writeIni(QByteArray());
    EXPECT_EQ(m_cli.run({}).exitCode, 2);
    EXPECT_EQ(m_cli.run({QStringLiteral("frob")}).exitCode, 2);
    EXPECT_EQ(m_cli.run({QStringLiteral("flash"), QStringLiteral("--port")}).exitCode, 2);
    EXPECT_EQ(m_cli.run({QStringLiteral("flash"), QStringLiteral("--port"), QStringLiteral("COM1")}).exitCode, 2)
        << "no image";
    EXPECT_EQ(m_cli.run({QStringLiteral("erase"), QStringLiteral("--port"), QStringLiteral("COM1")}).exitCode, 2)
        << "erase without --yes";
    EXPECT_EQ(m_cli.run({QStringLiteral("model"), QStringLiteral("--board"), QStringLiteral("Series Z")}).exitCode, 2);
    // --kernel is a flash option. Given to mac it is refused and not ignored, so a mistyped
    // command can't quietly do something else.
    EXPECT_EQ(m_cli.run({QStringLiteral("mac"), QStringLiteral("--kernel"), QStringLiteral("x")}).exitCode, 2);

    const CliRun::Result help = m_cli.run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    // The general help has to name each command, the exit statuses and the JSON keys that scripts
    // read. Rewording one of these phrases in the help means changing it here too.
    for (const char *word : {"flash", "mac", "model", "reset", "erase", "printenv", "console", "pool init",
                             "pool status", "pool flush", "--json", "Exit status", "265 Series F", "Ctrl-C",
                             "\"recorded\"", "\"pooled\"", "4 the board's steps ended well"})
        EXPECT_TRUE(QString::fromUtf8(help.out).contains(QLatin1String(word))) << word;
    // Help for a single command must come with status 0 even though its required options, such as
    // --port, are absent.
    for (const char *command : {"flash", "mac", "model", "reset", "erase", "printenv", "console", "pool"}) {
        const CliRun::Result one = m_cli.run({QString::fromLatin1(command), QStringLiteral("--help")});
        EXPECT_EQ(one.exitCode, 0) << command;
        EXPECT_TRUE(one.out.startsWith("usage: velmora-cli " + QByteArray(command))) << one.out.toStdString();
    }

    // A line setting outside its table is a settings error.
    m_cli.writeIni("[Config]\r\nBaudrate=42\r\n");
    const CliRun::Result badSettings =
        m_cli.run({QStringLiteral("printenv"), QStringLiteral("--port"), QStringLiteral("COM1")});
    EXPECT_EQ(badSettings.exitCode, 2);
    // The message has to name the offending key, so that the user knows which line of the settings
    // file to correct.
    EXPECT_TRUE(badSettings.err.contains("Baudrate")) << badSettings.err.toStdString();
}

// Status 3 is kept for the port, apart from the 2 of bad usage. The command line and the settings
// are valid here, so only the opening of COM2 can fail.
TEST_F(CliBoardTest, APortThatCannotBeOpenedExitsThree)
{
    m_cli.writeIni(QByteArray());
    const CliRun::Result result =
        m_cli.run({QStringLiteral("printenv"), QStringLiteral("--port"), QStringLiteral("COM2")});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_TRUE(result.err.contains("can't open this port")) << result.err.toStdString();
}

// The refusal says which group owns the device. Root may open any device,
// so as root velmora-cli runs as the user nobody.
TEST_F(CliBoardTest, APortRefusedForLackOfPermissionNamesTheGroupThatOwnsIt)
{
    testsupport::Pty pty;
    ASSERT_TRUE(pty.isValid());
    const QByteArray device = QFile::encodeName(pty.slavePath());
    // Mode 0 takes the permission from the owner as well, so the open fails for an ordinary user
    // even though the test created the terminal.
    ASSERT_EQ(::chmod(device.constData(), 0), 0);
    struct stat info = {};
    ASSERT_EQ(::stat(device.constData(), &info), 0);
    // The expected name is looked up from the device's own group id, because the group of a
    // pseudo-terminal differs between systems. The entry belongs to the C library and may be
    // overwritten by a later group lookup, so none is made before the name is compared.
    const group *owner = ::getgrgid(info.st_gid);
    ASSERT_NE(owner, nullptr);
    if (::geteuid() == 0)
        m_cli.runAs(65534, 65534);
    m_cli.mapPort(1, pty.slavePath());
    m_cli.writeIni(QByteArray());

    const CliRun::Result result =
        m_cli.run({QStringLiteral("printenv"), QStringLiteral("--port"), QStringLiteral("COM1")});
    EXPECT_EQ(result.exitCode, 3) << result.all().toStdString();
    EXPECT_TRUE(result.err.contains("Permission denied")) << result.err.toStdString();
    // The parentheses are part of the match, so a group name that merely occurs inside the device
    // path or another word does not count.
    EXPECT_TRUE(result.err.contains("(" + QByteArray(owner->gr_name) + ")")) << result.err.toStdString();
}

// Flashes two images in one run and follows them through four places: the NAND, the JSON on
// stdout, the console on stderr and the record file. The order of the steps is fixed, kernel
// before root file system.
TEST_F(CliBoardTest, KernelAndRootfsEndUpInTheNandOneJsonObjectAndRecordRowEach)
{
    // 128 MiB, so that the root file system region of board row 1 lies wholly inside the simulated
    // NAND.
    startBoard(0x8000000);
    if (HasFatalFailure())
        return;
    // Both sizes are odd, 1572941 and 716803 bytes, so the last block of a transfer is a short one
    // whatever even block size is used. A tail that was dropped or padded into the count would
    // show in the sizes checked below.
    const QByteArray kernel = testsupport::Pattern(1536 * 1024 + 77);
    const QByteArray rootfs = testsupport::Pattern(700 * 1024 + 3);
    const QString kernelPath = m_cli.writeFile(QStringLiteral("images/uImage"), kernel);
    const QString rootfsPath = m_cli.writeFile(QStringLiteral("images/rootfs.ubi"), rootfs);

    const CliRun::Result result =
        m_cli.run(flashArguments({QStringLiteral("--kernel"), kernelPath, QStringLiteral("--rootfs"), rootfsPath}));
    ASSERT_EQ(result.exitCode, 0) << result.all().toStdString();
    EXPECT_EQ(m_sim.readNand(kKernelOffset, kernel.size()), kernel);
    EXPECT_EQ(m_sim.readNand(kRootfsOffset, rootfs.size()), rootfs);

    // stdout is JSON alone; the board's console went to stderr.
    const QList<QJsonObject> steps = CliRun::jsonLines(result.out);
    // Stops the test unless there are exactly two objects, since the loop below indexes both.
    ASSERT_EQ(steps.size(), 2) << result.out.toStdString();
    const QByteArray images[] = {kernel, rootfs};
    const char *actions[] = {"flash-kernel", "flash-rootfs"};
    const char *names[] = {"uImage", "rootfs.ubi"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(actions[i]);
        EXPECT_EQ(steps[i].value(QStringLiteral("action")).toString(), QLatin1String(actions[i]));
        EXPECT_EQ(steps[i].value(QStringLiteral("image")).toString(), QLatin1String(names[i]));
        EXPECT_EQ(steps[i].value(QStringLiteral("size")).toDouble(), images[i].size());
        // The hash is computed here from the bytes the test made, so it also shows that
        // velmora-cli read the whole file and not only measured it.
        EXPECT_EQ(steps[i].value(QStringLiteral("sha256")).toString(),
                  QString::fromLatin1(QCryptographicHash::hash(images[i], QCryptographicHash::Sha256).toHex()));
        EXPECT_EQ(steps[i].value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        // A key that is absent gives an undefined value, for which isNull is false. The check
        // therefore demands that the key is present and holds null, which lets scripts rely on the
        // same keys in each object.
        EXPECT_TRUE(steps[i].value(QStringLiteral("reason")).isNull());
        EXPECT_TRUE(steps[i].value(QStringLiteral("mac")).isNull());
        EXPECT_GT(steps[i].value(QStringLiteral("seconds")).toDouble(), 0.0);
    }
    // The board's own count and the server's count in the next check must both equal the file
    // size, 1536 * 1024 + 77 = 1572941.
    EXPECT_TRUE(result.err.contains("Bytes transferred = 1572941")) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("[Velmora] TFTP: sent uImage (1572941 bytes)")) << result.err.toStdString();

    const QString record = m_cli.recordText();
    // The row holds both the port name the user typed and the device it was mapped to, then the
    // board type, the action, the image's bare file name and its size.
    EXPECT_TRUE(
        record.contains(QStringLiteral(",COM1,%1,Series B,,flash-kernel,uImage,1572941,").arg(m_sim.devicePath())))
        << record.toStdString();
    EXPECT_TRUE(record.contains(QStringLiteral(",flash-rootfs,rootfs.ubi,716803,"))) << record.toStdString();
    // One ok for each image. A combined row or a repeated one would change the count.
    EXPECT_EQ(record.count(QStringLiteral(",ok,")), 2) << record.toStdString();
}

TEST_F(CliBoardTest, AMissingImageExitsOneAndNothingIsSent)
{
    startBoard();
    if (HasFatalFailure())
        return;
    // The 5 MiB from offset 1 MiB end at 6 MiB, inside the default 8 MiB NAND. The snapshot is
    // compared at the end to show that the kernel region was left alone.
    const QByteArray before = m_sim.readNand(kKernelOffset, 0x500000);
    const QString kernelPath = m_cli.writeFile(QStringLiteral("uImage"), testsupport::Pattern(4096));
    // The kernel exists and comes first, while the logo file was never created. Images checked one
    // at a time, each just before its own download, would let the kernel through.
    const CliRun::Result result =
        m_cli.run(flashArguments({QStringLiteral("--kernel"), kernelPath, QStringLiteral("--logo"),
                                  m_cli.workPath(QStringLiteral("gone.jpg"))}));
    EXPECT_EQ(result.exitCode, 1) << result.all().toStdString();
    const QList<QJsonObject> steps = CliRun::jsonLines(result.out);
    // Only the refused image is reported. The kernel gets no object, because its step never began.
    ASSERT_EQ(steps.size(), 1) << result.out.toStdString();
    EXPECT_EQ(steps[0].value(QStringLiteral("action")).toString(), QStringLiteral("flash-logo"));
    EXPECT_EQ(steps[0].value(QStringLiteral("result")).toString(), QStringLiteral("refused"));
    EXPECT_TRUE(steps[0].value(QStringLiteral("reason")).toString().contains(QStringLiteral("was not found")))
        << result.out.toStdString();
    // Checked before the first line: not even the kernel before it went.
    EXPECT_FALSE(result.err.contains("setenv")) << result.err.toStdString();
    EXPECT_EQ(m_sim.readNand(kKernelOffset, 0x500000), before);
    // A refusal before the first line leaves no row, since nothing happened to a board.
    EXPECT_TRUE(m_cli.recordText().isEmpty());
}

// Runs the commands one after another against one board, so each starts from the state the last
// one left. The settings file and the record also carry over, which is why the count of rows at
// the end covers the whole sequence.
TEST_F(CliBoardTest, EveryBoardCommandDoesItsButtonsWork)
{
    startBoard();
    if (HasFatalFailure())
        return;
    const QStringList port{QStringLiteral("--port"), QStringLiteral("COM1")};

    const CliRun::Result env = m_cli.run(QStringList{QStringLiteral("printenv")} + port);
    EXPECT_EQ(env.exitCode, 0) << env.all().toStdString();
    // Without --json the board's console and the closing [Velmora] line both go to stdout, so
    // these checks read out and not err.
    EXPECT_TRUE(env.out.contains("Environment size:")) << env.out.toStdString();
    EXPECT_TRUE(env.out.contains("[Velmora] ok printenv")) << env.out.toStdString();

    const CliRun::Result model = m_cli.run(
        QStringList{QStringLiteral("model"), QStringLiteral("--board"), QStringLiteral("265 Series F")} + port);
    EXPECT_EQ(model.exitCode, 0) << model.all().toStdString();
    EXPECT_TRUE(model.out.contains("[Velmora] ok board-type: Board Type: the board is a \"265 Series F\" now"))
        << model.out.toStdString();

    const CliRun::Result mac = m_cli.run(QStringList{QStringLiteral("mac"), QStringLiteral("--json")} + port);
    EXPECT_EQ(mac.exitCode, 0) << mac.all().toStdString();
    const QList<QJsonObject> macSteps = CliRun::jsonLines(mac.out);
    ASSERT_EQ(macSteps.size(), 1);
    EXPECT_EQ(macSteps[0].value(QStringLiteral("action")).toString(), QStringLiteral("new-mac"));
    EXPECT_EQ(macSteps[0].value(QStringLiteral("mac")).toString(), QStringLiteral("02:00:00:00:00:41"));
    // The board was given 41, and the file now holds the next address to hand out, 42. The line
    // breaks in the match make sure that it is a whole line of the settings file.
    EXPECT_TRUE(m_cli.readIni().contains("\r\nMAC=02:00:00:00:00:42\r\n")) << m_cli.readIni().toStdString();

    // Stopping in U-Boot leaves the board at its prompt, where the erase that follows can be
    // typed.
    const CliRun::Result reset =
        m_cli.run(QStringList{QStringLiteral("reset"), QStringLiteral("--enter-uboot")} + port);
    EXPECT_EQ(reset.exitCode, 0) << reset.all().toStdString();
    EXPECT_TRUE(reset.out.contains("Reset: the board stopped in U-Boot")) << reset.out.toStdString();

    // This board's nand wants its arguments: the bare erase fails in its
    // words, and that is a failed step.
    const CliRun::Result erase = m_cli.run(QStringList{QStringLiteral("erase"), QStringLiteral("--yes")} + port);
    EXPECT_EQ(erase.exitCode, 1) << erase.all().toStdString();
    EXPECT_TRUE(erase.out.contains("[Velmora] failed nand-erase: NAND ERASE: the erase failed: the board said \"nand - "
                                   "NAND sub-system\""))
        << erase.out.toStdString();

    const QString record = m_cli.recordText();
    // In the new-mac row the image and size fields are empty, hence the run of commas before the
    // address. The board-type row already carries the new type, 265 Series F.
    for (const char *row :
         {",265 Series F,board-type,", ",new-mac,,,,02:00:00:00:00:41,ok,", ",reset,", ",nand-erase,"})
        EXPECT_TRUE(record.contains(QLatin1String(row))) << row << "\n" << record.toStdString();
    // Board type, address and reset make three. The failed erase has a row without ok, and
    // printenv keeps no row.
    EXPECT_EQ(record.count(QStringLiteral(",ok,")), 3) << record.toStdString();
}

TEST_F(CliBoardTest, CtrlCStopsTheDownloadAndNothingMoreIsSent)
{
    startBoard(0x8000000);
    if (HasFatalFailure())
        return;
    const QByteArray before = m_sim.readNand(kRootfsOffset, 0x100000);
    // 48 MiB give a download long enough to be caught in the middle. From offset 16 MiB the image
    // would end at 64 MiB, so it fits the 128 MiB NAND and only the signal can stop it.
    const QString rootfsPath = m_cli.writeFile(QStringLiteral("rootfs.ubi"), testsupport::Pattern(48 << 20));
    // The arguments are written out here because flashArguments adds --json, which would move the
    // console to stderr. start returns while the command is still running, so that a signal can be
    // sent to it.
    const std::unique_ptr<QProcess> process = m_cli.start(
        {QStringLiteral("flash"), QStringLiteral("--port"), QStringLiteral("COM1"), QStringLiteral("--server-ip"),
         QStringLiteral("127.0.0.1"), QStringLiteral("--rootfs"), rootfsPath});
    QByteArray out;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            out += process->readAllStandardOutput();
            // Waiting for the progress marks and not only for the first word puts the signal
            // inside the transfer. A signal sent earlier would test a stop before the download.
            return out.contains("Loading: ") && out.contains("#####");
        },
        30000))
        << out.toStdString();
    ::kill(pid_t(process->processId()), SIGINT);
    ASSERT_TRUE(process->waitForFinished(20000));
    out += process->readAllStandardOutput();
    // A normal exit means that velmora-cli caught the signal and finished by itself. Killed by the
    // signal, it could have written neither its closing line nor its row.
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 1) << out.toStdString();
    // The board's own answer to the Ctrl-C byte, and not a line after it.
    EXPECT_TRUE(out.contains("Abort")) << out.toStdString();
    EXPECT_TRUE(out.contains("[Velmora] aborted flash-rootfs")) << out.toStdString();
    // The erase would come after the download. Its absence and the unchanged first mebibyte of the
    // region show that the old contents survive an aborted download.
    EXPECT_FALSE(out.contains("nand erase")) << out.toStdString();
    EXPECT_EQ(m_sim.readNand(kRootfsOffset, 0x100000), before);
    // The aborted step still leaves a row, unlike a refusal made before anything was sent.
    EXPECT_TRUE(m_cli.recordText().contains(QStringLiteral(",flash-rootfs,rootfs.ubi,")));
}

// Drives the console command through pipes, as a script would. The test types one board command,
// waits for its output and then leaves with a key that velmora-cli keeps for itself.
TEST_F(CliBoardTest, TheConsolePassesKeysAndOutputThroughUntilCtrlBracket)
{
    startBoard();
    if (HasFatalFailure())
        return;
    const std::unique_ptr<QProcess> process =
        m_cli.start({QStringLiteral("console"), QStringLiteral("--port"), QStringLiteral("COM1")});
    ASSERT_TRUE(process->waitForStarted(10000));
    QByteArray out;
    // Typed keys go to the board as they come, the CR included.
    process->write("printenv\r");
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            out += process->readAllStandardOutput();
            return out.contains("Environment size:");
        },
        10000))
        << out.toStdString();
    // 0x1d is the byte a terminal sends for Ctrl-]. It ends the console with status 0, as this is
    // the ordinary way out.
    process->write("\x1d");
    ASSERT_TRUE(process->waitForFinished(10000));
    EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
}

// Every refusal of mac is one JSON object, as flash's are; nothing is sent.
TEST_F(CliBoardTest, MacRefusalsPrintOneJsonObjectEach)
{
    startBoard();
    if (HasFatalFailure())
        return;
    struct Case
    {
        const char *name;
        QByteArray mac;
        // When set, the test itself holds the lock beside the settings file during the run.
        bool holdLock;
        int exitCode;
        // A part of the expected reason, not its full text.
        const char *reason;
    };
    // A used-up range and a held lock are status 1, while a malformed address is status 2 because
    // the settings file itself is wrong. In the lock case the address is good, so the lock is the
    // only cause left.
    const Case cases[] = {
        {"range used up", kMacExhausted.toUtf8(), false, 1, "No MAC address is left"},
        {"bad value", "zz:00", false, 2, "is not a MAC address"},
        {"lock held", "02:00:00:00:00:41", true, 1, "locked"},
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        // Each case replaces the settings that startBoard wrote. The board type and TFTP port are
        // not needed, because a refused mac sends nothing and downloads nothing.
        m_cli.writeIni("[Config]\r\nMAC=" + each.mac + "\r\n");
        // Another program holds the settings file's lock the whole time.
        const QByteArray lockPath = QFile::encodeName(QFileInfo(m_cli.iniPath()).path() + "/.Velmora.ini.lock");
        // An flock lock belongs to the open file, so velmora-cli, opening the same path for
        // itself, conflicts with it. Close-on-exec keeps the started process from inheriting this
        // descriptor. Cases without a lock get -1, which the clean-up below tests for.
        const int lock = each.holdLock ? ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600) : -1;
        if (each.holdLock) {
            ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        }
        const CliRun::Result result = m_cli.run(
            {QStringLiteral("mac"), QStringLiteral("--json"), QStringLiteral("--port"), QStringLiteral("COM1")});
        // Released before the checks, so that a failed ASSERT can't leave the lock held for the
        // rest of the test program.
        if (lock >= 0) {
            ::unlink(lockPath.constData());
            ::close(lock);
        }
        EXPECT_EQ(result.exitCode, each.exitCode) << result.all().toStdString();
        const QList<QJsonObject> objects = CliRun::jsonLines(result.out);
        ASSERT_EQ(objects.size(), 1) << result.out.toStdString();
        EXPECT_EQ(objects[0].value(QStringLiteral("action")).toString(), QStringLiteral("new-mac"));
        EXPECT_EQ(objects[0].value(QStringLiteral("result")).toString(), QStringLiteral("refused"));
        EXPECT_TRUE(objects[0].value(QStringLiteral("reason")).toString().contains(QLatin1String(each.reason)))
            << result.out.toStdString();
        EXPECT_FALSE(result.err.contains("setenv ethaddr")) << result.err.toStdString();
    }
    // Checked once after the loop, as one stray row from any of the three cases would make the
    // record non-empty.
    EXPECT_TRUE(m_cli.recordText().isEmpty()) << m_cli.recordText().toStdString();
}

// Stopped after the address went out (Ctrl-C, or a line script's
// timeout or a closed terminal): the board may have the address, so the
// record keeps the row, with the address.
class CliMacStopTest : public ::testing::TestWithParam<int>
{ };

// A bare pseudo-terminal stands in for the board, so the test decides what is answered and when.
// It echoes the line but never sends a new prompt, which leaves the save unfinished when the
// signal arrives.
TEST_P(CliMacStopTest, AMacStoppedAfterTheAddressWasSentLeavesItsRow)
{
    const int signal = GetParam();
    testsupport::Pty board;
    ASSERT_TRUE(board.isValid());
    CliRun cli;
    cli.mapPort(1, board.slavePath());
    cli.writeIni("[Config]\r\nMAC=02:00:00:00:00:41\r\n");
    const std::unique_ptr<QProcess> process =
        cli.start({QStringLiteral("mac"), QStringLiteral("--json"), QStringLiteral("--port"), QStringLiteral("COM1")});
    QByteArray received;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            received += board.readAll(50);
            // The carriage return shows that the whole line has gone out. A signal before that
            // point would be a different case, as the board might not have the address.
            return received.contains("saveenv\r");
        },
        20000))
        << received.toStdString();
    // The board echoes the line and then is busy saving.
    ASSERT_TRUE(board.write("setenv ethaddr 02:00:00:00:00:41; saveenv\r\n"));
    ::kill(pid_t(process->processId()), signal);
    ASSERT_TRUE(process->waitForFinished(20000));
    const QByteArray out = process->readAllStandardOutput();
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 1) << out.toStdString() << process->readAllStandardError().toStdString();
    const QList<QJsonObject> steps = CliRun::jsonLines(out);
    ASSERT_EQ(steps.size(), 1) << out.toStdString();
    // The JSON says aborted while the record's row says failed with stopped as the reason; both
    // describe the same step.
    EXPECT_EQ(steps[0].value(QStringLiteral("result")).toString(), QStringLiteral("aborted"));
    // True means the row was written before the process ended, even for a hang-up or a termination
    // request.
    EXPECT_EQ(steps[0].value(QStringLiteral("recorded")), QJsonValue(true));
    const QString record = cli.recordText();
    EXPECT_TRUE(record.contains(QStringLiteral(",new-mac,,,,02:00:00:00:00:41,failed,stopped")))
        << record.toStdString();
    // The address counts as given.
    EXPECT_TRUE(cli.readIni().contains("MAC=02:00:00:00:00:42")) << cli.readIni().toStdString();
}

// The third argument names the tests after the signal, for example Signals/CliMacStopTest with the
// suffix Terminate for SIGTERM. Anything that is neither SIGINT nor SIGTERM becomes HangUp, so a
// fourth signal needs a name of its own: GoogleTest does not accept two parameters with the same
// name.
INSTANTIATE_TEST_SUITE_P(Signals, CliMacStopTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &signal) {
                             return std::string(signal.param == SIGINT        ? "CtrlC"
                                                    : signal.param == SIGTERM ? "Terminate"
                                                                              : "HangUp");
                         });

// --tftp-window sets the window of the board's downloads from the built-in
// server; after the flash and a mac, the board's saved environment holds
// the address and no window.
TEST_F(CliBoardTest, TheWindowOptionReachesTheBoardAndIsNeverSaved)
{
    startBoard();
    const QByteArray kernel = testsupport::Pattern(1536 * 1024 + 77);
    const QString kernelPath = m_cli.writeFile(QStringLiteral("images/uImage"), kernel);
    const CliRun::Result flashed = m_cli.run(
        flashArguments({QStringLiteral("--tftp-window"), QStringLiteral("4"), QStringLiteral("--kernel"), kernelPath}));
    ASSERT_EQ(flashed.exitCode, 0) << flashed.all().toStdString();
    EXPECT_EQ(m_sim.readNand(kKernelOffset, kernel.size()), kernel);
    // The prompt before the command shows that the board itself echoed it. The same window of 4
    // has to appear in the server's closing message, so it was also used for the transfer.
    EXPECT_TRUE(flashed.err.contains("=> setenv tftpwindowsize 4\r\n")) << flashed.err.toStdString();
    EXPECT_TRUE(flashed.err.contains("[Velmora] TFTP: sent uImage (1572941 bytes)")) << flashed.err.toStdString();
    EXPECT_TRUE(flashed.err.contains(", 4 blocks a window")) << flashed.err.toStdString();

    const CliRun::Result given = m_cli.run({QStringLiteral("mac"), QStringLiteral("--tftp-window"), QStringLiteral("4"),
                                            QStringLiteral("--port"), QStringLiteral("COM1")});
    ASSERT_EQ(given.exitCode, 0) << given.all().toStdString();
    QFile stored(m_sim.environmentPath());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray environment = stored.readAll();
    // The length of 26 is 8 for the name and equals sign, 17 for the address and 1 for the closing
    // zero byte. It has to be given, since a plain literal would be cut at the zero; with it, the
    // match proves that the value ends there.
    EXPECT_TRUE(environment.contains(QByteArray("ethaddr=02:00:00:00:00:41\0", 26)));
    EXPECT_FALSE(environment.contains("tftpwindowsize"));
}

// mac and model delete the window variable on a line of its own before the
// line that saves, unless the window is 0.
struct SavingLineCase
{
    // Also becomes the test's name, so it may hold only letters and digits and must differ between
    // cases.
    const char *name;
    QStringList arguments;
    QByteArray lines; // what the board gets
};

// GoogleTest finds this overload by the parameter's type and uses it in its messages. Without it a
// failing case would be shown as raw bytes.
void PrintTo(const SavingLineCase &c, std::ostream *out)
{
    *out << c.name;
}

class CliSavingLineTest : public ::testing::TestWithParam<SavingLineCase>
{ };

// Collects what velmora-cli sends up to the saving line, compares it byte for byte, and only then
// answers as the board would. The same body serves mac and model, with and without the extra line.
TEST_P(CliSavingLineTest, TheWindowIsDeletedBeforeTheLineThatSaves)
{
    const SavingLineCase &c = GetParam();
    testsupport::Pty board;
    ASSERT_TRUE(board.isValid());
    CliRun cli;
    cli.useDefaultTftpWindow();
    cli.mapPort(1, board.slavePath());
    cli.writeIni("[Config]\r\nMAC=02:00:00:00:00:41\r\nBoard Type=1\r\n");
    const std::unique_ptr<QProcess> process =
        cli.start(c.arguments + QStringList{QStringLiteral("--port"), QStringLiteral("COM1")});
    QByteArray received;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            received += board.readAll(50);
            // Only the last line of each case holds saveenv, so the wait ends after the deleting
            // line, if there is one, has also arrived.
            return received.contains("saveenv\r");
        },
        20000))
        << received.toStdString();
    // Equality, not a search: a missing, additional or reordered line fails, and so does a
    // different line ending.
    EXPECT_EQ(received, c.lines);
    // Takes the last command alone. For the two-line cases the search from the end passes over the
    // deletion and finds the line with ethaddr or model. The echo below then replaces its final
    // carriage return by CR LF.
    const QByteArray saving = c.lines.mid(c.lines.lastIndexOf("setenv "));
    // The success text and the new prompt let the command finish with status 0.
    ASSERT_TRUE(board.write(saving.chopped(1) + "\r\nSaving Environment to NAND... Erasing NAND...\r\n"
                            + "Writing to NAND... OK\r\nOK\r\n=> "));
    ASSERT_TRUE(process->waitForFinished(20000));
    EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
}

// The expected bytes for mac and model, each with the default window and with 0. No window option
// still means a deletion first. The model lines use row 1 of the board types because the test's
// settings say Board Type=1 and no --board is given.
const SavingLineCase kSavingLineCases[] = {
    {"MacWithTheDefaultWindow",
     {QStringLiteral("mac")},
     "setenv tftpwindowsize\rsetenv ethaddr 02:00:00:00:00:41; saveenv\r"},
    {"MacWithWindowZero",
     {QStringLiteral("mac"), QStringLiteral("--tftp-window"), QStringLiteral("0")},
     "setenv ethaddr 02:00:00:00:00:41; saveenv\r"},
    {"ModelWithTheDefaultWindow",
     {QStringLiteral("model")},
     "setenv tftpwindowsize\rsetenv model " + provisioning::BoardTypeName(1).toUtf8() + "; saveenv\r"},
    {"ModelWithWindowZero",
     {QStringLiteral("model"), QStringLiteral("--tftp-window"), QStringLiteral("0")},
     "setenv model " + provisioning::BoardTypeName(1).toUtf8() + "; saveenv\r"},
};

// Uses each case's name as the test's suffix, so one case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Commands, CliSavingLineTest, ::testing::ValuesIn(kSavingLineCases),
                         [](const ::testing::TestParamInfo<SavingLineCase> &row) {
                             return std::string(row.param.name);
                         });

// A window out of range is bad usage, from the command line or the
// settings file, and nothing is sent.
TEST(CliWindowUsageTest, AWindowOutOfRangeIsRefusedBeforeAnythingIsSent)
{
    // The upper limit is tested from the option with 65, one past the 64 that the message allows.
    // The settings cases pass no option, so the value can only come from the file, and their
    // message names the key and section instead.
    const struct
    {
        const char *name;
        QByteArray ini;
        QStringList arguments;
        QString says;
    } cases[] = {
        {"option too large",
         "",
         {QStringLiteral("--tftp-window"), QStringLiteral("65")},
         QStringLiteral("--tftp-window 65 is no window size (0 to 64 blocks)")},
        {"option no number",
         "",
         {QStringLiteral("--tftp-window"), QStringLiteral("many")},
         QStringLiteral("--tftp-window many is no window size")},
        {"setting too large", "[TFTP]\r\nWindowSize=99\r\n", {}, QStringLiteral("WindowSize=99 in section [TFTP]")},
        {"setting negative", "[TFTP]\r\nWindowSize=-1\r\n", {}, QStringLiteral("WindowSize=-1 in section [TFTP]")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::Pty board;
        ASSERT_TRUE(board.isValid());
        CliRun cli;
        cli.mapPort(1, board.slavePath());
        cli.writeIni(c.ini);
        const QString kernel = cli.writeFile(QStringLiteral("uImage"), testsupport::Pattern(4096));
        // Port and image are valid in all four cases, which leaves the window as the only reason
        // for status 2.
        const CliRun::Result result = cli.run(QStringList{QStringLiteral("flash"), QStringLiteral("--port"),
                                                          QStringLiteral("COM1"), QStringLiteral("--kernel"), kernel}
                                              + c.arguments);
        EXPECT_EQ(result.exitCode, 2) << result.all().toStdString();
        EXPECT_TRUE(result.all().contains(c.says)) << result.all().toStdString();
        // The terminal in the board's place has received nothing, so the window is judged before
        // the first line goes out.
        EXPECT_TRUE(board.readAll(100).isEmpty());
    }
}

// A row that can't be written is never an ok with exit 0.
TEST_F(CliBoardTest, ARecordRowThatCannotBeWrittenExitsFour)
{
    startBoard();
    if (HasFatalFailure())
        return;
    // Filled only after startBoard has written the settings and the board is running. Where such a
    // disk can't be set up, the test is skipped on the next line.
    const testsupport::FullDisk disk(QFileInfo(m_cli.recordPath()).path());
    SKIP_WITHOUT_FULL_DISK(disk);
    // Stopped in U-Boot, so the board reads the next command's line at once.
    const CliRun::Result result =
        m_cli.run({QStringLiteral("reset"), QStringLiteral("--enter-uboot"), QStringLiteral("--json"),
                   QStringLiteral("--port"), QStringLiteral("COM1")});
    // Status 4 sets this apart from a failed step. The reset worked and must not be repeated for
    // the board's sake, but its row is lost.
    EXPECT_EQ(result.exitCode, 4) << result.all().toStdString();
    const QList<QJsonObject> steps = CliRun::jsonLines(result.out);
    ASSERT_EQ(steps.size(), 1) << result.out.toStdString();
    // The board's step itself ended well; its row is missing.
    EXPECT_EQ(steps[0].value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
    // The key must be present and false; an absent key would not equal this value.
    EXPECT_EQ(steps[0].value(QStringLiteral("recorded")), QJsonValue(false));
    // No [Pool] section is set at this point, so the key is left out altogether. It appears
    // further down, once a database is named.
    EXPECT_FALSE(steps[0].contains(QStringLiteral("pooled")));
    EXPECT_TRUE(result.err.contains("could not be written")) << result.err.toStdString();

    // A step that keeps no row says so with null, and ends well.
    const CliRun::Result env = m_cli.run(
        {QStringLiteral("printenv"), QStringLiteral("--json"), QStringLiteral("--port"), QStringLiteral("COM1")});
    EXPECT_EQ(env.exitCode, 0) << env.all().toStdString();
    const QList<QJsonObject> envSteps = CliRun::jsonLines(env.out);
    ASSERT_EQ(envSteps.size(), 1) << env.out.toStdString();
    // Null means that no row was due, as against false for a row that was lost. That is why
    // printenv can end with 0 on the same full disk.
    EXPECT_TRUE(envSteps[0].value(QStringLiteral("recorded")).isNull());

    // With the line's database down the outbox beside the record is full
    // too: the row is kept nowhere.
    QTcpServer probe;
    // Port 0 lets the system choose a free port. Closing the server again leaves a number on which
    // nothing listens, so the connection is refused at once without relying on a fixed port.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    // The two-second connect limit keeps the test short should the attempt hang instead of being
    // refused.
    m_cli.writeIni(QStringLiteral("[Pool]\r\nDatabase=host=127.0.0.1 port=%1 dbname=velmora connect_timeout=2\r\n"
                                  "Name=line-1\r\n")
                       .arg(closedPort)
                       .toUtf8());
    const CliRun::Result pooled = m_cli.run(
        {QStringLiteral("reset"), QStringLiteral("--json"), QStringLiteral("--port"), QStringLiteral("COM1")});
    EXPECT_EQ(pooled.exitCode, 4) << pooled.all().toStdString();
    const QList<QJsonObject> pooledSteps = CliRun::jsonLines(pooled.out);
    ASSERT_EQ(pooledSteps.size(), 1) << pooled.out.toStdString();
    EXPECT_EQ(pooledSteps[0].value(QStringLiteral("recorded")), QJsonValue(false));
    // Both are false: the row is neither in the record nor kept for the database. Either loss
    // alone must not hide the other, so each has its own key.
    EXPECT_EQ(pooledSteps[0].value(QStringLiteral("pooled")), QJsonValue(false));
    EXPECT_TRUE(pooled.err.contains("could not be kept for later")) << pooled.err.toStdString();
}

// A board that has its address already refuses the next one (a write-once
// ethaddr): the counter gets it back, so no address is lost, and the
// step's line says so.
TEST_F(CliBoardTest, AnAddressTheBoardRefusesGoesBackToTheSettingsFile)
{
    startBoard();
    if (HasFatalFailure())
        return;
    const QStringList mac{QStringLiteral("mac"), QStringLiteral("--port"), QStringLiteral("COM1")};
    const CliRun::Result first = m_cli.run(mac);
    ASSERT_EQ(first.exitCode, 0) << first.all().toStdString();
    // After the first board got 41 the file stands at 42, which is the address the second run will
    // try.
    EXPECT_TRUE(m_cli.readIni().contains("\r\nMAC=02:00:00:00:00:42\r\n")) << m_cli.readIni().toStdString();

    const CliRun::Result refused = m_cli.run(mac);
    EXPECT_EQ(refused.exitCode, 1) << refused.all().toStdString();
    EXPECT_TRUE(refused.out.contains("[Velmora] failed new-mac: New MAC: 02:00:00:00:00:42 was not given"))
        << refused.out.toStdString();
    EXPECT_TRUE(refused.out.contains("(the settings file hands it out next)")) << refused.out.toStdString();
    // Still 42 after the refusal. Had the address been counted as given, as it is for a mac
    // stopped halfway, the file would say 43 and 42 would be lost.
    EXPECT_TRUE(m_cli.readIni().contains("\r\nMAC=02:00:00:00:00:42\r\n")) << m_cli.readIni().toStdString();
    // The attempt is recorded as failed with its address, although that address will be handed out
    // again. The same address may thus appear in a later row.
    EXPECT_TRUE(m_cli.recordText().contains(QStringLiteral(",new-mac,,,,02:00:00:00:00:42,failed,")))
        << m_cli.recordText().toStdString();
}

// A word that is no option and that the command does not take is refused
// before anything is sent, not passed over: `--kernel a b` meant two files.
TEST(CliUsageTest, AStrayWordIsRefusedBeforeAnythingIsSent)
{
    testsupport::Pty board;
    ASSERT_TRUE(board.isValid());
    CliRun cli;
    cli.mapPort(1, board.slavePath());
    cli.writeIni(QByteArray());
    // A real file, so that flash can't be refused for a missing image instead of the extra word.
    const QString kernel = cli.writeFile(QStringLiteral("uImage"), QByteArray(4096, 'k'));
    // One command that takes a file and one that takes none. The erase carries --yes, so the stray
    // word is the only thing wrong with it.
    for (const QStringList &arguments :
         {QStringList{QStringLiteral("flash"), QStringLiteral("--port"), QStringLiteral("COM1"),
                      QStringLiteral("--kernel"), kernel, QStringLiteral("stray")},
          QStringList{QStringLiteral("erase"), QStringLiteral("--yes"), QStringLiteral("--port"),
                      QStringLiteral("COM1"), QStringLiteral("stray")}}) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const CliRun::Result result = cli.run(arguments);
        EXPECT_EQ(result.exitCode, 2) << result.all().toStdString();
        // The message quotes the word itself, which tells the user which part of a long command
        // line was not understood.
        EXPECT_TRUE(result.err.contains("unexpected argument \"stray\"")) << result.err.toStdString();
        EXPECT_TRUE(board.readAll(100).isEmpty());
    }
    // Usage errors leave no trace in the record either, as no step was begun.
    EXPECT_TRUE(cli.recordText().isEmpty()) << cli.recordText().toStdString();
}
