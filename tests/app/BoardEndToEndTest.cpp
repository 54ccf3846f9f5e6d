// The whole road with the simulated U-Boot board: the dialog sends, the
// board answers in the pane, fetches the image and writes it to its NAND.

#include "DialogFixture.h"

#include "SimBoard.h"
#include "UbootAnswers.h"
#include "provisioning/Outcomes.h"
#include "provisioning/SequenceRunner.h"
#include "resources/Resource.h"
#include "support/Csv.h"
#include "support/HeldUdpPort.h"
#include "support/PatternBytes.h"
#include "support/SavedVariable.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUdpSocket>

using testsupport::SimBoard;

class BoardEndToEndTest : public DialogFixture
{
protected:
    // m_sim has to be running already, since its device path is read here. The config text is
    // appended straight after the IP key, so bare keys such as "MAC=..." land in [Config], and a
    // section header in it starts a new section.
    CVelmoraDlg &connectToSim(const QByteArray &config = QByteArray(), bool tftpEnabled = false)
    {
        mapPort(1, m_sim.devicePath());
        // The negative value is 0xC0A80164 written as a signed 32-bit decimal.
        CVelmoraDlg &dialog = createDialog("[Config]\r\nIP=-1062731420\r\n" + config, tftpEnabled);
        EXPECT_TRUE(clickButton(IDC_BTN_CONNECT));
        return dialog;
    }

    // The board fetches from Velmora's own server on loopback.
    CVelmoraDlg &connectWithOwnServer(qint64 nandSize, const QByteArray &config = QByteArray())
    {
        const quint16 port = testsupport::FreeUdpPort();
        SimBoard::Options options;
        options.bootDelay = 0;
        options.tftpOverNetwork = true;
        options.tftpPort = port;
        options.nandSize = nandSize;
        EXPECT_TRUE(m_sim.start(options)) << m_sim.errorString().toStdString();
        CVelmoraDlg &dialog =
            connectToSim(config + QStringLiteral("[TFTP]\r\nEnabled=1\r\nPort=%1\r\n").arg(port).toUtf8(), true);
        EXPECT_EQ(dialog.tftpPort(), port) << paneText().toStdString();
        dialog.control<IpAddressEdit>(IDC_IP_SERVER)->setAddress(0x7F000001); // the board reaches the PC here
        return dialog;
    }

