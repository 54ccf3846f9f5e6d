// The settings file as the main dialog reads and writes it.

#include "DialogFixture.h"

#include "app/IpAddressEdit.h"
#include "provisioning/MacAddress.h"
#include "provisioning/MacCounter.h"
#include "resources/Resource.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>

namespace {

// What the fixture puts in front of every settings file.
QByteArray portsPrefix(const QString &workDir)
{
    // The tests compare whole files, so this text has to match the fixture's byte for byte, line
    // ends included.
    QByteArray ini = "[Ports]\r\n";
    // The first arg() fills both places of %1 and the second fills %2: port 3 with the folder
    // /tmp/x gives COM3=/tmp/x/absent-tty3. The paths name devices that do not exist, so the
    // machine's real ports play no part.
    for (int port = 1; port <= 10; ++port)
        ini += QStringLiteral("COM%1=%2/absent-tty%1\r\n").arg(port).arg(workDir).toUtf8();
    return ini + "[TFTP]\r\nEnabled=0\r\n";
}

} // namespace

// Tests the settings file through the dialog's own life: a test hands over a starting text, the
// dialog loads it, controls are changed, and Exit, the close box or destruction writes the file,
// which is then read back as bytes or through a reopened dialog. The dialog is destroyed before
// most comparisons because closing it can save once more. Messages are collected on the way, so a
// test can also tell how often a failed save was reported.
class SettingsFileTest : public DialogFixture
{
protected:
    // The state of the example: COM3, default line settings, server
    // 192.168.1.1, board 192.168.1.100, board type row 0.
    void enterExampleState()
    {
        // Radio ids count up from COM1, so an offset of 2 is COM3, saved as the zero-based Serial
        // Port=2. The port is absent and its radio disabled, but setChecked() works on a disabled
        // button.
        m_dialog->control<QRadioButton>(IDC_RADIO_COM1 + 2)->setChecked(true);
        m_dialog->control<IpAddressEdit>(IDC_IP_SERVER)->setAddress(0xC0A80101);
        m_dialog->control<IpAddressEdit>(IDC_IP_BOARD)->setAddress(0xC0A80164);
        m_dialog->control<QLineEdit>(IDC_EDIT_UBOOT)->setText(QStringLiteral("D:\\images\\u-boot.bin"));
        m_dialog->control<QLineEdit>(IDC_EDIT_KERNEL)->setText(QStringLiteral("D:\\images\\uImage"));
        m_dialog->control<QLineEdit>(IDC_EDIT_LOGO)->setText(QStringLiteral("D:\\images\\logo.jpg"));
        m_dialog->control<QLineEdit>(IDC_EDIT_ROOTFS)->setText(QStringLiteral("D:\\images\\rootfs.yaffs2"));
        m_dialog->control<QLineEdit>(IDC_EDIT_MAC)->setText(QStringLiteral("00:11:22:33:44:FF"));
    }
};

// The example's [Config] section, with "UBL" where the save puts it.
static QByteArray exampleConfig(bool ublAfterFlowControl)
{
    QByteArray config = "[Config]\r\n"
                        "Serial Port=2\r\n"
                        "Baudrate=8\r\n"
                        "Data Bits=3\r\n"
                        "Parity=0\r\n"
                        "Stop Bits=0\r\n"
                        "Flow Control=0\r\n";
    // The place of the empty UBL key depends on how the dialog was closed: after Flow Control for
    // the close box, at the end for Exit. Exactly one of the two branches adds it.
    if (ublAfterFlowControl)
        config += "UBL=\r\n";
    config += "U-Boot=D:\\images\\u-boot.bin\r\n"
              "Server IP=-1062731519\r\n"
              "IP=-1062731420\r\n"
              "Kernel=D:\\images\\uImage\r\n"
              "FPGA=D:\\images\\logo.jpg\r\n"
              "Root File System=D:\\images\\rootfs.yaffs2\r\n"
              "Board Type=0\r\n"
              "MAC=00:11:22:33:44:FF\r\n";
    if (!ublAfterFlowControl)
        config += "UBL=\r\n";
    return config;
}

