// Two windows of one bench PC at once, each on its own simulated board at
// its own loopback address, flashing kernels of the same bare name through
// the shared TFTP service. One process holds both windows: they share the
// settings file as two windows started from it would, and each gets its
// port and board address through its own controls.

#include "DialogFixture.h"

#include "SimBoard.h"
#include "UbootAnswers.h"
#include "resources/Resource.h"
#include "support/Csv.h"
#include "support/HeldUdpPort.h"
#include "support/PatternBytes.h"
#include "support/SavedVariable.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

using testsupport::SimBoard;

namespace {

constexpr qint64 kKernelOffset = 0x100000;

bool click(CVelmoraDlg &dialog, int id)
{
    auto *button = qobject_cast<QAbstractButton *>(dialog.control(id));
    if (!button || !button->isEnabled())
        return false;
    button->click();
    return true;
}

QString pane(CVelmoraDlg &dialog)
{
    return dialog.control<QPlainTextEdit>(IDC_CONSOLE)->toPlainText();
}

} // namespace

class TwoWindowsTest : public DialogFixture
{
protected:
    void TearDown() override
    {
        m_second.reset();
        DialogFixture::TearDown();
    }

    SimBoard m_sims[2];
    std::unique_ptr<CVelmoraDlg> m_second;
    QTemporaryDir m_serviceFolder;
    testsupport::SavedVariable m_program{"VELMORA_TFTPD"};
    testsupport::SavedVariable m_socket{"VELMORA_TFTP_SOCKET"};
    testsupport::SavedVariable m_idle{"VELMORA_TFTPD_IDLE_MS"};
};

TEST_F(TwoWindowsTest, BothClickKernelAtOnceAndEachBoardGetsItsOwnWindowsImage)
{
    // This test's own service, in a folder only we enter.
    ASSERT_TRUE(m_serviceFolder.isValid());
    QFile::setPermissions(m_serviceFolder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString socket = m_serviceFolder.filePath(QStringLiteral("tftpd.sock"));
    qputenv("VELMORA_TFTPD", VELMORA_TFTPD_PROGRAM);
    qputenv("VELMORA_TFTP_SOCKET", QFile::encodeName(socket));
    qputenv("VELMORA_TFTPD_IDLE_MS", "300");

    const quint16 port = testsupport::FreeUdpPort();
    ASSERT_NE(port, 0);
    for (int i = 0; i < 2; ++i) {
        SimBoard::Options options;
        options.bootDelay = 0;
        options.tftpOverNetwork = true;
        options.tftpPort = port;
        options.nandSize = 0x8000000;
        ASSERT_TRUE(m_sims[i].start(options)) << m_sims[i].errorString().toStdString();
        mapPort(i + 1, m_sims[i].devicePath());
    }
    // Same size, same bare name, other bytes: only the content tells them apart.
    const QByteArray kernels[2] = {testsupport::Pattern(900 * 1024 + 3, 21), testsupport::Pattern(900 * 1024 + 3, 22)};
    const QString paths[2] = {writeFile(QStringLiteral("first/uImage"), kernels[0]),
                              writeFile(QStringLiteral("second/uImage"), kernels[1])};

    // The first window starts the service, the second joins it.
    CVelmoraDlg &first = createDialog(
        QStringLiteral("[Config]\r\nIP=%1\r\n[TFTP]\r\nPort=%2\r\n").arg(0x7F000002).arg(port).toUtf8(), true);
    m_second = std::make_unique<CVelmoraDlg>();
    m_second->show();
    CVelmoraDlg &second = *m_second;
    CVelmoraDlg *const windows[2] = {&first, &second};

    // The second window is set to COM2 and 127.0.0.3 in its own controls.
    ASSERT_TRUE(click(second, IDC_RADIO_COM1 + 1));
    second.control<IpAddressEdit>(IDC_IP_BOARD)->setAddress(0x7F000003);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("window " + std::to_string(i + 1));
        CVelmoraDlg &window = *windows[i];
        ASSERT_TRUE(click(window, IDC_BTN_CONNECT));
        EXPECT_EQ(window.tftpPort(), port) << pane(window).toStdString();
        EXPECT_TRUE(pane(window).contains(QStringLiteral("TFTP server: shared velmora-tftpd")))
            << pane(window).toStdString();
        window.control<IpAddressEdit>(IDC_IP_SERVER)->setAddress(0x7F000001); // the boards reach the PC here
        window.control<QLineEdit>(IDC_EDIT_KERNEL)->setText(paths[i]);
    }

    // Both clicks before either window hears from its board.
    ASSERT_TRUE(click(first, IDC_BTN_KERNEL));
    ASSERT_TRUE(click(second, IDC_BTN_KERNEL));
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            return pane(first).contains(QStringLiteral("bytes written: OK"))
                && pane(second).contains(QStringLiteral("bytes written: OK")) && !first.IsSequenceRunning()
                && !second.IsSequenceRunning();
        },
        60000))
        << pane(first).toStdString() << "\n----\n"
        << pane(second).toStdString();
    EXPECT_TRUE(takeMessages().isEmpty());

    QFile file(recordPath());
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            QFile record(recordPath());
            return record.open(QIODevice::ReadOnly) && record.readAll().count("flash-kernel") >= 2;
        },
        10000));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::optional<std::vector<QStringList>> rows = testsupport::ParseCsv(file.readAll().mid(3));
    ASSERT_TRUE(rows);

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("window " + std::to_string(i + 1));
        const QString text = pane(*windows[i]);
        const QString own = QStringLiteral("127.0.0.%1").arg(2 + i);
        const QString other = QStringLiteral("127.0.0.%1").arg(3 - i);
        // Each pane tells its own board's transfer, and not the other's.
        EXPECT_TRUE(text.contains(QStringLiteral("[Velmora] TFTP: sent uImage (921603 bytes) to %1:").arg(own)))
            << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("to %1:").arg(other))) << text.toStdString();
        const QString crc = QStringLiteral("%1").arg(ubootanswers::crc32Of(kernels[i]), 8, 16, QLatin1Char('0'));
        EXPECT_TRUE(text.contains(QStringLiteral("read back and verified (crc32 %1)").arg(crc))) << text.toStdString();

        // Each NAND holds its own window's image.
        EXPECT_EQ(m_sims[i].readNand(kKernelOffset, kernels[i].size()), kernels[i]);

        // Each record row names its own port, board and image.
        int found = 0;
        for (const QStringList &row : *rows) {
            if (row.value(6) != QStringLiteral("flash-kernel") || row.value(3) != m_sims[i].devicePath())
                continue;
            ++found;
            EXPECT_EQ(row.value(2), QStringLiteral("COM%1").arg(i + 1));
            EXPECT_EQ(row.value(11), QStringLiteral("ok")) << row.join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(row.value(9),
                      QString::fromLatin1(QCryptographicHash::hash(kernels[i], QCryptographicHash::Sha256).toHex()));
            EXPECT_EQ(row.value(14), crc);
        }
        EXPECT_EQ(found, 1);
    }
}
