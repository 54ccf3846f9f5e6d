// The dialog's built-in TFTP server: what it serves, and what it says.

#include "DialogFixture.h"

#include "TestClient.h"
#include "TestSupport.h"
#include "resources/Resource.h"
#include "support/HeldUdpPort.h"
#include "support/Pty.h"
#include "support/SavedVariable.h"
#include "support/WaitUntil.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QUdpSocket>

#include <cstdio>

#include <unistd.h>

using testsupport::HeldUdpPort;
using testsupport::Pty;
using testsupport::PtyRecorder;

// Drives the dialog with settings text made for the test, then fetches images from it over real
// UDP sockets as a TFTP client would. Results are read back from the served bytes, the pane, the
// message boxes and the record file. Where a button needs a connected board, connectToBoard puts a
// pseudo-terminal behind COM port 1: the recorder collects what the window sends, and the test
// writes the U-Boot replies itself. The recorder keeps everything since the start, so
// expectNothingSent has to run before a test lets its first line out.
class TftpIntegrationTest : public DialogFixture
{
protected:
    TftpIntegrationTest() { m_showDialog = false; } // also run under ThreadSanitizer

    static tftptest::Bytes bytesOf(const QByteArray &content)
    {
        return tftptest::Bytes(content.begin(), content.end());
    }

    static QString sha256Of(const QByteArray &content)
    {
        return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    }

    // The dialog on a pseudo-terminal board, connected.
    CVelmoraDlg &connectToBoard(const QByteArray &config, bool tftpEnabled)
    {
        mapPort(1, m_board.slavePath());
        // The board plays the lines without the board's own proofs.
        CVelmoraDlg &dialog =
            createDialog("[Config]\r\nIP=-1062731420\r\n[Flash]\r\nVerify=0\r\n" + config, tftpEnabled);
        dialog.control<IpAddressEdit>(IDC_IP_SERVER)->setAddress(0x7F000001);
        EXPECT_TRUE(clickButton(IDC_BTN_CONNECT));
        return dialog;
    }

    // Enter's lone CR goes out behind anything sent before it: when it is
    // all the board got, nothing else was sent.
    void expectNothingSent()
    {
        ASSERT_TRUE(clickButton(IDC_BTN_ENTER));
        // The whole recording is compared, not just its end, so a line sent earlier would show up
        // in front of the CR and fail the test.
        EXPECT_EQ(m_recorder.waitFor(1, 10000), QByteArray("\r"));
        // The buttons that send lines wait for Enter's line to be out.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return isEnabled(IDC_BTN_PRINTENV); }));
    }

    // Declared before the recorder, which is built from it: members are constructed in this order
    // and destroyed in reverse, so the recorder never outlives its terminal.
    Pty m_board;
    PtyRecorder m_recorder{m_board};
};

TEST_F(TftpIntegrationTest, ServesWhatTheEditsShowAtTheMomentOfTheRequest)
{
    CVelmoraDlg &dialog = createDialog("[TFTP]\r\nEnabled=1\r\nPort=0\r\n", true);
    // Port=0 in the settings leaves the choice of port to the system, so the real number has to be
    // asked for here. A tftpPort() of 0 means that no server is running.
    const quint16 port = dialog.tftpPort();
    ASSERT_NE(port, 0) << paneText().toStdString();
    EXPECT_TRUE(paneText().contains(QStringLiteral("TFTP server started"))) << paneText().toStdString();

    // The two images differ in both length and fill byte, so a mix-up shows in the data as well as
    // in the byte counts in the pane.
    const QByteArray first(70000, 'k');
    const QByteArray second(1234, 'r');
    dialog.control<QLineEdit>(IDC_EDIT_KERNEL)->setText(writeFile(QStringLiteral("uImage-a"), first));
    const auto served = tftptest::download(port, "uImage-a");
    EXPECT_TRUE(served.complete);
    EXPECT_EQ(served.data, bytesOf(first));

    // Only the four images shown: anything else is not there.
    writeFile(QStringLiteral("secret.bin"), "no");
    const auto other = tftptest::download(port, "secret.bin");
    ASSERT_TRUE(other.error.has_value());
    // Code 1 is TFTP's "file not found", so the client sees a refusal and not a timeout.
    EXPECT_EQ(other.error->first, 1);

    // A freshly chosen image is served at once, the old one no longer.
    dialog.control<QLineEdit>(IDC_EDIT_ROOTFS)->setText(writeFile(QStringLiteral("rootfs.ubi"), second));
    dialog.control<QLineEdit>(IDC_EDIT_KERNEL)->clear();
    EXPECT_EQ(tftptest::download(port, "rootfs.ubi").data, bytesOf(second));
    const auto gone = tftptest::download(port, "uImage-a");
    ASSERT_TRUE(gone.error.has_value());
    EXPECT_EQ(gone.error->first, 1);

    // The pane may be written after the client already has its last block, hence the wait. It
    // looks for the later of the two transfers, and then both lines are checked.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return paneText().contains(QStringLiteral("rootfs.ubi")); }, 10000));
    EXPECT_TRUE(paneText().contains(QStringLiteral("[Velmora] TFTP: sent uImage-a (70000 bytes)")))
        << paneText().toStdString();
    EXPECT_TRUE(paneText().contains(QStringLiteral("[Velmora] TFTP: sent rootfs.ubi (1234 bytes)")))
        << paneText().toStdString();
    EXPECT_TRUE(takeMessages().isEmpty());
}