TEST_F(SettingsFileTest, ExitWritesTheKeysInOrderAndUblLast)
{
    createDialog();
    enterExampleState();
    clickButton(IDC_EXIT);
    EXPECT_EQ(m_dialog->result(), QDialog::Accepted);
    destroyDialog();
    // Comparing the whole file catches a stray, doubled or reordered key as well as a change to
    // the sections the fixture wrote.
    EXPECT_EQ(readIni(), portsPrefix(m_workDir.path()) + exampleConfig(false));
    EXPECT_TRUE(takeMessages().isEmpty());
}

TEST_F(SettingsFileTest, CloseBoxWritesOnceWithUblAfterFlowControl)
{
    createDialog();
    enterExampleState();
    m_dialog->close();
    // The close box saves like Exit does, though the dialog's result is Rejected.
    EXPECT_EQ(m_dialog->result(), QDialog::Rejected);
    destroyDialog();
    EXPECT_EQ(readIni(), portsPrefix(m_workDir.path()) + exampleConfig(true));
}

TEST_F(SettingsFileTest, MissingFileGivesTheDefaults)
{
    CVelmoraDlg &dialog = createDialog();
    // These are button indices, not line values: index 8 is 115200 baud. Each index is also the
    // offset from the first radio id of its group, as the checks below use it.
    EXPECT_EQ(dialog.Values().m_nBaudIndex, 8);
    EXPECT_EQ(dialog.Values().m_nDataBitsIndex, 3);
    EXPECT_EQ(dialog.Values().m_nParityIndex, 0);
    EXPECT_EQ(dialog.Values().m_nStopBitsIndex, 0);
    EXPECT_EQ(dialog.Values().m_nFlowIndex, 0);
    EXPECT_TRUE(isChecked(IDC_RADIO_BAUD_FIRST + 8)); // 115200
    EXPECT_TRUE(isChecked(IDC_RADIO_DATABITS_FIRST + 3));
    EXPECT_TRUE(isChecked(IDC_RADIO_PARITY_FIRST));
    EXPECT_TRUE(isChecked(IDC_RADIO_STOPBITS_FIRST));
    EXPECT_TRUE(isChecked(IDC_RADIO_FLOW_FIRST));
    for (const int id : {IDC_EDIT_UBOOT, IDC_EDIT_KERNEL, IDC_EDIT_LOGO, IDC_EDIT_ROOTFS})
        EXPECT_TRUE(dialog.control<QLineEdit>(id)->text().isEmpty()) << id;
    EXPECT_EQ(dialog.control<QLineEdit>(IDC_EDIT_MAC)->text(), QStringLiteral("00:00:00:00:00:00"));
    EXPECT_EQ(dialog.control<IpAddressEdit>(IDC_IP_BOARD)->filledFields(), 4);
    EXPECT_EQ(dialog.control<IpAddressEdit>(IDC_IP_BOARD)->address(), 0u);
    EXPECT_EQ(dialog.control<QComboBox>(IDC_CBO_BOARD_TYPE)->currentIndex(), 0);
    EXPECT_EQ(dialog.control<QComboBox>(IDC_CBO_BOARD_TYPE)->itemText(0), QStringLiteral("Series A"));
    // Seven rows make 0 to 6 the valid board types; the tests for saved and out-of-range values
    // rest on this count.
    EXPECT_EQ(dialog.control<QComboBox>(IDC_CBO_BOARD_TYPE)->count(), 7);
    EXPECT_FALSE(isChecked(IDC_CHK_ENTER_UBOOT));
    // No port exists: every port radio stays disabled and COM 1 is shown.
    for (int id = IDC_RADIO_COM1; id <= IDC_RADIO_COM10; ++id)
        EXPECT_FALSE(isEnabled(id)) << id;
    // A checked radio therefore does not mean that its port can be used.
    EXPECT_TRUE(isChecked(IDC_RADIO_COM1));
}