    // The board, at its own loopback address, fetches through the TFTP
    // service every Velmora program shares: this test's own service.
    CVelmoraDlg &connectThroughSharedService(qint64 nandSize)
    {
        EXPECT_TRUE(m_serviceFolder.isValid());
        QFile::setPermissions(m_serviceFolder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("VELMORA_TFTPD", VELMORA_TFTPD_PROGRAM);
        qputenv("VELMORA_TFTP_SOCKET", QFile::encodeName(m_serviceFolder.filePath(QStringLiteral("tftpd.sock"))));
        qputenv("VELMORA_TFTPD_IDLE_MS", "300");
        const quint16 port = testsupport::FreeUdpPort();
        SimBoard::Options options;
        options.bootDelay = 0;
        options.tftpOverNetwork = true;
        options.tftpPort = port;
        options.nandSize = nandSize;
        EXPECT_TRUE(m_sim.start(options)) << m_sim.errorString().toStdString();
        mapPort(1, m_sim.devicePath());
        CVelmoraDlg &dialog = createDialog(
            QStringLiteral("[Config]\r\nIP=%1\r\n[TFTP]\r\nPort=%2\r\n").arg(0x7F000002).arg(port).toUtf8(), true);
        EXPECT_TRUE(clickButton(IDC_BTN_CONNECT));
        EXPECT_EQ(dialog.tftpPort(), port) << paneText().toStdString();
        EXPECT_TRUE(paneText().contains(QStringLiteral("TFTP server: shared velmora-tftpd")))
            << paneText().toStdString();
        dialog.control<IpAddressEdit>(IDC_IP_SERVER)->setAddress(0x7F000001); // the board reaches the PC here
        return dialog;
    }

    void exitDuringATransferAsksAndNoKeepsItRunning(CVelmoraDlg &dialog)
    {
        const QByteArray before = m_sim.readNand(kRootfsOffset, 0x100000);
        startLargeRootfsDownload(dialog);
        if (HasFatalFailure())
            return;

        m_questionAnswer = false;
        ASSERT_TRUE(clickButton(IDC_EXIT));
        EXPECT_EQ(takeQuestions(), QStringList{CVelmoraDlg::kStopTransferQuestion});
        EXPECT_TRUE(dialog.IsRunningLines());
        EXPECT_TRUE(dialog.isVisible());

        m_questionAnswer = true;
        ASSERT_TRUE(clickButton(IDC_EXIT));
        EXPECT_EQ(takeQuestions().size(), 1);
        EXPECT_FALSE(dialog.IsRunningLines());
        // The download the board was in the middle of ends with the server.
        ASSERT_TRUE(waitForPane(QStringLiteral("TFTP error"), 10000)) << paneText().toStdString();
        EXPECT_FALSE(paneText().contains(QStringLiteral("nand erase"))) << paneText().toStdString();
        EXPECT_EQ(m_sim.readNand(kRootfsOffset, 0x100000), before);
    }

    // A root file system big enough to be caught while it downloads.
    void startLargeRootfsDownload(CVelmoraDlg &dialog)
    {
        dialog.control<QComboBox>(IDC_CBO_BOARD_TYPE)->setCurrentIndex(3);
        setPath(IDC_EDIT_ROOTFS, writeFile(QStringLiteral("rootfs.yaffs2"), testsupport::Pattern(48 << 20)));
        ASSERT_TRUE(clickButton(IDC_BTN_ROOTFS));
        ASSERT_TRUE(waitForPane(QStringLiteral("Loading: #"), 30000)) << paneText().toStdString();
    }
    static constexpr qint64 kRootfsOffset = 0x1000000;

    SimBoard m_sim;
    QTemporaryDir m_serviceFolder;
    // These name the three variables connectThroughSharedService overwrites. qputenv changes the
    // whole process, so a value left behind would reach later tests too.
    testsupport::SavedVariable m_program{"VELMORA_TFTPD"};
    testsupport::SavedVariable m_socket{"VELMORA_TFTP_SOCKET"};
    testsupport::SavedVariable m_idle{"VELMORA_TFTPD_IDLE_MS"};
};

TEST_F(BoardEndToEndTest, TheEnvironmentIsPrintedInThePane)
{
    SimBoard::Options options;
    options.bootDelay = 0;
    ASSERT_TRUE(m_sim.start(options)) << m_sim.errorString().toStdString();
    connectToSim();
    ASSERT_TRUE(clickButton(IDC_BTN_PRINTENV));
    // U-Boot prints the size line after the variables, so once it shows, the whole listing has
    // arrived and the checks below can read the pane at once.
    EXPECT_TRUE(waitForPane(QStringLiteral("Environment size:"), 5000)) << paneText().toStdString();
    EXPECT_TRUE(paneText().contains(QStringLiteral("=> printenv\n"))) << paneText().toStdString();
    // The serial line ends its lines with CR LF; the pane must keep only the LF.
    EXPECT_FALSE(paneText().contains(QLatin1Char('\r')));
}

TEST_F(BoardEndToEndTest, AKernelClickEndsUpInTheBoardsNand)
{
    SimBoard::Options options;
    options.bootDelay = 0;
    ASSERT_TRUE(m_sim.start(options)) << m_sim.errorString().toStdString();
    const QByteArray image = testsupport::Pattern(1536 * 1024 + 77);
    ASSERT_TRUE(m_sim.putTftpFile(QStringLiteral("uImage"), image));

    CVelmoraDlg &dialog = connectToSim();
    dialog.control<IpAddressEdit>(IDC_IP_SERVER)->setAddress(0xC0A80101);
    dialog.control<QLineEdit>(IDC_EDIT_KERNEL)->setText(m_sim.tftpDirectory() + QStringLiteral("/uImage"));
    ASSERT_TRUE(clickButton(IDC_BTN_KERNEL));
    ASSERT_TRUE(waitForPane(QStringLiteral("bytes written: OK"), 20000)) << paneText().toStdString();
    EXPECT_TRUE(takeMessages().isEmpty());

    EXPECT_EQ(m_sim.readNand(0x100000, image.size()), image);
    // The rest of the kernel's write length is the ff fill of RAM.
    EXPECT_EQ(m_sim.readNand(0x100000 + image.size(), 0x400000 - image.size()),
              QByteArray(0x400000 - image.size(), '\xff'));
}

TEST_F(BoardEndToEndTest, ABoardWithoutCrc32IsWrittenVerifiedBySizeAndToldOncePerConnection)
{
    SimBoard::Options options;
    options.bootDelay = 0;
    options.withoutCrc32 = true;
    ASSERT_TRUE(m_sim.start(options)) << m_sim.errorString().toStdString();
    const QByteArray image = testsupport::Pattern(100 * 1024 + 5);
    ASSERT_TRUE(m_sim.putTftpFile(QStringLiteral("uImage"), image));
    CVelmoraDlg &dialog = connectToSim();
    dialog.control<IpAddressEdit>(IDC_IP_SERVER)->setAddress(0xC0A80101);
    dialog.control<QLineEdit>(IDC_EDIT_KERNEL)->setText(m_sim.tftpDirectory() + QStringLiteral("/uImage"));

    const QString notice = provisioning::NoCrc32Notice();
    const QString written =
        QStringLiteral("kernel uImage: 102,405 bytes written to NAND at 0x100000, verified by size");
    for (const int connection : {1, 2}) {
        SCOPED_TRACE(connection);
        if (connection == 2) {
            ASSERT_TRUE(clickButton(IDC_BTN_DISCONNECT));
            ASSERT_TRUE(clickButton(IDC_BTN_CONNECT));
        }
        for (int flash = 1; flash <= 2; ++flash) {
            ASSERT_TRUE(clickButton(IDC_BTN_KERNEL));
            ASSERT_TRUE(waitForSequenceEnd(20000)) << paneText().toStdString();
        }
        EXPECT_EQ(paneText().count(written), 2 * connection) << paneText().toStdString();
        EXPECT_EQ(paneText().count(notice), connection) << paneText().toStdString();
    }
    EXPECT_TRUE(takeMessages().isEmpty());
    EXPECT_EQ(m_sim.readNand(0x100000, image.size()), image);
}

TEST_F(BoardEndToEndTest, TheBoardFetchesTheImageFromVelmorasOwnServer)
{
    // A free UDP port for the server; the board is told to use it.
    quint16 port = 0;
    {
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
        port = probe.localPort();
    }
    SimBoard::Options options;
    options.bootDelay = 0;
    options.tftpOverNetwork = true;
    options.tftpPort = port;
    options.nandSize = 0x1000000;
    ASSERT_TRUE(m_sim.start(options)) << m_sim.errorString().toStdString();

    // The image lies only here, not in the board's stand-in folder.
    const QByteArray image = testsupport::Pattern(300 * 1024 + 5);
    const QString path = m_workDir.filePath(QStringLiteral("logo.jpg"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(image);
    }
    CVelmoraDlg &dialog = connectToSim(QStringLiteral("[TFTP]\r\nEnabled=1\r\nPort=%1\r\n").arg(port).toUtf8(), true);
    ASSERT_EQ(dialog.tftpPort(), port) << paneText().toStdString();
    EXPECT_TRUE(paneText().contains(QStringLiteral("TFTP server started"))) << paneText().toStdString();
    dialog.control<IpAddressEdit>(IDC_IP_SERVER)->setAddress(0x7F000001); // the board reaches the PC here
    dialog.control<QLineEdit>(IDC_EDIT_LOGO)->setText(path);
    ASSERT_TRUE(clickButton(IDC_BTN_LOGO));
    ASSERT_TRUE(waitForPane(QStringLiteral("bytes written: OK"), 20000)) << paneText().toStdString();
    EXPECT_TRUE(waitForPane(QStringLiteral("TFTP: sent logo.jpg (307205 bytes)"), 5000)) << paneText().toStdString();
    EXPECT_TRUE(waitForPane(QStringLiteral("logo logo.jpg: 307,205 bytes written to NAND at 0xb00000"), 5000))
        << paneText().toStdString();
    EXPECT_EQ(m_sim.readNand(0xb00000, image.size()), image);

    // The CR that ends the erase and write line reaches the board as an
    // empty line once they are done; it must not erase or write again.
    ASSERT_TRUE(waitForSequenceEnd(5000));
    // Its prompt, then the empty line's.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            const QString pane = paneText();
            return pane.mid(pane.indexOf(QStringLiteral("bytes written: OK"))).count(QStringLiteral("=> ")) >= 2;
        },
        5000))
        << paneText().toStdString();
    EXPECT_EQ(paneText().count(QStringLiteral("NAND erase:")), 1) << paneText().toStdString();
    EXPECT_EQ(paneText().count(QStringLiteral("bytes written: OK")), 1) << paneText().toStdString();
    EXPECT_TRUE(takeMessages().isEmpty());
}

