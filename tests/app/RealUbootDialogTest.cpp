// Velmora's sequences against a real U-Boot (Debian's build for QEMU's ARM
// "virt" board), which fetches the images from Velmora's own TFTP server
// on a network of the test's own. The board has no NAND: a download it
// proves leads to the erase line (which it does not know); any download
// that fails must never lead to it.
//
// Needs qemu-system-arm, u-boot-qemu and the right to make a network
// namespace (root). Without them the tests are skipped, except under CI.

#include "DialogFixture.h"

#include "GuestNetwork.h"
#include "QemuBoard.h"
#include "provisioning/SequenceRunner.h"
#include "resources/Resource.h"
#include "support/PatternBytes.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <iostream>

using testsupport::GuestNetwork;
using testsupport::QemuBoard;

namespace {

// 10.0.2.15, as the settings file keeps it.
constexpr const char *kBoardIpSetting = "167772687";
constexpr quint32 kHostIp = 0x0A000202;

} // namespace

class RealUbootDialogTest : public DialogFixture
{
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        SKIP_WITHOUT_REAL_UBOOT(m_network);
        QemuBoard::Options options;
        options.tapFd = m_network->tapFd();
        ASSERT_TRUE(m_board.start(options)) << m_board.errorString().toStdString();
        // The dialog is the board's terminal from now on.
        m_board.closeDevice();

        mapPort(1, m_board.devicePath());
        CVelmoraDlg &dialog = createDialog(QByteArray("[Config]\r\nBoard Type=2\r\nIP=") + kBoardIpSetting
                                               + "\r\n[TFTP]\r\nEnabled=1\r\nPort=69\r\n",
                                           true);
        ASSERT_EQ(dialog.tftpPort(), 69) << paneText().toStdString();
        dialog.control<IpAddressEdit>(IDC_IP_SERVER)->setAddress(kHostIp);
        ASSERT_TRUE(clickButton(IDC_BTN_CONNECT));
    }

    std::unique_ptr<GuestNetwork> m_network;
    QemuBoard m_board;
};

TEST_F(RealUbootDialogTest, AProvenDownloadLeadsToTheEraseLine)
{
    setPath(IDC_EDIT_KERNEL, writeFile(QStringLiteral("uImage"), testsupport::Pattern(1'000'003)));
    ASSERT_TRUE(clickButton(IDC_BTN_KERNEL));
    ASSERT_TRUE(waitForSequenceEnd(120000)) << paneText().toStdString();
    EXPECT_TRUE(paneText().contains(QStringLiteral("Bytes transferred = 1000003 (f4243 hex)")))
        << paneText().toStdString();
    // Only now the program line: this board has no NAND and says so.
    EXPECT_TRUE(paneText().contains(QStringLiteral("nand erase 100000 500000; nand write.i 42000000 100000 400000")));
    const QStringList messages = takeMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("the erase and write failed"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("Unknown command 'nand'"))) << messages[0].toStdString();
}

TEST_F(RealUbootDialogTest, NoFailedOrRefusedDownloadLeadsToTheEraseLine)
{
    const QString longName(130, QLatin1Char('k'));
    struct Case
    {
        const char *what;
        QString kernel;
        QString logo;
        // The opened image is cut short once the checks passed (a file renamed
        // over it would change nothing: it is served from the opened file).
        bool cutAfterClick;
        const char *told;
    };
    const Case cases[] = {
        {"a file cut short after the click", writeFile(QStringLiteral("cut/uImage"), testsupport::Pattern(5000)),
         QString(), true, "TFTP error: 'File changed during transfer' (0)"},
        {"a name U-Boot would cut", writeFile(longName, testsupport::Pattern(5000)), QString(), false,
         "is 130 bytes long"},
        {"two images with one bare name", writeFile(QStringLiteral("a/uImage"), testsupport::Pattern(5000)),
         writeFile(QStringLiteral("b/uImage"), testsupport::Pattern(10)), false, "both called \"uImage\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setPath(IDC_EDIT_KERNEL, c.kernel);
        setPath(IDC_EDIT_LOGO, c.logo);
        ASSERT_TRUE(clickButton(IDC_BTN_KERNEL));
        if (c.cutAfterClick) {
            ASSERT_TRUE(QFile::resize(c.kernel, 1000));
        }
        ASSERT_TRUE(waitForSequenceEnd(120000)) << paneText().toStdString();
        const QStringList messages = takeMessages();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(QLatin1String(c.told))) << messages[0].toStdString();
    }
    EXPECT_FALSE(paneText().contains(QStringLiteral("nand"))) << paneText().toStdString();
}

TEST_F(RealUbootDialogTest, ADownloadStoppedMidwayLeadsToNothing)
{
    // Large enough to be caught mid-way on any machine.
    const QString path = writeFile(QStringLiteral("rootfs.yaffs2"), testsupport::Pattern(64 << 20));
    setPath(IDC_EDIT_ROOTFS, path);

    // The image changes while it is sent: the server stops the transfer.
    ASSERT_TRUE(clickButton(IDC_BTN_ROOTFS));
    ASSERT_TRUE(waitForPane(QStringLiteral("Loading: #"), 60000)) << paneText().toStdString();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("more");
    }
    ASSERT_TRUE(waitForSequenceEnd(120000)) << paneText().toStdString();
    QStringList messages = takeMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("File changed during transfer"))) << messages[0].toStdString();

    // Ctrl-C while it downloads: the board aborts, nothing follows.
    ASSERT_TRUE(clickButton(IDC_BTN_ROOTFS));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return paneText().count(QStringLiteral("Loading: #")) == 2; }, 60000))
        << paneText().toStdString();
    ASSERT_TRUE(clickButton(IDC_BTN_CTRL_C));
    ASSERT_TRUE(waitForSequenceEnd(60000));
    ASSERT_TRUE(waitForPane(QStringLiteral("\nAbort\n"), 10000)) << paneText().toStdString();
    EXPECT_TRUE(takeMessages().isEmpty());
    EXPECT_FALSE(paneText().contains(QStringLiteral("nand"))) << paneText().toStdString();
}

TEST_F(RealUbootDialogTest, AnAddressTheBoardRefusesIsNotSpentAndResetStopsInUboot)
{
    // This board's ethaddr comes from its network card and is write-once.
    auto *mac = m_dialog->control<QLineEdit>(IDC_EDIT_MAC);
    mac->setText(QStringLiteral("02:00:00:00:00:10"));
    ASSERT_TRUE(clickButton(IDC_BTN_NEW_MAC));
    ASSERT_TRUE(waitForSequenceEnd(60000)) << paneText().toStdString();
    const QStringList messages = takeMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("Can't overwrite"))) << messages[0].toStdString();
    EXPECT_EQ(mac->text(), QStringLiteral("02:00:00:00:00:10"));
    EXPECT_TRUE(readIni().contains("\r\nMAC=02:00:00:00:00:10\r\n")) << readIni().toStdString();

    m_dialog->control<QCheckBox>(IDC_CHK_ENTER_UBOOT)->setChecked(true);
    ASSERT_TRUE(clickButton(IDC_BTN_RESET));
    ASSERT_TRUE(waitForSequenceEnd(60000)) << paneText().toStdString();
    EXPECT_TRUE(takeMessages().isEmpty());
    EXPECT_TRUE(paneText().contains(QStringLiteral("Reset: the board stopped in U-Boot"))) << paneText().toStdString();
}