TEST_F(SettingsFileTest, SavedValuesComeBack)
{
    // The line settings, board address, kernel path and board type differ from the defaults, so a
    // value that was not loaded can't pass by chance. Board Type=6 is the last valid row, and the
    // empty MAC is expected to come up as all zeros.
    CVelmoraDlg &dialog = createDialog("[Config]\r\nBaudrate=2\r\nData Bits=2\r\nParity=2\r\nStop Bits=2\r\n"
                                       "Flow Control=1\r\nIP=167772165\r\nKernel=/srv/tftp/uImage\r\n"
                                       "MAC=\r\nBoard Type=6\r\nServer IP=12345\r\n");
    EXPECT_TRUE(isChecked(IDC_RADIO_BAUD_FIRST + 2));
    EXPECT_TRUE(isChecked(IDC_RADIO_DATABITS_FIRST + 2));
    EXPECT_TRUE(isChecked(IDC_RADIO_PARITY_FIRST + 2));
    EXPECT_TRUE(isChecked(IDC_RADIO_STOPBITS_FIRST + 2));
    EXPECT_TRUE(isChecked(IDC_RADIO_FLOW_FIRST + 1));
    EXPECT_EQ(dialog.control<IpAddressEdit>(IDC_IP_BOARD)->address(), 0x0A000005u); // 10.0.0.5
    EXPECT_EQ(dialog.control<QLineEdit>(IDC_EDIT_KERNEL)->text(), QStringLiteral("/srv/tftp/uImage"));
    EXPECT_EQ(dialog.control<QLineEdit>(IDC_EDIT_MAC)->text(), QStringLiteral("00:00:00:00:00:00"));
    EXPECT_EQ(dialog.control<QComboBox>(IDC_CBO_BOARD_TYPE)->currentIndex(), 6);
    // A saved server address is never read back.
    EXPECT_NE(dialog.control<IpAddressEdit>(IDC_IP_SERVER)->address(), 12345u);
}

TEST_F(SettingsFileTest, BoardTypeOutsideTheListSelectsRowZeroAndSavesZero)
{
    // The two values just outside the list: 7 is one past the last row, -1 one before the first.
    for (const char *saved : {"7", "-1"}) {
        SCOPED_TRACE(saved);
        CVelmoraDlg &dialog = createDialog(QByteArray("[Config]\r\nBoard Type=") + saved + "\r\n");
        EXPECT_EQ(dialog.control<QComboBox>(IDC_CBO_BOARD_TYPE)->currentIndex(), 0);
        // No Exit is clicked: taking the dialog down is enough to have the settings written, here
        // with the corrected row.
        destroyDialog();
        EXPECT_TRUE(readIni().contains("\r\nBoard Type=0\r\n"));
    }
}

TEST_F(SettingsFileTest, HandEditedBaudrateLeavesNoButtonCheckedAndExitWarnsTwice)
{
    CVelmoraDlg &dialog = createDialog("[Config]\r\nBaudrate=12\r\n");
    // The number from the file is kept as it is, although the ten buttons cover only 0 to 9, so
    // none of them can show it.
    EXPECT_EQ(dialog.Values().m_nBaudIndex, 12);
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(isChecked(IDC_RADIO_BAUD_FIRST + i));

    // Typed before Exit to show how far the exchange between controls and values gets once the
    // baud check fails.
    dialog.control<QLineEdit>(IDC_EDIT_MAC)->setText(QStringLiteral("AA:BB:CC:00:00:01"));
    clickButton(IDC_EXIT);
    const QStringList messages = takeMessages();
    // Exit saves twice, and each save runs into the same failed check, hence two equal warnings.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0], QStringLiteral("Enter an integer between 0 and 9."));
    EXPECT_EQ(messages[1], messages[0]);
    EXPECT_TRUE(dialog.isVisible()) << "the dialog must stay open";
    // With no button checked the index read from the group is -1, and that replaces the 12 in the
    // file even though the dialog stays open.
    EXPECT_TRUE(readIni().contains("\r\nBaudrate=-1\r\n"));
    // The failed check ended the exchange: the MAC typed was not read.
    EXPECT_TRUE(readIni().contains("\r\nMAC=00:00:00:00:00:00\r\n"));

    // Choosing a baud rate ends the condition; Exit then closes.
    dialog.control<QRadioButton>(IDC_RADIO_BAUD_FIRST + 8)->setChecked(true);
    clickButton(IDC_EXIT);
    EXPECT_TRUE(takeMessages().isEmpty());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(readIni().contains("\r\nBaudrate=8\r\n"));
}

