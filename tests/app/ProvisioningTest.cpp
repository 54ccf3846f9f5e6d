// The provisioning buttons: the exact bytes and pauses the board receives,
// and everything that is refused before a byte goes out.

#include "DialogFixture.h"

#include "app/FlashingPart.h"

#include "provisioning/BoardTypes.h"
#include "provisioning/MacAddress.h"
#include "resources/Resource.h"
#include "support/Pty.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using testsupport::Pty;
using testsupport::PtyRecorder;
using namespace std::chrono_literals;

namespace {

// Plays a board on a pseudo-terminal and checks what the provisioning buttons send to it, down to
// the line ends and the pauses. A flashing sequence starts with this line and the next one, then
// sends the download line; the write line goes out only after the test has answered with the
// transferred count. The dialog's send buttons are disabled while a sequence runs, so the tests
// wait for them before they read messages, the pane or the settings file. m_recorder keeps every
// byte until it is cleared, and most comparisons cover everything received since then.
const QByteArray kServerLine = "setenv serverip 192.168.1.1\n\r";
// The address comes from IP=-1062731420 in the settings, a signed 32-bit number: as unsigned it is
// 0xC0A80164, which is 192.168.1.100.
const QByteArray kBoardLine = "setenv ipaddr 192.168.1.100\n\r";

} // namespace

// Fixture with the board on COM1. Its helpers either check the whole sequence from the first byte,
// or play one answer of the board and check the one line that follows it.
class ProvisioningTest : public DialogFixture
{
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        m_recorder = std::make_unique<PtyRecorder>(m_board);
    }
    void TearDown() override
    {
        // The base class goes first, so the recorder still reads while the dialog is taken down;
        // it has to go before m_board, which it was built on.
        DialogFixture::TearDown();
        m_recorder.reset();
    }

    // The text in config has to end with a line break, since a further section is appended to it.
    // With connect false the port is mapped but stays closed, for the tests of refusals.
    CVelmoraDlg &connectToBoard(const QByteArray &config = "[Config]\r\nIP=-1062731420\r\n", bool connect = true)
    {
        mapPort(1, m_board.slavePath());
        // The lines asserted here are those without the board's own proofs.
        CVelmoraDlg &dialog = createDialog(config + "[Flash]\r\nVerify=0\r\n");
        dialog.control<IpAddressEdit>(IDC_IP_SERVER)->setAddress(0xC0A80101); // 192.168.1.1
        if (connect) {
            EXPECT_TRUE(clickButton(IDC_BTN_CONNECT));
        }
        return dialog;
    }

    QString makeFile(const QString &name, qint64 size)
    {
        const QString path = m_workDir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // resize() sets the length without any content being written here, so even the file of
        // about 240 MiB in the refusal cases is quickly made.
        EXPECT_TRUE(file.resize(size));
        return path;
    }

    // Row -1 selects no board type at all.
    void selectBoard(int row) { m_dialog->control<QComboBox>(IDC_CBO_BOARD_TYPE)->setCurrentIndex(row); }

    // Waits until the three lines of a sequence have arrived and checks
    // them and the pauses between them.
    void expectSequence(const QByteArray &lastLine)
    {
        const QByteArray expected = kServerLine + kBoardLine + lastLine;
        // The result is not used: the comparison comes after the pump, so that a line sent too
        // early is seen as well.
        m_recorder->waitFor(expected.size(), 10000);
        pump(100); // nothing more may follow
        // A fatal failure ends only this helper; the calling test goes on.
        ASSERT_EQ(m_recorder->bytes(), expected);
        // The recorder's thread may read late on a loaded machine; the
        // runner's own test holds the pauses to their exact length.
        const auto second = m_recorder->arrivalOf(kServerLine.size());
        // Both address lines are 29 bytes long. The second line therefore starts at byte 29 and
        // the third at byte 58, and each pause is measured from the byte before, 28 or 57, which
        // ends the previous line.
        const auto third = m_recorder->arrivalOf(kServerLine.size() + kBoardLine.size());
        // A line sent without its pause arrives within a few milliseconds;
        // a recorder that wakes up late only makes a gap look shorter.
        EXPECT_GE(second - m_recorder->arrivalOf(kServerLine.size() - 1), 50ms);
        EXPECT_GE(third - m_recorder->arrivalOf(kServerLine.size() + kBoardLine.size() - 1), 50ms);
    }

    // Plays the board: answers, then waits until `line` follows what was
    // sent so far, and nothing else.
    void answerThenExpect(const QByteArray &answer, const QByteArray &line)
    {
        // Taken before the answer is written, so the reply can't be part of it. The comparison
        // covers the earlier bytes too, and an empty answer turns the call into a plain wait for
        // the next line.
        const QByteArray before = m_recorder->bytes();
        ASSERT_TRUE(m_board.write(answer));
        EXPECT_EQ(m_recorder->waitFor(before.size() + line.size(), 10000), before + line);
    }

    // Looks at two of the send buttons as a sign for the end of a sequence; they are disabled
    // while one runs.
    bool sendButtonsEnabled() const { return isEnabled(IDC_BTN_KERNEL) && isEnabled(IDC_BTN_NEW_MAC); }

    void expectNothingSent()
    {
        // Gives a line sent late the time to arrive. The check covers everything since the
        // recorder was last cleared, so a test that has sent something has to clear it first.
        pump(300);
        EXPECT_TRUE(m_recorder->bytes().isEmpty()) << m_recorder->bytes().toStdString();
    }

    Pty m_board;
    std::unique_ptr<PtyRecorder> m_recorder;
};