TEST_F(BoardEndToEndTest, NothingIsErasedWhenTheBoardCannotHaveTheImage)
{
    // 8 MiB of NAND is enough: the region compared below runs from 0x100000 to 0x600000.
    connectWithOwnServer(0x800000);
    const QByteArray good = testsupport::Pattern(700 * 1024 + 3);
    setPath(IDC_EDIT_KERNEL, writeFile(QStringLiteral("good/uImage"), good));
    ASSERT_TRUE(clickButton(IDC_BTN_KERNEL));
    ASSERT_TRUE(waitForPane(QStringLiteral("bytes written to NAND at 0x100000"), 30000)) << paneText().toStdString();
    ASSERT_TRUE(waitForSequenceEnd(5000));
    // The snapshot is taken after a good flash, so the cases below must preserve a real kernel and
    // not just an empty NAND.
    const QByteArray before = m_sim.readNand(0x100000, 0x500000);
    ASSERT_EQ(before.left(good.size()), good);

    struct Case
    {
        // Each case gives both image paths and a fragment of the one message it must produce. An
        // empty logo path leaves the kernel as the only image.
        const char *what;
        QString kernelPath;
        QString logoPath;
        const char *told;
    };
    const QString longName = QString(130, QLatin1Char('k'));
    const Case cases[] = {
        {"a missing image", m_workDir.filePath(QStringLiteral("gone/uImage")), QString(), "was not found"},
        {"a name U-Boot would cut", writeFile(longName, good), QString(), "is 130 bytes long"},
        {"two images with one bare name", writeFile(QStringLiteral("a/uImage"), good),
         writeFile(QStringLiteral("b/uImage"), testsupport::Pattern(100)), "both called \"uImage\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops whatever came before, so that the size check below counts this case's messages
        // alone.
        takeMessages();
        setPath(IDC_EDIT_KERNEL, c.kernelPath);
        // Set in every round, even when empty, so that no logo path carries over from one case to
        // the next.
        setPath(IDC_EDIT_LOGO, c.logoPath);
        ASSERT_TRUE(clickButton(IDC_BTN_KERNEL));
        ASSERT_TRUE(waitForSequenceEnd(30000));
        const QStringList messages = takeMessages();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(QLatin1String(c.told))) << messages[0].toStdString();
        EXPECT_EQ(m_sim.readNand(0x100000, 0x500000), before);
    }
    // The long-named file and a/uImage hold the same bytes as the kernel already in NAND, so
    // rewriting them would leave the snapshot equal. Counting erases catches that: the one allowed
    // is the good flash's.
    EXPECT_EQ(paneText().count(QStringLiteral("NAND erase:")), 1);
}

