// The whole road with the simulated U-Boot board: the dialog sends, the
// board answers in the pane, fetches the image and writes it to its NAND.

#include "DialogFixture.h"

#include "SimBoard.h"
#include "resources/Resource.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QUdpSocket>

using testsupport::SimBoard;

class BoardEndToEndTest : public DialogFixture
{
protected:
    QString paneText() const { return m_dialog->item<QPlainTextEdit>(IDC_CONSOLE)->toPlainText(); }

    bool waitForPane(const QString &text, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (paneText().contains(text))
                return true;
            pump(20);
        }
        return false;
    }

    CVelmoraDlg &connectToSim(const QByteArray &config = QByteArray(), bool tftpEnabled = false)
    {
        mapPort(1, m_sim.devicePath());
        CVelmoraDlg &dialog = createDialog("[Config]\r\nIP=-1062731420\r\n" + config, tftpEnabled);
        EXPECT_TRUE(clickButton(IDC_BTN_CONNECT));
        return dialog;
    }

    static QByteArray pattern(int size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
        return bytes;
    }

    SimBoard m_sim;
};

TEST_F(BoardEndToEndTest, TheEnvironmentIsPrintedInThePane)
{
    SimBoard::Options options;
    options.bootDelay = 0;
    ASSERT_TRUE(m_sim.start(options)) << m_sim.errorString().toStdString();
    connectToSim();
    ASSERT_TRUE(clickButton(IDC_BTN_PRINTENV));
    EXPECT_TRUE(waitForPane(QStringLiteral("Environment size:"), 5000)) << paneText().toStdString();
    EXPECT_TRUE(paneText().contains(QStringLiteral("=> printenv\n"))) << paneText().toStdString();
    EXPECT_FALSE(paneText().contains(QLatin1Char('\r')));
}

TEST_F(BoardEndToEndTest, AKernelClickEndsUpInTheBoardsNand)
{
    SimBoard::Options options;
    options.bootDelay = 0;
    ASSERT_TRUE(m_sim.start(options)) << m_sim.errorString().toStdString();
    const QByteArray image = pattern(1536 * 1024 + 77);
    ASSERT_TRUE(m_sim.putTftpFile(QStringLiteral("uImage"), image));

    CVelmoraDlg &dialog = connectToSim();
    dialog.m_ipServer.SetAddress(0xC0A80101);
    dialog.item<QLineEdit>(IDC_EDIT_KERNEL)->setText(m_sim.tftpDirectory() + QStringLiteral("/uImage"));
    ASSERT_TRUE(clickButton(IDC_BTN_KERNEL));
    ASSERT_TRUE(waitForPane(QStringLiteral("bytes written: OK"), 20000)) << paneText().toStdString();
    EXPECT_TRUE(takeMessages().isEmpty());

    EXPECT_EQ(m_sim.readNand(0x100000, image.size()), image);
    // The rest of the kernel's write length is the ff fill of RAM.
    EXPECT_EQ(m_sim.readNand(0x100000 + image.size(), 0x400000 - image.size()),
              QByteArray(0x400000 - image.size(), '\xff'));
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
    const QByteArray image = pattern(300 * 1024 + 5);
    const QString path = m_workDir.filePath(QStringLiteral("logo.jpg"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(image);
    }
    CVelmoraDlg &dialog = connectToSim(QStringLiteral("[TFTP]\r\nEnabled=1\r\nPort=%1\r\n").arg(port).toUtf8(), true);
    ASSERT_EQ(dialog.tftpPort(), port) << paneText().toStdString();
    EXPECT_TRUE(paneText().contains(QStringLiteral("TFTP server started"))) << paneText().toStdString();
    dialog.m_ipServer.SetAddress(0x7F000001); // the board reaches the PC here
    dialog.item<QLineEdit>(IDC_EDIT_LOGO)->setText(path);
    ASSERT_TRUE(clickButton(IDC_BTN_LOGO));
    ASSERT_TRUE(waitForPane(QStringLiteral("bytes written: OK"), 20000)) << paneText().toStdString();
    EXPECT_TRUE(waitForPane(QStringLiteral("TFTP: sent logo.jpg (307205 bytes)"), 5000)) << paneText().toStdString();
    EXPECT_EQ(m_sim.readNand(0xb00000, image.size()), image);
}