TEST_F(SettingsFileTest, UnknownLinesAndSectionsSurviveASave)
{
    const QByteArray userText = "; bench 3, do not touch\r\n"
                                "[Config]\r\n"
                                "Operator=Kim\r\n"
                                "Baudrate=5\r\n"
                                "\r\n"
                                "[Notes]\r\n"
                                "line=keep me\r\n";
    createDialog(userText);
    destroyDialog();
    const QByteArray saved = readIni();
    // The comment line, the unknown key and the known key after it must stay next to each other in
    // their old order.
    EXPECT_TRUE(saved.contains("; bench 3, do not touch\r\n[Config]\r\nOperator=Kim\r\nBaudrate=5\r\n"));
    // The keys missing from the user's text have to be added inside [Config]; appended to the end
    // of the file they would land in [Notes] and break this check.
    EXPECT_TRUE(saved.endsWith("[Notes]\r\nline=keep me\r\n"));
    EXPECT_TRUE(saved.contains("\r\nMAC=00:00:00:00:00:00\r\n"));
}

TEST_F(SettingsFileTest, ASaveThatCannotBeWrittenIsReportedOnce)
{
    CVelmoraDlg &dialog = createDialog();
    // The settings file's place is taken by a folder: no write can succeed,
    // whoever runs the test.
    ASSERT_TRUE(QFile::remove(iniPath()));
    ASSERT_TRUE(QDir().mkdir(iniPath()));
    clickButton(IDC_EXIT);
    EXPECT_FALSE(dialog.isVisible());
    destroyDialog();
    const QStringList messages = takeMessages();
    // One message for the whole Exit, although it tries to save twice.
    ASSERT_EQ(messages.size(), 1) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(messages[0].contains(iniPath())) << messages[0].toStdString();
    // The text from the second line on is the system's reason; more than three characters rules
    // out an empty or token one.
    EXPECT_GT(messages[0].section(QLatin1Char('\n'), 1).size(), 3) << "the system's reason is missing";
}