TEST_F(TftpIntegrationTest, APortThatCannotBeBoundIsToldOnceInThePane)
{
    // The system picks a free port for this socket, and the same number goes into the dialog's
    // settings. The socket stays in scope to the end of the test, so the port remains taken.
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0));
    CVelmoraDlg &dialog = createDialog(QStringLiteral("[TFTP]\r\nPort=%1\r\n").arg(holder.localPort()).toUtf8(), true);
    EXPECT_EQ(dialog.tftpPort(), 0);
    const QString line = QStringLiteral("TFTP server not started on port %1").arg(holder.localPort());
    // Counted rather than searched for, since a repeated line would pass a plain contains().
    EXPECT_EQ(paneText().count(line), 1) << paneText().toStdString();
    EXPECT_TRUE(takeMessages().isEmpty()) << "a line in the pane, no box to click away";
}

TEST_F(TftpIntegrationTest, SwitchedOffItStaysSilent)
{
    // Port=0 can be bound, as the first test shows, so Enabled=0 is what keeps the server from
    // starting here.
    CVelmoraDlg &dialog = createDialog("[TFTP]\r\nEnabled=0\r\nPort=0\r\n", true);
    EXPECT_EQ(dialog.tftpPort(), 0);
    EXPECT_TRUE(paneText().isEmpty()) << paneText().toStdString();
}

// The image is opened when its button is pressed: a file renamed over the
// path before the board asks for it changes nothing the board gets, and
// the record names the bytes that were served.
TEST_F(TftpIntegrationTest, AFileRenamedOverTheImageAfterTheClickChangesNothingTheBoardGets)
{
    CVelmoraDlg &dialog = connectToBoard("[TFTP]\r\nEnabled=1\r\nPort=0\r\n", true);
    const quint16 port = dialog.tftpPort();
    ASSERT_NE(port, 0) << paneText().toStdString();
    // Both files are 70000 bytes long, so size cannot tell them apart; only the content and its
    // SHA-256 can.
    const QByteArray original(70000, 'k');
    const QByteArray replacement(70000, 'r');
    const QString path = writeFile(QStringLiteral("images/uImage"), original);
    setPath(IDC_EDIT_KERNEL, path);
    ASSERT_TRUE(clickButton(IDC_BTN_KERNEL));
    // Seeing the tftp line proves that the click has been handled and the image chosen before the
    // file is swapped below.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return m_recorder.bytes().contains("tftp 82000000 uImage\n"); }, 10000))
        << m_recorder.bytes().toStdString();

    const QString next = writeFile(QStringLiteral("images/uImage.next"), replacement);
    // rename() points the path at the new file in one step, while a descriptor opened earlier
    // still reads the old one. Writing into the existing file instead would change the bytes under
    // that descriptor and test something else.
    ASSERT_EQ(std::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()), 0);
    const tftptest::DownloadResult served = tftptest::download(port, "uImage");
    ASSERT_TRUE(served.complete) << (served.error ? served.error->second : std::string());
    EXPECT_EQ(served.data, bytesOf(original));

    const QByteArray sent = m_recorder.bytes();
    // The board's echo is rebuilt from what was really sent, starting at the mw.b command.
    // trimmed() drops the line end, because the reply supplies its own. The byte count must match
    // the image: 70000 is 0x11170.
    const QByteArray download = sent.mid(sent.indexOf("mw.b"));
    ASSERT_TRUE(m_board.write("=> " + download.trimmed()
                              + "\r\nLoading: ####\r\ndone\r\n"
                                "Bytes transferred = 70000 (11170 hex)\r\n=> "));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return m_recorder.bytes().contains("nand write"); }, 10000))
        << m_recorder.bytes().toStdString();
    // By now the recording also holds the download line, so the echo starts at the erase command
    // to leave that out.
    const QByteArray program = m_recorder.bytes().mid(m_recorder.bytes().indexOf("nand erase"));
    ASSERT_TRUE(m_board.write("=> " + program.trimmed() + "\r\n 70000 bytes written: OK\r\n=> "));
    ASSERT_TRUE(waitForSequenceEnd(10000));
    // The record is looked for only after the sequence has ended, and may still take a moment to
    // appear.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return QFile::exists(recordPath()); }, 10000));
    QFile record(recordPath());
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QString rows = QString::fromUtf8(record.readAll());
    EXPECT_TRUE(rows.contains(QStringLiteral(",flash-kernel,uImage,70000,%1,").arg(sha256Of(original))))
        << rows.toStdString();
    EXPECT_FALSE(rows.contains(sha256Of(replacement))) << rows.toStdString();
}