// One image flashed through its button: the download line, and the write
// line only once the board has told the count; then the pane's report.
struct FlashCase
{
    // Also the last part of the test's name, so it has to be unique and made of letters and
    // digits.
    const char *name;
    int board; // row of the board type list
    int edit;
    int button;
    QString file;
    qint64 size;  // of the file made in the work folder; -1: a bare name typed in
    qint64 count; // "Bytes transferred" in the board's answer
    QByteArray download;
    QByteArray write;   // sent only after the count
    // Has to end with the prompt, which tells the dialog that the write is over.
    QByteArray written; // the board's answer to it, up to the prompt
    QString told;       // in the pane at the end
};

// Found by GoogleTest through the argument's type. Without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const FlashCase &c, std::ostream *out)
{
    *out << c.name;
}

class FlashingTest : public ProvisioningTest, public testing::WithParamInterface<FlashCase>
{ };

TEST_P(FlashingTest, TheImageIsWrittenOnlyAfterTheBoardGotAllOfIt)
{
    const FlashCase &c = GetParam();
    CVelmoraDlg &dialog = connectToBoard();
    selectBoard(c.board);
    // A size of -1 makes no file and puts the bare name into the edit, so the dialog can't look up
    // a length.
    setPath(c.edit, c.size >= 0 ? makeFile(c.file, c.size) : c.file);
    ASSERT_TRUE(clickButton(c.button));
    // This also proves that the write line waits: the helper fails if anything follows the
    // download line before the board has answered.
    expectSequence(c.download + "\n\r");
    EXPECT_FALSE(sendButtonsEnabled()) << "a sequence runs";
    EXPECT_TRUE(isEnabled(IDC_BTN_CTRL_C));

    // The count is given in decimal and hex, as the board prints it: 3 MiB gives "3145728 (300000
    // hex)".
    const QByteArray transferred =
        QStringLiteral("Bytes transferred = %1 (%2 hex)\r\n").arg(c.count).arg(c.count, 0, 16).toLatin1();
    answerThenExpect("=> " + c.download + "\r\nLoading: ####\r\ndone\r\n" + transferred + "=> ", c.write + "\n\r");
    ASSERT_TRUE(m_board.write("=> " + c.write + "\r\n" + c.written));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sendButtonsEnabled(); }, 10000));
    // The report has to give the length of the image and not that of the write. The kernel has
    // 3,145,728 bytes, while its write covers the whole 0x400000, which is 4,194,304.
    EXPECT_TRUE(dialog.control<QPlainTextEdit>(IDC_CONSOLE)->toPlainText().contains(c.told)) << paneText().toStdString();
    EXPECT_TRUE(takeMessages().isEmpty());
}

// The expected write lines differ in their size. The kernel and U-Boot rows write a fixed length,
// 0x400000 and 0x80000, whatever the image has; the root file system row writes 0x00500000, which
// is exactly its 5 MiB.
const FlashCase kFlashCases[] = {
    {"Kernel", 0, IDC_EDIT_KERNEL, IDC_BTN_KERNEL, QStringLiteral("uImage"), 3 * 1024 * 1024, 3 * 1024 * 1024,
     "mw.b 82000000 ff f00000; tftp 82000000 uImage", "nand erase 100000 500000; nand write.i 82000000 100000 400000",
     "NAND write: device 0 offset 0x100000, size 0x400000\r\n 4194304 bytes written: OK\r\n=> ",
     QStringLiteral("kernel uImage: 3,145,728 bytes written to NAND at 0x100000")},
    // The write carries the image's length for this board type.
    {"RootfsCarriesTheImageLength", 1, IDC_EDIT_ROOTFS, IDC_BTN_ROOTFS, QStringLiteral("rootfs.ubi"), 5 * 1024 * 1024,
     5 * 1024 * 1024, "tftp 0x82000000 rootfs.ubi",
     "nand erase 1000000 7000000; nand write.i 0x82000000 0x1000000 0x00500000",
     "NAND write: device 0 offset 0x1000000, size 0x500000\r\n 5242880 bytes written: OK\r\n=> ",
     QStringLiteral("root file system rootfs.ubi: 5,242,880 bytes written to NAND at 0x1000000")},
    // A bare name typed into the edit is sent as it is; its size is not
    // known here, and the region still bounds it.
    {"BareUBootName", 2, IDC_EDIT_UBOOT, IDC_BTN_UBOOT, QStringLiteral("u-boot-hi.bin"), -1, 256 * 1024,
     "mw.b 0x42000000 ff 0x100000; tftp 0x42000000 u-boot-hi.bin",
     "nand erase 0 0x080000; nand write.i 0x42000000 0 0x80000; saveenv",
     "NAND write: device 0 offset 0x0, size 0x80000\r\n 524288 bytes written: OK\r\n"
     "Saving Environment to NAND... Erasing NAND...\r\nWriting to NAND... OK\r\nOK\r\n=> ",
     QStringLiteral("U-Boot u-boot-hi.bin: 262,144 bytes written to NAND at 0x0")},
};