TEST_F(BoardEndToEndTest, AnImageTheBoardCannotFetchIsNotWritten)
{
    // Velmora's server is off: the board fetches from its own folder,
    // which lacks the image.
    SimBoard::Options options;
    options.bootDelay = 0;
    ASSERT_TRUE(m_sim.start(options)) << m_sim.errorString().toStdString();
    const QByteArray before = m_sim.readNand(0x100000, 0x500000);
    CVelmoraDlg &dialog = connectToSim();
    dialog.control<IpAddressEdit>(IDC_IP_SERVER)->setAddress(0xC0A80101);
    setPath(IDC_EDIT_KERNEL, writeFile(QStringLiteral("uImage"), testsupport::Pattern(4096)));
    ASSERT_TRUE(clickButton(IDC_BTN_KERNEL));
    ASSERT_TRUE(waitForSequenceEnd(30000));
    const QStringList messages = takeMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("TFTP error: 'File not found' (1)"))) << messages[0].toStdString();
    EXPECT_FALSE(paneText().contains(QStringLiteral("nand erase"))) << paneText().toStdString();
    EXPECT_EQ(m_sim.readNand(0x100000, 0x500000), before);
}

TEST_F(BoardEndToEndTest, CtrlCStopsADownloadAndNothingMoreIsSent)
{
    CVelmoraDlg &dialog = connectWithOwnServer(0x4000000);
    const QByteArray before = m_sim.readNand(kRootfsOffset, 0x100000);
    startLargeRootfsDownload(dialog);
    if (HasFatalFailure())
        return;
    // Two things must follow: the dialog's sequence ends, and the board itself reports the abort
    // and returns to its prompt.
    ASSERT_TRUE(clickButton(IDC_BTN_CTRL_C));
    ASSERT_TRUE(waitForSequenceEnd(10000));
    ASSERT_TRUE(waitForPane(QStringLiteral("Abort\n=> "), 10000)) << paneText().toStdString();
    EXPECT_FALSE(paneText().contains(QStringLiteral("nand erase"))) << paneText().toStdString();
    EXPECT_EQ(m_sim.readNand(kRootfsOffset, 0x100000), before);
    EXPECT_TRUE(takeMessages().isEmpty()) << "a stop the user asked for needs no message";
}