// With velmora-tftpd there, the window serves its board through the service
// every Velmora program shares: the step's image, to its board's address
// only, and the pane says whose server it is and what the board got.
TEST_F(TftpIntegrationTest, ThroughTheSharedServiceItsBoardGetsTheImageOfTheStep)
{
    // These three are declared outside the inner block and before the qputenv calls, so they
    // outlive the dialog and the service's socket check.
    testsupport::SavedVariable program("VELMORA_TFTPD");
    testsupport::SavedVariable socketVariable("VELMORA_TFTP_SOCKET");
    testsupport::SavedVariable idle("VELMORA_TFTPD_IDLE_MS");
    const tftptest::TempDir folder;
    const std::string socket = folder.file("tftpd.sock");
    qputenv("VELMORA_TFTPD", VELMORA_TFTPD_PROGRAM);
    qputenv("VELMORA_TFTP_SOCKET", QByteArray::fromStdString(socket));
    qputenv("VELMORA_TFTPD_IDLE_MS", "300");
    {
        constexpr quint32 kBoard = 0x7F000002;
        mapPort(1, m_board.slavePath());
        CVelmoraDlg &dialog = createDialog(
            QStringLiteral("[Config]\r\nIP=%1\r\n[TFTP]\r\nPort=0\r\n").arg(qint32(kBoard)).toUtf8(), true);
        dialog.control<IpAddressEdit>(IDC_IP_SERVER)->setAddress(0x7F000001);
        ASSERT_TRUE(clickButton(IDC_BTN_CONNECT));
        const quint16 port = dialog.tftpPort();
        ASSERT_NE(port, 0) << paneText().toStdString();
        const QString line = paneText();
        EXPECT_TRUE(line.contains(QStringLiteral("TFTP server: shared velmora-tftpd on "))
                    && line.contains(QStringLiteral(" port %1, one for every Velmora program").arg(port)))
            << line.toStdString();

        const QByteArray image(70000, 'k');
        setPath(IDC_EDIT_KERNEL, writeFile(QStringLiteral("images/uImage"), image));
        ASSERT_TRUE(clickButton(IDC_BTN_KERNEL));
        ASSERT_TRUE(
            testsupport::WaitUntil([&] { return m_recorder.bytes().contains("tftp 82000000 uImage\n"); }, 10000))
            << m_recorder.bytes().toStdString();

        // Asked while the step is waiting for its download, so the name is on offer and only the
        // sender's address can be the reason for the refusal.
        const auto stranger = tftptest::download(port, "uImage");
        ASSERT_TRUE(stranger.error.has_value()) << "another address is no board of this window";
        EXPECT_EQ(stranger.error->first, 1);
        // This client sends from the board's own address, which is what the service matches
        // against.
        tftptest::UdpClient board(kBoard);
        const tftptest::DownloadResult served = tftptest::download(board, port, "uImage");
        ASSERT_TRUE(served.complete) << (served.error ? served.error->second : std::string());
        EXPECT_EQ(served.data, bytesOf(image));
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] {
                // The text stops at the colon because the client's port, which follows it, differs
                // from run to run.
                return paneText().contains(QStringLiteral("[Velmora] TFTP: sent uImage (70000 bytes) to 127.0.0.2:"));
            },
            10000))
            << paneText().toStdString();
        EXPECT_TRUE(takeMessages().isEmpty());
    }
    // The window has to go first: the service stays while it has a station, then ends after the
    // 300 ms idle time set above, and its socket file disappears with it.
    destroyDialog();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !QFile::exists(QString::fromStdString(socket)); }))
        << "the service ends after its last station";
}