// The generator turns the name field into the test's suffix, so a case shows up as
// TheImageIsWrittenOnlyAfterTheBoardGotAllOfIt/Kernel and not with a number.
INSTANTIATE_TEST_SUITE_P(Images, FlashingTest, testing::ValuesIn(kFlashCases),
                         [](const testing::TestParamInfo<FlashCase> &row) { return std::string(row.param.name); });

TEST_F(ProvisioningTest, AFailedDownloadErasesNothingAndIsToldOnce)
{
    CVelmoraDlg &dialog = connectToBoard();
    setPath(IDC_EDIT_KERNEL, makeFile(QStringLiteral("uImage"), 1000));
    ASSERT_TRUE(clickButton(IDC_BTN_KERNEL));
    expectSequence("mw.b 82000000 ff f00000; tftp 82000000 uImage\n\r");
    // The board gives up; Velmora stops its command and sends nothing else.
    answerThenExpect("=> mw.b 82000000 ff f00000; tftp 82000000 uImage\r\nLoading: *\b\r\n"
                     "TFTP error: 'File not found' (1)\r\nNot retrying...\r\n=> ",
                     QByteArray("\x03\r", 2));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sendButtonsEnabled(); }, 10000));
    // Covers every byte sent since the start: neither the erase nor the write may have gone out,
    // as both commands start with "nand".
    EXPECT_FALSE(m_recorder->bytes().contains("nand"));
    const QStringList messages = takeMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("uImage"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("TFTP error: 'File not found' (1)"))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("Nothing was erased"))) << messages[0].toStdString();
    EXPECT_TRUE(dialog.control<QPlainTextEdit>(IDC_CONSOLE)->toPlainText().contains(QStringLiteral("not written")));
}

// With the built-in server and the default window, the board asks for
// windows during Velmora's downloads only: the variable is set on a line
// before the download and deleted once the download is proven, and every
// line that saves the environment follows its deletion, after a failed
// download too.
TEST_F(ProvisioningTest, TheDefaultWindowIsSetAroundTheDownloadAndDeletedBeforeEverySave)
{
    // Has to be set before createDialog() to have an effect on this dialog.
    m_defaultTftpWindow = true;
    mapPort(1, m_board.slavePath());
    CVelmoraDlg &dialog =
        createDialog("[Config]\r\nIP=-1062731420\r\nMAC=00:11:22:33:44:FE\r\n[TFTP]\r\nEnabled=1\r\nPort=0\r\n"
                     "[Flash]\r\nVerify=0\r\n",
                     true);
    // Port=0 in the settings lets the system choose a port, so any other number here shows that
    // the server is listening.
    ASSERT_NE(dialog.tftpPort(), 0) << paneText().toStdString();
    dialog.control<IpAddressEdit>(IDC_IP_SERVER)->setAddress(0xC0A80101);
    ASSERT_TRUE(clickButton(IDC_BTN_CONNECT));
    const QByteArray saved = "Saving Environment to NAND... Erasing NAND...\r\nWriting to NAND... OK\r\nOK\r\n=> ";

    // The boot loader's write line saves the environment.
    selectBoard(2);
    setPath(IDC_EDIT_UBOOT, makeFile(QStringLiteral("u-boot-hi.bin"), 256 * 1024));
    ASSERT_TRUE(clickButton(IDC_BTN_UBOOT));
    const QByteArray download = "mw.b 0x42000000 ff 0x100000; tftp 0x42000000 u-boot-hi.bin";
    const QByteArray write = "nand erase 0 0x080000; nand write.i 0x42000000 0 0x80000; saveenv";
    // The window line ends with a CR only and is passed as one piece with the download: the helper
    // asks for pauses around the two address lines, not between these two.
    expectSequence("setenv tftpwindowsize 16\r" + download + "\n\r");
    // In U-Boot, setenv with a name and no value deletes the variable. The deletion has to stand
    // before the write line, because that line ends with saveenv and would otherwise store the
    // window in the board's environment.
    answerThenExpect("=> setenv tftpwindowsize 16\r\n=> " + download
                         + "\r\nLoading: ####\r\ndone\r\nBytes transferred = 262144 (40000 hex)\r\n=> ",
                     "setenv tftpwindowsize\r" + write + "\n\r");
    ASSERT_TRUE(m_board.write(
        "=> " + write + "\r\nNAND write: device 0 offset 0x0, size 0x80000\r\n 524288 bytes written: OK\r\n" + saved));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sendButtonsEnabled(); }, 10000));

    // A download that fails: nothing follows it, not even the deletion...
    const QByteArray kernelDownload = "mw.b 42000000 ff f00000; tftp 42000000 uImage";
    setPath(IDC_EDIT_KERNEL, makeFile(QStringLiteral("uImage"), 1000));
    // The recorder is not cleared in this test, so the next lines are compared behind what is
    // already there. expectSequence() would not do, as it compares from the first byte.
    const QByteArray beforeKernel = m_recorder->bytes();
    ASSERT_TRUE(clickButton(IDC_BTN_KERNEL));
    // Board row 2 is still selected, so the kernel is loaded to 42000000, not to the 82000000 of
    // row 0.
    const QByteArray kernelLines = kServerLine + kBoardLine + "setenv tftpwindowsize 16\r" + kernelDownload + "\n\r";
    EXPECT_EQ(m_recorder->waitFor(beforeKernel.size() + kernelLines.size(), 10000), beforeKernel + kernelLines);
    answerThenExpect("=> " + kernelDownload + "\r\nLoading: *\b\r\nTFTP error: 'File not found' (1)\r\n"
                         + "Not retrying...\r\n=> ",
                     QByteArray("\x03\r", 2));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sendButtonsEnabled(); }, 10000));
    EXPECT_EQ(takeMessages().size(), 1);

    // ... so the lines that save delete it first.
    ASSERT_TRUE(clickButton(IDC_BTN_NEW_MAC));
    // Nothing is answered first: the deletion and the line that saves go out together, without
    // waiting for a prompt in between.
    answerThenExpect(QByteArray(), "setenv tftpwindowsize\rsetenv ethaddr 00:11:22:33:44:FE; saveenv\r");
    ASSERT_TRUE(m_board.write("=> setenv ethaddr 00:11:22:33:44:FE; saveenv\r\n" + saved));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sendButtonsEnabled(); }, 10000));
    ASSERT_TRUE(clickButton(IDC_BTN_BOARD_TYPE));
    answerThenExpect(QByteArray(),
                     "setenv tftpwindowsize\rsetenv model " + provisioning::BoardTypeName(2).toUtf8() + "; saveenv\r");
    EXPECT_TRUE(takeMessages().isEmpty());
}