// The board fetches with the default window from Velmora's own server,
// and its saved environment never holds the window: not after a flash, and
// not after a download the user stopped, which left it set in RAM.
TEST_F(BoardEndToEndTest, TheBoardFetchesInWindowsAndNeverSavesTheWindow)
{
    // Set before connectWithOwnServer, because that call creates the dialog.
    m_defaultTftpWindow = true;
    CVelmoraDlg &dialog = connectWithOwnServer(0x4000000, "MAC=02:00:00:00:00:21\r\n");
    const QByteArray kernel = testsupport::Pattern(1536 * 1024 + 77);
    setPath(IDC_EDIT_KERNEL, writeFile(QStringLiteral("uImage"), kernel));
    ASSERT_TRUE(clickButton(IDC_BTN_KERNEL));
    ASSERT_TRUE(waitForSequenceEnd(30000)) << paneText().toStdString();
    EXPECT_TRUE(waitForPane(QStringLiteral("TFTP: sent uImage (1572941 bytes)"), 5000)) << paneText().toStdString();
    // Shows that the window was really used in the transfer; without it the checks on the saved
    // environment would prove little.
    EXPECT_TRUE(paneText().contains(QStringLiteral(", 16 blocks a window"))) << paneText().toStdString();
    EXPECT_EQ(m_sim.readNand(0x100000, kernel.size()), kernel);

    ASSERT_TRUE(clickButton(IDC_BTN_CLEAR_SCREEN)); // the next "Loading: #" is the root file system's
    startLargeRootfsDownload(dialog);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(clickButton(IDC_BTN_CTRL_C));
    ASSERT_TRUE(waitForSequenceEnd(10000));
    // printenv lists the environment in RAM, not the stored copy, which is what the next check is
    // about.
    ASSERT_TRUE(clickButton(IDC_BTN_PRINTENV));
    ASSERT_TRUE(waitForPane(QStringLiteral("Environment size:"), 5000)) << paneText().toStdString();
    // A precondition for the end of the test: the variable must still be set in RAM, or its
    // absence from the stored file would mean nothing.
    EXPECT_TRUE(paneText().contains(QStringLiteral("\ntftpwindowsize=16\n")))
        << "the stopped download left it set: " << paneText().toStdString();

    // New MAC makes the board store its environment while the leftover window is still set, so the
    // window has to be removed before the save.
    ASSERT_TRUE(clickButton(IDC_BTN_NEW_MAC));
    ASSERT_TRUE(waitForSequenceEnd(10000));
    // The stored file is read only after the board has confirmed the address, when the save is
    // done.
    ASSERT_TRUE(waitForPane(QStringLiteral("New MAC: the board has the address 02:00:00:00:00:21"), 5000))
        << paneText().toStdString();
    QFile stored(m_sim.environmentPath());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray environment = stored.readAll();
    // The length is given so that the closing NUL is part of the search: 8 characters of
    // "ethaddr=", 17 of address and the NUL make 26. It proves that the value ends there.
    EXPECT_TRUE(environment.contains(QByteArray("ethaddr=02:00:00:00:00:21\0", 26)));
    EXPECT_FALSE(environment.contains("tftpwindowsize"));
}