// The built-in server is asked for but another program holds its port:
// the board would fetch that program's file, so no image goes, and the
// box says what to do. Lines that fetch nothing still go.
TEST_F(TftpIntegrationTest, ATakenPortRefusesEveryImageButtonAndNothingElse)
{
    HeldUdpPort held;
    ASSERT_NE(held.port(), 0);
    CVelmoraDlg &dialog = connectToBoard(QStringLiteral("[TFTP]\r\nPort=%1\r\n").arg(held.port()).toUtf8(), true);
    EXPECT_EQ(dialog.tftpPort(), 0);
    // All four edits get a valid regular file, so a refusal can only come from the port and not
    // from a missing image.
    setPath(IDC_EDIT_UBOOT, writeFile(QStringLiteral("u-boot.bin"), QByteArray(1000, 'u')));
    setPath(IDC_EDIT_KERNEL, writeFile(QStringLiteral("uImage"), QByteArray(1000, 'k')));
    setPath(IDC_EDIT_LOGO, writeFile(QStringLiteral("logo.jpg"), QByteArray(1000, 'l')));
    setPath(IDC_EDIT_ROOTFS, writeFile(QStringLiteral("rootfs.ubi"), QByteArray(1000, 'r')));
    for (const int button : {IDC_BTN_UBOOT, IDC_BTN_KERNEL, IDC_BTN_LOGO, IDC_BTN_ROOTFS}) {
        SCOPED_TRACE(button);
        ASSERT_TRUE(clickButton(button));
        const QStringList messages = takeMessages();
        ASSERT_EQ(messages.size(), 1);
        // The process named in the box is this test itself, since it holds the port, hence
        // getpid().
        for (const QString &part :
             {QStringLiteral("TFTP server not started on port %1").arg(held.port()),
              QStringLiteral("already uses this port"), QStringLiteral("(process %1)").arg(::getpid()),
              QStringLiteral("setcap cap_net_bind_service=+ep"), QStringLiteral("Enabled=0")})
            EXPECT_TRUE(messages[0].contains(part)) << part.toStdString() << " in " << messages[0].toStdString();
    }
    // Checked before Printenv is clicked, as that line would otherwise be in the recording too.
    expectNothingSent();

    ASSERT_TRUE(clickButton(IDC_BTN_PRINTENV));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return m_recorder.bytes().contains("printenv"); }, 10000))
        << m_recorder.bytes().toStdString();
    EXPECT_TRUE(takeMessages().isEmpty());
}

// Only regular files are images, with the built-in server or without it.
TEST_F(TftpIntegrationTest, ADeviceOrAFolderIsNoImage)
{
    struct Case
    {
        int edit;
        int button;
        QString path;
        QString message;
    };
    // A file is written only to get its folder, whose absolute path then serves as the image path.
    const QString folder = QFileInfo(writeFile(QStringLiteral("images/x"), "x")).absolutePath();
    const Case cases[] = {
        {IDC_EDIT_UBOOT, IDC_BTN_UBOOT, QStringLiteral("/dev/zero"),
         QStringLiteral("/dev/zero is a device, not an image file.")},
        {IDC_EDIT_KERNEL, IDC_BTN_KERNEL, folder, folder + QStringLiteral(" is a folder, not an image file.")},
    };
    connectToBoard("[TFTP]\r\nEnabled=0\r\n", false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        setPath(c.edit, c.path);
        ASSERT_TRUE(clickButton(c.button));
        // Comparing the whole list demands exactly one box with exactly this text.
        EXPECT_EQ(takeMessages(), QStringList{c.message});
        // Emptied so that the next case starts with no path left over from this one.
        setPath(c.edit, QString());
    }
    expectNothingSent();
}