TEST_F(ProvisioningTest, NandEraseAsksFirstThenSendsTheBareErase)
{
    connectToBoard();
    // The first click is answered with no, and the question alone must not send anything, not even
    // the address lines.
    m_questionAnswer = false;
    ASSERT_TRUE(clickButton(IDC_BTN_NAND_ERASE));
    EXPECT_EQ(takeQuestions(), QStringList{FlashingPart::kEraseQuestion});
    expectNothingSent();

    m_questionAnswer = true;
    ASSERT_TRUE(clickButton(IDC_BTN_NAND_ERASE));
    EXPECT_EQ(takeQuestions().size(), 1);
    expectSequence("nand erase\n\r");
    // The board answers the bare command with its usage text. That ends in a prompt like a success
    // does, so the dialog has to recognise the text as a refusal.
    ASSERT_TRUE(m_board.write("=> nand erase\r\nnand - NAND sub-system\r\n\r\nUsage:\r\nnand info\r\n=> "));
    // takeMessages() empties the list with each poll; the wait ends at the first poll that finds
    // something.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !takeMessages().isEmpty(); }, 3000)) << "the refusal is told";
}

TEST_F(ProvisioningTest, RefusalsSendNothing)
{
    struct Case
    {
        const char *what;
        int edit;
        int button;
        QString path; // relative to the work folder unless absolute
        qint64 size;  // -1: no file
        QString mustMention;
    };
    // A semicolon would end the command in U-Boot's shell, a blank would split the argument and a
    // dollar sign would start a variable, so such names are refused. The sizes are one byte too
    // long: 0x400001 is 4,194,305 bytes, and 0xf000001 is one more than the 251,658,240 that the
    // message gives as the limit.
    const Case cases[] = {
        {"empty kernel path", IDC_EDIT_KERNEL, IDC_BTN_KERNEL, QString(), -1,
         QStringLiteral("Select a kernel image file!")},
        {"empty logo path", IDC_EDIT_LOGO, IDC_BTN_LOGO, QString(), -1, QStringLiteral("Select a FPGA image file!")},
        {"empty rootfs path", IDC_EDIT_ROOTFS, IDC_BTN_ROOTFS, QString(), -1,
         QStringLiteral("Select a rootfs image file!")},
        {"semicolon in the name", IDC_EDIT_KERNEL, IDC_BTN_KERNEL, QStringLiteral("x;nand erase"), 16,
         QStringLiteral("\";\"")},
        {"blank in the name", IDC_EDIT_LOGO, IDC_BTN_LOGO, QStringLiteral("my logo.jpg"), 16, QStringLiteral("U+0020")},
        {"dollar in the name", IDC_EDIT_UBOOT, IDC_BTN_UBOOT, QStringLiteral("u-boot$x.bin"), -1,
         QStringLiteral("\"$\"")},
        {"kernel larger than its region", IDC_EDIT_KERNEL, IDC_BTN_KERNEL, QStringLiteral("uImage-big"), 0x400001,
         QStringLiteral("4194305 bytes")},
        {"rootfs larger than its region", IDC_EDIT_ROOTFS, IDC_BTN_ROOTFS, QStringLiteral("big.ubi"), 0xf000001,
         QStringLiteral("251658240 bytes")},
        {"rootfs that is missing", IDC_EDIT_ROOTFS, IDC_BTN_ROOTFS, QStringLiteral("missing.ubi"), -1,
         QStringLiteral("missing.ubi was not found.")},
    };
    connectToBoard();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString path = c.path;
        // There are three kinds of path: a file made in the work folder, a root file system path
        // made absolute although nothing is there, and a text that goes into the edit as it
        // stands, such as the empty one.
        if (c.size >= 0)
            path = makeFile(c.path, c.size);
        else if (!path.isEmpty() && c.edit == IDC_EDIT_ROOTFS)
            path = m_workDir.filePath(c.path);
        setPath(c.edit, path);
        ASSERT_TRUE(clickButton(c.button));
        const QStringList messages = takeMessages();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(c.mustMention)) << messages[0].toStdString();
        setPath(c.edit, QString());
    }
    // One check is enough for all cases, as the recorder is never cleared in the loop and a byte
    // sent by any of them would still be there.
    expectNothingSent();
}

