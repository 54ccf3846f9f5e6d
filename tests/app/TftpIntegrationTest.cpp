// The dialog's built-in TFTP server: what it serves, and what it says.

#include "DialogFixture.h"

#include "TestClient.h"
#include "resources/Resource.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QUdpSocket>

class TftpIntegrationTest : public DialogFixture
{
protected:
    static tftptest::Bytes bytesOf(const QByteArray &content)
    {
        return tftptest::Bytes(content.begin(), content.end());
    }
};

TEST_F(TftpIntegrationTest, ServesWhatTheEditsShowAtTheMomentOfTheRequest)
{
    CVelmoraDlg &dialog = createDialog("[TFTP]\r\nEnabled=1\r\nPort=0\r\n", true);
    const quint16 port = dialog.tftpPort();
    ASSERT_NE(port, 0) << paneText().toStdString();
    EXPECT_TRUE(paneText().contains(QStringLiteral("TFTP server started"))) << paneText().toStdString();

    const QByteArray first(70000, 'k');
    const QByteArray second(1234, 'r');
    dialog.item<QLineEdit>(IDC_EDIT_KERNEL)->setText(writeFile(QStringLiteral("uImage-a"), first));
    const auto served = tftptest::download(port, "uImage-a");
    EXPECT_TRUE(served.complete);
    EXPECT_EQ(served.data, bytesOf(first));

    // Only the four images shown: anything else is not there.
    writeFile(QStringLiteral("secret.bin"), "no");
    const auto other = tftptest::download(port, "secret.bin");
    ASSERT_TRUE(other.error.has_value());
    EXPECT_EQ(other.error->first, 1);

    // A freshly chosen image is served at once, the old one no longer.
    dialog.item<QLineEdit>(IDC_EDIT_ROOTFS)->setText(writeFile(QStringLiteral("rootfs.ubi"), second));
    dialog.item<QLineEdit>(IDC_EDIT_KERNEL)->clear();
    EXPECT_EQ(tftptest::download(port, "rootfs.ubi").data, bytesOf(second));
    const auto gone = tftptest::download(port, "uImage-a");
    ASSERT_TRUE(gone.error.has_value());
    EXPECT_EQ(gone.error->first, 1);

    ASSERT_TRUE(testsupport::WaitUntil([&] { return paneText().contains(QStringLiteral("rootfs.ubi")); }, 10000));
    EXPECT_TRUE(paneText().contains(QStringLiteral("[Velmora] TFTP: sent uImage-a (70000 bytes)")))
        << paneText().toStdString();
    EXPECT_TRUE(paneText().contains(QStringLiteral("[Velmora] TFTP: sent rootfs.ubi (1234 bytes)")))
        << paneText().toStdString();
    EXPECT_TRUE(takeMessages().isEmpty());
}

TEST_F(TftpIntegrationTest, APortThatCannotBeBoundIsToldOnceInThePane)
{
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0));
    CVelmoraDlg &dialog = createDialog(QStringLiteral("[TFTP]\r\nPort=%1\r\n").arg(holder.localPort()).toUtf8(), true);
    EXPECT_EQ(dialog.tftpPort(), 0);
    const QString line = QStringLiteral("TFTP server not started on port %1").arg(holder.localPort());
    EXPECT_EQ(paneText().count(line), 1) << paneText().toStdString();
    EXPECT_TRUE(takeMessages().isEmpty()) << "a line in the pane, no box to click away";
}

TEST_F(TftpIntegrationTest, SwitchedOffItStaysSilent)
{
    CVelmoraDlg &dialog = createDialog("[TFTP]\r\nEnabled=0\r\nPort=0\r\n", true);
    EXPECT_EQ(dialog.tftpPort(), 0);
    EXPECT_TRUE(paneText().isEmpty()) << paneText().toStdString();
}