TEST_F(SettingsFileTest, ExitAfterAnotherWindowTookAddressesNeverMovesTheMacBack)
{
    struct Case
    {
        const char *what;
        QString start;
        int takenElsewhere; // addresses another window hands out meanwhile
        QString typed;      // what the user types into the field; empty: nothing
        bool setByVelmora;  // the field shows what this window put there itself
        QString saved;
    };
    // Two addresses taken from ...:10 leave the file at ...:12. An untouched field or a typed
    // ...:05 must not bring that back down, while a typed ...:40 is ahead of it and wins. An
    // address from another range is taken as typed. In the last case the takes use up ...:FE and
    // ...:FF, so the file holds the exhausted mark, which an Exit with the old address in the
    // field must not replace.
    const Case cases[] = {
        {"field untouched", "00:11:22:00:00:10", 2, "", false, "00:11:22:00:00:12"},
        {"field as Velmora left it", "00:11:22:00:00:10", 2, "", true, "00:11:22:00:00:12"},
        {"earlier address typed", "00:11:22:00:00:10", 2, "00:11:22:00:00:05", false, "00:11:22:00:00:12"},
        {"later address typed", "00:11:22:00:00:10", 2, "00:11:22:00:00:40", false, "00:11:22:00:00:40"},
        {"new range typed", "00:11:22:00:00:10", 2, "66:77:88:00:00:00", false, "66:77:88:00:00:00"},
        {"range used up elsewhere", "00:11:22:FF:FF:FE", 2, "", true, provisioning::kMacExhausted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CVelmoraDlg &dialog = createDialog("[Config]\r\nMAC=" + c.start.toUtf8() + "\r\n");
        // The field must show the start address first, or the cases that leave it alone would test
        // nothing.
        ASSERT_EQ(dialog.control<QLineEdit>(IDC_EDIT_MAC)->text(), c.start);
        if (c.setByVelmora)
            dialog.ShowMacAddress(c.start); // as this window's own New MAC leaves it
        if (!c.typed.isEmpty())
            dialog.control<QLineEdit>(IDC_EDIT_MAC)->setText(c.typed);

        // A counter of its own on the same file plays the other window; the dialog under test is
        // not told of what it takes.
        const provisioning::MacCounter otherWindow(iniPath());
        QString otherField = c.start;
        for (int i = 0; i < c.takenElsewhere; ++i) {
            const provisioning::MacTake taken = otherWindow.take(otherField, false);
            ASSERT_EQ(taken.status, provisioning::MacTake::Status::Taken) << qPrintable(taken.reason);
            // The next address is carried into the following take, as the other window's own field
            // would have it.
            otherField = taken.next;
        }

        // At this point the dialog's field and the file disagree; Exit has to settle which of the
        // two is saved.
        clickButton(IDC_EXIT);
        destroyDialog();
        EXPECT_TRUE(readIni().contains("\r\nMAC=" + c.saved.toUtf8() + "\r\n")) << readIni().toStdString();
        EXPECT_TRUE(takeMessages().isEmpty());
    }
}

// The path edits and their keys.
struct PathField
{
    int edit;
    const char *key;
};
// Each key also serves as the file name in the long-path test, so the four paths differ and a
// mix-up between edits would show.
const PathField kPathFields[] = {
    {IDC_EDIT_UBOOT, "U-Boot"},
    {IDC_EDIT_KERNEL, "Kernel"},
    {IDC_EDIT_LOGO, "FPGA"},
    {IDC_EDIT_ROOTFS, "Root File System"},
};

// Messages that say a save failed, apart from any others.
static QStringList saveFailures(const QStringList &messages)
{
    // The tests with a bad baud rate get its range warnings in the same list as the save messages;
    // picking by the start of the text keeps those out of the count.
    QStringList failures;
    for (const QString &message : messages) {
        if (message.startsWith(QStringLiteral("Can't save the settings"))
            || message.startsWith(QStringLiteral("Some settings were not saved")))
            failures << message;
    }
    return failures;
}

TEST_F(SettingsFileTest, DeepPathsComeBackWholeAfterARestart)
{
    createDialog();
    // Korean folder names take three bytes a character: far past 255 bytes.
    const QString deep = QStringLiteral("/home/기술자/제품 이미지/2024년 하반기/시험용 보드/최종판/").repeated(4);
    std::map<int, QString> paths;
    for (const PathField &field : kPathFields) {
        paths[field.edit] = deep + QString::fromLatin1(field.key) + QStringLiteral(".bin");
        // The repeated part is 78 bytes in UTF-8, so four of them make 312, yet only 152
        // characters. The length is checked in bytes because a count of characters would stay
        // below 255.
        ASSERT_GT(paths[field.edit].toUtf8().size(), 255);
        setPath(field.edit, paths[field.edit]);
    }
    clickButton(IDC_EXIT);
    // The new dialog loads its values from the file, so what it shows has been through both the
    // save and the load.
    CVelmoraDlg &next = reopenDialog();
    for (const PathField &field : kPathFields)
        EXPECT_EQ(next.control<QLineEdit>(field.edit)->text(), paths[field.edit]) << field.key;
    EXPECT_TRUE(takeMessages().isEmpty());
}

TEST_F(SettingsFileTest, APathPastedWithItsLineEndIsSavedWithoutIt)
{
    createDialog("[Config]\r\nBaudrate=5\r\n");
    setPath(IDC_EDIT_UBOOT, QStringLiteral("/srv/tftp/u-boot.bin\n"));
    setPath(IDC_EDIT_KERNEL, QStringLiteral("/srv/tftp/uImage\r\n"));
    // Changed from the 5 in the file to 2, to prove that the pasted line ends did not hold up the
    // other settings.
    m_dialog->control<QRadioButton>(IDC_RADIO_BAUD_FIRST + 2)->setChecked(true);
    clickButton(IDC_EXIT);
    CVelmoraDlg &next = reopenDialog();
    EXPECT_TRUE(takeMessages().isEmpty());
    EXPECT_EQ(next.control<QLineEdit>(IDC_EDIT_UBOOT)->text(), QStringLiteral("/srv/tftp/u-boot.bin"));
    EXPECT_EQ(next.control<QLineEdit>(IDC_EDIT_KERNEL)->text(), QStringLiteral("/srv/tftp/uImage"));
    EXPECT_TRUE(isChecked(IDC_RADIO_BAUD_FIRST + 2)) << "the rest of the save went in too";
}

TEST_F(SettingsFileTest, AValueWithALineEndInsideIsRefusedAloneAndNamedOnce)
{
    createDialog("[Config]\r\nKernel=/srv/tftp/uImage\r\nFPGA=/srv/tftp/logo.jpg\r\n");
    // Written as it stands, this value would put "reset" on a line of its own in the settings
    // file. The logo path below has a lone carriage return inside, which is refused in the same
    // way.
    setPath(IDC_EDIT_KERNEL, QStringLiteral("/srv/tftp/uImage\nreset"));
    setPath(IDC_EDIT_LOGO, QStringLiteral("/srv/\rtftp/logo.jpg"));
    setPath(IDC_EDIT_UBOOT, QStringLiteral("/srv/tftp/u-boot.bin"));
    m_dialog->control<QLineEdit>(IDC_EDIT_MAC)->setText(QStringLiteral("00:11:22:33:44:55"));
    clickButton(IDC_EXIT);
    destroyDialog();

    // Exit saves twice: one message for the two.
    const QStringList messages = takeMessages();
    ASSERT_EQ(messages.size(), 1) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(messages[0].contains(iniPath())) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("\"Kernel\""))) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(QStringLiteral("\"FPGA\""))) << messages[0].toStdString();
    // Only refused keys may be named; U-Boot was saved and must not appear.
    EXPECT_FALSE(messages[0].contains(QStringLiteral("U-Boot"))) << messages[0].toStdString();

    // The refused keys keep what they had; the others are saved.
    CVelmoraDlg &next = reopenDialog();
    EXPECT_EQ(next.control<QLineEdit>(IDC_EDIT_KERNEL)->text(), QStringLiteral("/srv/tftp/uImage"));
    EXPECT_EQ(next.control<QLineEdit>(IDC_EDIT_LOGO)->text(), QStringLiteral("/srv/tftp/logo.jpg"));
    EXPECT_EQ(next.control<QLineEdit>(IDC_EDIT_UBOOT)->text(), QStringLiteral("/srv/tftp/u-boot.bin"));
    EXPECT_EQ(next.control<QLineEdit>(IDC_EDIT_MAC)->text(), QStringLiteral("00:11:22:33:44:55"));
    // A value that is merely empty is not refused: its key is still written.
    EXPECT_TRUE(readIni().contains("\r\nUBL=\r\n"));
}