TEST_F(ProvisioningTest, AMissingRootfsNamesItsFullPath)
{
    connectToBoard();
    // The folder "images" is never made. The message has to show the path with "images/.."
    // resolved, so the user sees where the file was looked for.
    const QString path = m_workDir.filePath(QStringLiteral("images/../rootfs.yaffs2"));
    setPath(IDC_EDIT_ROOTFS, path);
    ASSERT_TRUE(clickButton(IDC_BTN_ROOTFS));
    EXPECT_EQ(takeMessages(), QStringList{m_workDir.filePath(QStringLiteral("rootfs.yaffs2")) + " was not found."});
    expectNothingSent();
}

TEST_F(ProvisioningTest, WithThePortClosedASequenceIsToldOnceAndSendsNothing)
{
    connectToBoard("[Config]\r\n", false);
    // With a file name filled in, the kernel button can't fail for lack of one, so the message has
    // to be about the port.
    setPath(IDC_EDIT_KERNEL, QStringLiteral("uImage"));
    for (const int button : {IDC_BTN_KERNEL, IDC_BTN_NAND_ERASE, IDC_BTN_RESET}) {
        ASSERT_TRUE(clickButton(button));
        EXPECT_EQ(takeMessages(), QStringList{QStringLiteral("COM1 : Can't open this port!")}) << button;
    }
    expectNothingSent();
}

TEST_F(ProvisioningTest, NoBoardTypeSelectedSendsOnlyTheAddresses)
{
    connectToBoard();
    selectBoard(-1);
    setPath(IDC_EDIT_UBOOT, QStringLiteral("u-boot.bin"));
    ASSERT_TRUE(clickButton(IDC_BTN_UBOOT));
    // Only waits for the two address lines. The comparison follows once the buttons are back, when
    // a third line would have been sent.
    m_recorder->waitFor((kServerLine + kBoardLine).size(), 10000);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sendButtonsEnabled(); }, 10000));
    EXPECT_EQ(m_recorder->bytes(), kServerLine + kBoardLine);
    ASSERT_TRUE(clickButton(IDC_BTN_BOARD_TYPE));
    // The board type button sends nothing here either, so there is no byte to wait for; the pump
    // gives a wrong line time to arrive.
    pump(200);
    EXPECT_EQ(m_recorder->bytes(), kServerLine + kBoardLine);
    EXPECT_TRUE(takeMessages().isEmpty());
}

TEST_F(ProvisioningTest, ResetStopsTheBoardInItsBootLoaderWhenAsked)
{
    connectToBoard();
    ASSERT_TRUE(clickButton(IDC_BTN_RESET));
    // Longer than the 2000 ms after which the CR would come, so its absence shows that the
    // unchecked box holds it back.
    pump(2300);
    EXPECT_EQ(m_recorder->bytes(), QByteArray("reset\r"));

    // A board whose countdown is not recognised gets its CR 2000 ms later.
    m_recorder->clear();
    m_dialog->control<QCheckBox>(IDC_CHK_ENTER_UBOOT)->setChecked(true);
    ASSERT_TRUE(clickButton(IDC_BTN_RESET));
    EXPECT_EQ(m_recorder->waitFor(7, 10000), QByteArray("reset\r\r"));
    // Byte 5 is the CR that ends "reset" and byte 6 is the one sent on its own, so their distance
    // is the length of the pause.
    const auto gap = m_recorder->arrivalOf(6) - m_recorder->arrivalOf(5);
    EXPECT_GE(gap, 1800ms); // a recorder that wakes up late shortens it
    EXPECT_LT(gap, 6000ms); // generous: a loaded machine may be slow to wake
    // The prompt shows that the board has stopped in its boot loader, which ends the sequence
    // without a message.
    ASSERT_TRUE(m_board.write("reset\r\nresetting ...\r\n\r\n=> "));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sendButtonsEnabled(); }, 10000));
    EXPECT_TRUE(takeMessages().isEmpty());
}