TEST_F(BoardEndToEndTest, ExitDuringATransferAsksAndNoKeepsItRunning)
{
    exitDuringATransferAsksAndNoKeepsItRunning(connectWithOwnServer(0x4000000));
}

// The same through the shared service: leaving it stops the board's
// download with an error, as stopping an own server does.
TEST_F(BoardEndToEndTest, ExitDuringASharedTransferAsksAndNoKeepsItRunning)
{
    exitDuringATransferAsksAndNoKeepsItRunning(connectThroughSharedService(0x4000000));
}

TEST_F(BoardEndToEndTest, EveryActionLeavesOneRowInTheRecord)
{
    SimBoard::Options options;
    options.bootDelay = 0;
    ASSERT_TRUE(m_sim.start(options)) << m_sim.errorString().toStdString();
    const QByteArray kernel = testsupport::Pattern(200 * 1024 + 1);
    ASSERT_TRUE(m_sim.putTftpFile(QStringLiteral("uImage"), kernel));
    CVelmoraDlg &dialog = connectToSim("MAC=02:00:00:00:00:01\r\n");
    dialog.control<IpAddressEdit>(IDC_IP_SERVER)->setAddress(0xC0A80101);
    // Velmora's server is off: the board fetches from its own folder, which
    // has the kernel but not the logo.
    setPath(IDC_EDIT_KERNEL, writeFile(QStringLiteral("uImage"), kernel));
    setPath(IDC_EDIT_LOGO, writeFile(QStringLiteral("logo.jpg"), testsupport::Pattern(1000)));

    m_questionAnswer = true;
    for (const int button : {IDC_BTN_SERVER_IP, IDC_BTN_BOARD_IP, IDC_BTN_BOARD_TYPE, IDC_BTN_NEW_MAC, IDC_BTN_KERNEL,
                             IDC_BTN_LOGO, IDC_BTN_NAND_ERASE}) {
        SCOPED_TRACE(button);
        ASSERT_TRUE(clickButton(button));
        ASSERT_TRUE(waitForSequenceEnd(30000)) << paneText().toStdString();
    }
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            QFile file(recordPath());
            return file.open(QIODevice::ReadOnly) && file.readAll().count("\r\n") >= 8;
        },
        10000));

    QFile file(recordPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    ASSERT_TRUE(text.startsWith("\xEF\xBB\xBF"));
    const std::optional<std::vector<QStringList>> rows = testsupport::ParseCsv(text.mid(3));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 8u) << text.toStdString();
    EXPECT_EQ(rows->at(0).join(QLatin1Char(',')),
              QStringLiteral("time,host,port,device,board_type,model,action,image,image_size,image_sha256,mac,result,"
                             "reason,verified,crc32"));

    struct Expected
    {
        const char *action;
        const char *result;
        QString image;
    };
    const Expected expected[] = {
        {"server-ip", "ok", QString()},      {"board-ip", "ok", QString()},    {"board-type", "ok", QString()},
        {"new-mac", "ok", QString()},        {"flash-kernel", "ok", "uImage"}, {"flash-logo", "failed", "logo.jpg"},
        {"nand-erase", "failed", QString()},
    };
    for (int i = 0; i < 7; ++i) {
        const QStringList &row = rows->at(i + 1);
        SCOPED_TRACE(row.join(QLatin1Char('|')).toStdString());
        ASSERT_EQ(row.size(), 15);
        EXPECT_TRUE(QDateTime::fromString(row[0], Qt::ISODate).isValid());
        EXPECT_TRUE(row[0].endsWith(QLatin1Char('Z')));
        EXPECT_EQ(row[1], QSysInfo::machineHostName());
        EXPECT_EQ(row[2], QStringLiteral("COM1"));
        EXPECT_EQ(row[3], m_sim.devicePath());
        EXPECT_EQ(row[4], QStringLiteral("Series A"));
        EXPECT_EQ(row[6], QLatin1String(expected[i].action));
        EXPECT_EQ(row[7], expected[i].image);
        EXPECT_EQ(row[11], QLatin1String(expected[i].result));
        EXPECT_EQ(row[12].isEmpty(), row[11] == QStringLiteral("ok"));
    }
    EXPECT_EQ(rows->at(3)[5], QStringLiteral("Series A"));
    EXPECT_EQ(rows->at(4)[10], QStringLiteral("02:00:00:00:00:01"));
    EXPECT_EQ(rows->at(5)[8], QString::number(kernel.size()));
    EXPECT_EQ(rows->at(5)[9],
              QString::fromLatin1(QCryptographicHash::hash(kernel, QCryptographicHash::Sha256).toHex()));
    // The board summed the kernel in RAM and again after reading NAND back.
    const QString crc = QStringLiteral("%1").arg(ubootanswers::crc32Of(kernel), 8, 16, QLatin1Char('0'));
    EXPECT_EQ(rows->at(5).mid(13), (QStringList{QStringLiteral("crc32+readback"), crc}));
    EXPECT_TRUE(paneText().contains(
        QStringLiteral("kernel uImage: 204,801 bytes written to NAND at 0x100000, read back and verified (crc32 %1)")
            .arg(crc)))
        << paneText().toStdString();
    // Other actions, and a failed image, say nothing of it.
    for (const int other : {1, 2, 3, 4, 6, 7})
        EXPECT_EQ(rows->at(other).mid(13), (QStringList{QString(), QString()})) << other;
    EXPECT_TRUE(rows->at(6)[12].contains(QStringLiteral("TFTP error: 'File not found' (1)")))
        << rows->at(6)[12].toStdString();
    EXPECT_TRUE(rows->at(7)[12].contains(QStringLiteral("nand - NAND sub-system"))) << rows->at(7)[12].toStdString();
}