TEST_F(SettingsFileTest, EveryExitThatCannotSaveIsToldAgain)
{
    // A baud rate without a button keeps the dialog open after Exit.
    CVelmoraDlg &dialog = createDialog("[Config]\r\nBaudrate=12\r\n");
    // Puts the settings path into a known state before each step. QFile::remove() clears a file
    // and rmdir() an empty folder; whichever does not apply fails without effect, so both can be
    // called whatever the last step left there.
    const auto blockSaves = [this](bool blocked) {
        // A folder in the file's place: no write can succeed, whoever runs the test.
        QFile::remove(iniPath());
        QDir().rmdir(iniPath());
        if (blocked) {
            ASSERT_TRUE(QDir().mkdir(iniPath()));
        }
    };
    struct Step
    {
        const char *what;
        bool blocked;
        // How many save failures one Exit may report: one although it saves twice, and one again
        // at the next Exit even if the failure is the same.
        int told;
    };
    const Step steps[] = {
        {"first failure", true, 1},
        {"same failure again", true, 1},
        {"success", false, 0},
        {"failure after a success", true, 1},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        blockSaves(step.blocked);
        clickButton(IDC_EXIT);
        // The dialog must survive each Exit, because the steps test what the same window remembers
        // from one to the next.
        ASSERT_TRUE(dialog.isVisible());
        EXPECT_EQ(saveFailures(takeMessages()).size(), step.told);
        // After the successful step a regular file must be back in the place that blockSaves() had
        // emptied.
        EXPECT_EQ(QFileInfo(iniPath()).isFile(), !step.blocked);
    }

    // The Exit that closes saves twice, and is told once.
    dialog.control<QRadioButton>(IDC_RADIO_BAUD_FIRST + 8)->setChecked(true);
    clickButton(IDC_EXIT);
    EXPECT_FALSE(dialog.isVisible());
    destroyDialog();
    const QStringList failures = saveFailures(takeMessages());
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("Can't save the settings to %1:\n").arg(iniPath())))
        << failures[0].toStdString();
}