TEST_F(ProvisioningTest, ThePaneShowsTheBoardWhileASequencePauses)
{
    CVelmoraDlg &dialog = connectToBoard();
    dialog.control<QCheckBox>(IDC_CHK_ENTER_UBOOT)->setChecked(true);
    ASSERT_TRUE(clickButton(IDC_BTN_RESET));
    EXPECT_EQ(m_recorder->waitFor(6, 10000), QByteArray("reset\r"));
    ASSERT_TRUE(m_board.write("resetting ...\r\nDRAM:  512 MiB\r\n"));
    auto *pane = dialog.control<QPlainTextEdit>(IDC_CONSOLE);
    // The limit is below the 2000 ms of the pause, so the text has to reach the pane while the
    // sequence is still waiting.
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return pane->toPlainText().contains(QStringLiteral("DRAM:  512 MiB")); }, 1500));
    EXPECT_EQ(m_recorder->bytes(), QByteArray("reset\r")) << "the 2000 ms pause is not over yet";
}

TEST_F(ProvisioningTest, ResetAnswersTheCountdownAtOnceAndToldWhenNothingCame)
{
    CVelmoraDlg &dialog = connectToBoard();
    dialog.control<QCheckBox>(IDC_CHK_ENTER_UBOOT)->setChecked(true);
    ASSERT_TRUE(clickButton(IDC_BTN_RESET));
    EXPECT_EQ(m_recorder->waitFor(6, 10000), QByteArray("reset\r"));
    // The countdown has no line end yet, so it has to be recognised in an unfinished line.
    ASSERT_TRUE(m_board.write("=> reset\r\nresetting ...\r\n\r\nU-Boot 2010.06\r\nHit any key to stop autoboot:  3"));
    // Waits for less than 2000 ms, so this CR can only be the answer to the countdown and not the
    // fallback one.
    EXPECT_EQ(m_recorder->waitFor(7, 1500), QByteArray("reset\r\r"));
    ASSERT_TRUE(m_board.write("\b\b\b 0 \r\n=> "));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sendButtonsEnabled(); }, 10000));
    EXPECT_EQ(m_recorder->bytes(), QByteArray("reset\r\r")) << "one CR only";
    EXPECT_TRUE(takeMessages().isEmpty());

    // Silence after the echo: the fallback CR, then one message when the
    // bound has passed.
    m_recorder->clear();
    ASSERT_TRUE(clickButton(IDC_BTN_RESET));
    EXPECT_EQ(m_recorder->waitFor(6, 10000), QByteArray("reset\r"));
    // The echo alone proves neither a countdown nor a prompt, so the sequence has to run into its
    // time limit.
    ASSERT_TRUE(m_board.write("reset\r\n"));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sendButtonsEnabled(); }, 15000));
    const QStringList messages = takeMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("no autoboot countdown"))) << messages[0].toStdString();
}

TEST_F(ProvisioningTest, BoardTypeSendsTheModelOfTheSelectedRow)
{
    connectToBoard();
    // Rows count from 0, so this is the fifth board type. Its name goes out unquoted, with its
    // blank and its brackets.
    selectBoard(4);
    ASSERT_TRUE(clickButton(IDC_BTN_BOARD_TYPE));
    const QByteArray expected = "setenv model Series E(Hi3536C); saveenv\r";
    EXPECT_EQ(m_recorder->waitFor(expected.size(), 10000), expected);
}

TEST_F(ProvisioningTest, ServerIpClearsThePaneFirst)
{
    CVelmoraDlg &dialog = connectToBoard();
    m_board.write("old output\r\n");
    auto *pane = dialog.control<QPlainTextEdit>(IDC_CONSOLE);
    // The old text has to be in the pane before the click, or the empty pane below would prove
    // nothing.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return pane->toPlainText().endsWith(u'\n'); }, 10000));
    dialog.control<IpAddressEdit>(IDC_IP_SERVER)->setAddress(0x0A000001); // 10.0.0.1
    ASSERT_TRUE(clickButton(IDC_BTN_SERVER_IP));
    // Checked right after the click: the board answers nothing in this test, so nothing can have
    // filled the pane again.
    EXPECT_TRUE(pane->toPlainText().isEmpty());
    const QByteArray expected = "setenv serverip 10.0.0.1\n\r";
    EXPECT_EQ(m_recorder->waitFor(expected.size(), 10000), expected);
}

TEST_F(ProvisioningTest, NewMacSendsTheAddressShownAndSavesTheNextOneAtOnce)
{
    CVelmoraDlg &dialog = connectToBoard("[Config]\r\nMAC=00:11:22:33:44:FE\r\n");
    const QByteArray saved = "Saving Environment to NAND... Erasing NAND...\r\nWriting to NAND... OK\r\nOK\r\n=> ";
    ASSERT_TRUE(clickButton(IDC_BTN_NEW_MAC));
    // The whole line has 42 bytes: 15 up to the address, 17 for the address, 9 for "; saveenv" and
    // 1 for the CR.
    EXPECT_EQ(m_recorder->waitFor(42, 10000), QByteArray("setenv ethaddr 00:11:22:33:44:FE; saveenv\r"));
    ASSERT_TRUE(m_board.write("setenv ethaddr 00:11:22:33:44:FE; saveenv\r\n" + saved));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sendButtonsEnabled(); }, 10000));
    ASSERT_TRUE(clickButton(IDC_BTN_NEW_MAC));
    const QByteArray expected = "setenv ethaddr 00:11:22:33:44:FE; saveenv\r"
                                "setenv ethaddr 00:11:22:33:44:FF; saveenv\r";
    EXPECT_EQ(m_recorder->waitFor(expected.size(), 10000), expected);
    // Two addresses are spent, FE and FF. The next one carries into the byte before: 44:FF is
    // followed by 45:00.
    EXPECT_EQ(dialog.control<QLineEdit>(IDC_EDIT_MAC)->text(), QStringLiteral("00:11:22:33:45:00"));
    // Already in the file, before any save at the end: a crash now would
    // not hand these addresses out again.
    EXPECT_TRUE(readIni().contains("\r\nMAC=00:11:22:33:45:00\r\n"));

    m_dialog.reset(); // killed: neither Exit nor the window's end runs
    // Starts again from the settings file as the first dialog left it, so the address can only
    // come from what was saved during the run.
    CVelmoraDlg &next = reopenDialog();
    EXPECT_EQ(next.control<QLineEdit>(IDC_EDIT_MAC)->text(), QStringLiteral("00:11:22:33:45:00"));
}

TEST_F(ProvisioningTest, AnAddressTheBoardRefusesIsNotSpent)
{
    CVelmoraDlg &dialog = connectToBoard("[Config]\r\nMAC=00:11:22:33:44:10\r\n");
    ASSERT_TRUE(clickButton(IDC_BTN_NEW_MAC));
    m_recorder->waitFor(42, 10000);
    // Spent before the board answers.
    EXPECT_TRUE(readIni().contains("\r\nMAC=00:11:22:33:44:11\r\n"));
    // The save at the end reports OK although the address was not accepted; the error line before
    // it has to decide.
    ASSERT_TRUE(m_board.write("=> setenv ethaddr 00:11:22:33:44:10; saveenv\r\n"
                              "## Error: Can't overwrite \"ethaddr\"\r\n## Error inserting \"ethaddr\" variable, "
                              "errno=1\r\nSaving Environment to NAND... OK\r\n=> "));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sendButtonsEnabled(); }, 10000));
    // Both the edit and the file go back from 11 to 10, so the next click offers the refused
    // address again.
    EXPECT_EQ(dialog.control<QLineEdit>(IDC_EDIT_MAC)->text(), QStringLiteral("00:11:22:33:44:10"));
    EXPECT_TRUE(readIni().contains("\r\nMAC=00:11:22:33:44:10\r\n"));
    const QStringList messages = takeMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("Can't overwrite"))) << messages[0].toStdString();
}

TEST_F(ProvisioningTest, ARefusedAddressThatCannotGoBackIsToldInThePane)
{
    CVelmoraDlg &dialog = connectToBoard("[Config]\r\nMAC=00:11:22:33:44:10\r\n");
    ASSERT_TRUE(clickButton(IDC_BTN_NEW_MAC));
    m_recorder->waitFor(42, 1000);
    // By the time the board refuses, the settings file can't be changed.
    ASSERT_TRUE(QFile::remove(iniPath()));
    // A folder in the file's place makes saving fail for every user, also for root, whom file
    // permissions would not stop.
    ASSERT_TRUE(QDir().mkdir(iniPath()));
    ASSERT_TRUE(m_board.write("=> setenv ethaddr 00:11:22:33:44:10; saveenv\r\n"
                              "## Error: Can't overwrite \"ethaddr\"\r\n## Error inserting \"ethaddr\" variable, "
                              "errno=1\r\nSaving Environment to NAND... OK\r\n=> "));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sendButtonsEnabled(); }, 3000));
    EXPECT_TRUE(paneText().contains(
        QStringLiteral("New MAC: the refused address 00:11:22:33:44:10 stays unused: can't save the settings to %1: ")
            .arg(iniPath())))
        << paneText().toStdString();
    // The counter keeps the next address, as the file could not be set back; the edit must not
    // show an address the file does not hold.
    EXPECT_EQ(dialog.control<QLineEdit>(IDC_EDIT_MAC)->text(), QStringLiteral("00:11:22:33:44:11"));
    ASSERT_TRUE(QDir().rmdir(iniPath()));
}

TEST_F(ProvisioningTest, NewMacRefusesWhatIsNotAnAddress)
{
    struct Case
    {
        QString text;
        QString after;
    };
    // In turn: a digit that is not hex, an address without colons, a valid address followed by a
    // second command, and an empty text. The third would restart the board if the text were sent
    // unchecked.
    const Case cases[] = {
        {QStringLiteral("00:11:22:33:44:5G"), QStringLiteral("00:11:22:33:44:5G")},
        {QStringLiteral("001122334455"), QStringLiteral("001122334455")},
        {QStringLiteral("00:11:22:33:44:55; reset"), QStringLiteral("00:11:22:33:44:55; reset")},
        {QString(), QString()},
    };
    CVelmoraDlg &dialog = connectToBoard();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        dialog.control<QLineEdit>(IDC_EDIT_MAC)->setText(c.text);
        ASSERT_TRUE(clickButton(IDC_BTN_NEW_MAC));
        EXPECT_EQ(takeMessages().size(), 1);
        // The rejected text stays as typed, so the user can correct it.
        EXPECT_EQ(dialog.control<QLineEdit>(IDC_EDIT_MAC)->text(), c.after);
    }
    expectNothingSent();
}