TEST_F(SettingsFileTest, TheCloseBoxAfterAFailedExitIsToldToo)
{
    CVelmoraDlg &dialog = createDialog("[Config]\r\nBaudrate=12\r\n");
    ASSERT_TRUE(QFile::remove(iniPath()));
    ASSERT_TRUE(QDir().mkdir(iniPath()));
    clickButton(IDC_EXIT);
    ASSERT_TRUE(dialog.isVisible());
    EXPECT_EQ(saveFailures(takeMessages()).size(), 1);
    // The close box saves on its own. An earlier report of the same failure must not silence this
    // one, or the user would lose the settings unaware.
    dialog.close();
    destroyDialog();
    // The first message was taken out of the list above, so this one comes from the closing.
    EXPECT_EQ(saveFailures(takeMessages()).size(), 1);
}

TEST_F(SettingsFileTest, ALinkedSettingsFileStaysALinkWhereverItPoints)
{
    struct Case
    {
        const char *what;
        bool targetExists;
    };
    for (const Case &c : {Case{"to a file", true}, Case{"to no file yet", false}}) {
        SCOPED_TRACE(c.what);
        // The dialog has loaded its settings before the file is moved or removed below, so the
        // link is first met when saving.
        createDialog("[Config]\r\nBaudrate=5\r\n");
        // Settings kept on a shared folder, reached through a link.
        const QString target = m_workDir.filePath(QStringLiteral("shared/bench-%1.ini").arg(c.targetExists));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).absolutePath()));
        if (c.targetExists) {
            ASSERT_TRUE(QFile::rename(iniPath(), target));
        } else {
            ASSERT_TRUE(QFile::remove(iniPath()));
        }
        // In the second case the link points to a file that does not exist yet, which a symbolic
        // link allows; the save has to create it there.
        ASSERT_TRUE(QFile::link(target, iniPath()));

        setPath(IDC_EDIT_KERNEL, QStringLiteral("/srv/tftp/uImage-%1").arg(c.targetExists));
        clickButton(IDC_EXIT);
        destroyDialog();
        EXPECT_TRUE(takeMessages().isEmpty());
        // A save that put a new file in place of the link would leave no link target here, and the
        // shared file would no longer be updated.
        EXPECT_EQ(QFileInfo(iniPath()).symLinkTarget(), target);
        EXPECT_TRUE(QFileInfo(target).isFile());
        // Through the link, as the next start reads it.
        EXPECT_TRUE(
            readIni().contains(QStringLiteral("\r\nKernel=/srv/tftp/uImage-%1\r\n").arg(c.targetExists).toUtf8()));
        // The file that was there is the one written, its other sections kept.
        EXPECT_EQ(readIni().startsWith("[Ports]\r\n"), c.targetExists);
        // This removes the link and not its target, so the next round's settings are not written
        // through it into this round's file.
        ASSERT_TRUE(QFile::remove(iniPath()));
    }
}