TEST_F(ProvisioningTest, TheLastAddressOfARangeIsSentThenTheRangeIsExhausted)
{
    CVelmoraDlg &dialog = connectToBoard("[Config]\r\nMAC=00:11:22:FF:FF:FF\r\n");
    ASSERT_TRUE(clickButton(IDC_BTN_NEW_MAC));
    const QByteArray expected = "setenv ethaddr 00:11:22:FF:FF:FF; saveenv\r";
    EXPECT_EQ(m_recorder->waitFor(expected.size(), 10000), expected);
    // The last three bytes are all FF, so one more would carry into the first three, 00:11:22. The
    // counter stops with this text instead of going on into another range.
    EXPECT_EQ(dialog.control<QLineEdit>(IDC_EDIT_MAC)->text(), provisioning::kMacExhausted);
    ASSERT_TRUE(
        m_board.write("=> setenv ethaddr 00:11:22:FF:FF:FF; saveenv\r\nSaving Environment to NAND... OK\r\n=> "));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return sendButtonsEnabled(); }, 10000));
    EXPECT_TRUE(takeMessages().isEmpty());

    m_recorder->clear();
    // The text now in the edit is not an address, so the click is refused like any other invalid
    // entry, with one message.
    ASSERT_TRUE(clickButton(IDC_BTN_NEW_MAC));
    EXPECT_EQ(takeMessages().size(), 1);
    expectNothingSent();
}

TEST_F(ProvisioningTest, NewMacWithThePortClosedDoesNotAdvance)
{
    CVelmoraDlg &dialog = connectToBoard("[Config]\r\nMAC=00:11:22:33:44:FE\r\n", false);
    ASSERT_TRUE(clickButton(IDC_BTN_NEW_MAC));
    EXPECT_EQ(takeMessages(), QStringList{QStringLiteral("COM1 : Can't open this port!")});
    // The port is checked before the address is spent, so the counter still shows the address that
    // was not sent.
    EXPECT_EQ(dialog.control<QLineEdit>(IDC_EDIT_MAC)->text(), QStringLiteral("00:11:22:33:44:FE"));
}

TEST_F(ProvisioningTest, PickersOfferTheRightFilesAndFillTheEdit)
{
    CVelmoraDlg &dialog = connectToBoard("[Config]\r\n", false);
    const QString chosen = makeFile(QStringLiteral("rootfs.ubi"), 10);
    // Filled first, to show that the chosen path replaces the old text and is not added to it.
    dialog.control<QLineEdit>(IDC_EDIT_ROOTFS)->setText(QStringLiteral("a long old path that goes away"));

    selectBoard(1);
    // Only one answer is given, so the later file dialogs count as cancelled and have to leave the
    // edit alone.
    answerFileDialogs({chosen});
    ASSERT_TRUE(clickButton(IDC_BTN_BROWSE_ROOTFS));
    EXPECT_EQ(dialog.control<QLineEdit>(IDC_EDIT_ROOTFS)->text(), chosen);

    selectBoard(3);
    ASSERT_TRUE(clickButton(IDC_BTN_BROWSE_ROOTFS)); // cancelled
    EXPECT_EQ(dialog.control<QLineEdit>(IDC_EDIT_ROOTFS)->text(), chosen);
    // Without a board type the picker still opens, and offers the yaffs2 filter as row 3 does.
    selectBoard(-1);
    ASSERT_TRUE(clickButton(IDC_BTN_BROWSE_ROOTFS));
    ASSERT_TRUE(clickButton(IDC_BTN_BROWSE_KERNEL));

    const auto &requests = fileDialogRequests();
    // Three requests for the root file system and one for the kernel, in the order of the clicks.
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].nameFilters,
              (QStringList{QStringLiteral("Binary Files (*.ubi)"), QStringLiteral("All Files (*)")}));
    EXPECT_EQ(requests[0].defaultSuffix, QStringLiteral("ubi"));
    EXPECT_EQ(requests[1].nameFilters.value(0), QStringLiteral("Binary Files (*.yaffs2)"));
    EXPECT_EQ(requests[2].nameFilters.value(0), QStringLiteral("Binary Files (*.yaffs2)"));
    EXPECT_EQ(requests[3].nameFilters,
              (QStringList{QStringLiteral("uImage Files (uImage*)"), QStringLiteral("All Files (*)")}));
    EXPECT_EQ(requests[3].initialFileName, QStringLiteral("uImage*"));
    for (const auto &request : requests)
        EXPECT_TRUE(request.existingFileOnly);
}
