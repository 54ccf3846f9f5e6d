// A connected adapter that is pulled and plugged in again. The port maps to
// a link, as /dev/serial/by-id has them, to a pseudo-terminal: pulling
// removes the link and closes the terminal, plugging in makes a new
// terminal and links it.

#include "DialogFixture.h"

#include "console/PortMap.h"
#include "console/PortReturnWatcher.h"
#include "resources/Resource.h"
#include "support/Pty.h"

#include <QFile>

#include <termios.h>

using testsupport::Pty;
using testsupport::PtyRecorder;

// Drives the main dialog through the loss and return of a connected serial port, with a
// pseudo-terminal behind a symbolic link standing in for the adapter. connectToBoard() brings up
// device, mapping, dialog and connection; pull() and plugIn() then change m_link and m_board
// together, and a plugIn() after the first needs a pull() before it. The dialog notices these
// changes by itself, so tests wait for its state to change before they check pane text, controls
// and collected messages. The last test leaves the dialog out and checks how the reconnect setting
// is read from a file.
class ReconnectTest : public DialogFixture
{
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        // This sets the path alone. No link exists until plugIn() makes one, so each test decides
        // when the device is present.
        m_link = m_workDir.filePath(QStringLiteral("usb-Board_Console_A1B2-if00-port0"));
    }

    // The device and its mapping have to be in place before the dialog is created and Connect is
    // clicked. The checks are EXPECTs because gtest's ASSERTs return without a value, which a
    // function returning a reference can't do; a failed connection therefore shows up again in the
    // caller's later steps.
    CVelmoraDlg &connectToBoard(const QByteArray &config = QByteArray())
    {
        plugIn();
        mapPort(1, m_link);
        CVelmoraDlg &dialog = createDialog(config);
        EXPECT_TRUE(clickButton(IDC_BTN_CONNECT));
        EXPECT_TRUE(dialog.IsConnected());
        return dialog;
    }

    // A new device behind the link; `holder` (another program) opens it
    // before Velmora has had a look.
    void plugIn(platform::SerialPort *holder = nullptr)
    {
        m_board = std::make_unique<Pty>();
        ASSERT_TRUE(m_board->isValid());
        // The link is made after the terminal exists, so whoever sees the link finds a device
        // behind it. QFile::link does not overwrite: a link left over from a missing pull() fails
        // here.
        ASSERT_TRUE(QFile::link(m_board->slavePath(), m_link));
        // By the same name: root is kept out by the port's lock file only.
        if (holder) {
            ASSERT_TRUE(holder->open(m_link).ok());
        }
    }

    void pull()
    {
        // The link goes first, so that by the time the closing terminal is noticed the port's path
        // is already gone, as with a real adapter.
        ASSERT_TRUE(QFile::remove(m_link));
        m_board.reset();
    }

    bool waitUntilWaiting()
    {
        return testsupport::WaitUntil([&] { return m_dialog->IsWaitingForPort(); }, 5000);
    }
    bool waitUntilOpen()
    {
        return testsupport::WaitUntil([&] { return m_dialog->IsConnected(); }, 5000);
    }

    // Lets a watch have two looks at the device that is back.
    bool waitForTwoLooks()
    {
        // A second watcher on the same path serves as the clock, so the wait follows the watcher's
        // own pace instead of a guessed delay. One look could come before the dialog's watch had
        // its turn; the second leaves it time to act.
        console::PortReturnWatcher clock;
        int looks = 0;
        QObject::connect(&clock, &console::PortReturnWatcher::present, [&] { ++looks; });
        clock.watch(m_link);
        return testsupport::WaitUntil([&] { return looks >= 2; }, 5000);
    }

    // To be called after pull(), with the dialog expected to have given up the port. It plugs a
    // new device in, gives a leftover watch time to react, and then checks that the port was not
    // opened.
    void expectDisconnectedAndStayingSo()
    {
        EXPECT_FALSE(m_dialog->IsWaitingForPort());
        EXPECT_TRUE(isEnabled(IDC_BTN_CONNECT));
        EXPECT_FALSE(isEnabled(IDC_BTN_DISCONNECT));
        // The loop relies on the radio ids being consecutive from baud rate to flow control. The
        // port radios are left out, since those of absent ports can be disabled without any
        // connection.
        for (int id = IDC_RADIO_BAUD_FIRST; id <= IDC_RADIO_FLOW_LAST; ++id)
            EXPECT_TRUE(isEnabled(id)) << id;
        // A failed ASSERT inside plugIn() would end plugIn() alone; this wrapper ends the helper
        // too.
        ASSERT_NO_FATAL_FAILURE(plugIn());
        ASSERT_TRUE(waitForTwoLooks());
        EXPECT_FALSE(m_dialog->IsConnected());
        EXPECT_TRUE(platform::SerialPort::checkAvailable(m_link).ok()) << "nobody holds the device";
        EXPECT_FALSE(paneText().contains(QStringLiteral(" is back: ")));
    }

    // Both lines stop before the part that varies, the reason or the new state, so tests can count
    // them as prefixes.
    QString lostLine() const { return QStringLiteral("[Velmora] COM1 (%1) was lost: ").arg(m_link); }
    QString backLine() const { return QStringLiteral("[Velmora] COM1 (%1) is back: ").arg(m_link); }

    QString m_link;
    std::unique_ptr<Pty> m_board;
};

TEST_F(ReconnectTest, APulledAdapterIsToldInThePaneAndOpenedAgainWithTheSameLineSettings)
{
    // 9600 baud, 2 stop bits, RTS/CTS: none of it what a new terminal has.
    CVelmoraDlg &dialog = connectToBoard("[Config]\r\nBaudrate=2\r\nStop Bits=2\r\nFlow Control=1\r\n");
    ASSERT_TRUE(m_board->write("before\r\n"));
    ASSERT_TRUE(waitForPane(QStringLiteral("before"), 3000));

    ASSERT_NO_FATAL_FAILURE(pull());
    ASSERT_TRUE(waitUntilWaiting());
    // An exact count also catches a loss that is reported twice.
    EXPECT_EQ(paneText().count(lostLine()), 1) << paneText().toStdString();
    EXPECT_FALSE(dialog.IsConnected());
    // Waiting keeps the controls of a connection: the line settings stay
    // fixed, Disconnect stops the waiting.
    EXPECT_FALSE(isEnabled(IDC_BTN_CONNECT));
    EXPECT_TRUE(isEnabled(IDC_BTN_DISCONNECT));
    for (int id = IDC_RADIO_COM1; id <= IDC_RADIO_FLOW_LAST; ++id)
        EXPECT_FALSE(isEnabled(id)) << id;

    ASSERT_NO_FATAL_FAILURE(plugIn());
    termios fresh{};
    ASSERT_EQ(tcgetattr(m_board->masterFd(), &fresh), 0);
    // The new terminal must not already run at 9600 baud, or the speed check after the
    // reconnection would pass without Velmora having set anything. It is read before the wait
    // below gives the dialog a chance to open the port.
    ASSERT_NE(cfgetospeed(&fresh), speed_t(B9600));
    ASSERT_TRUE(waitUntilOpen());
    EXPECT_FALSE(dialog.IsWaitingForPort());
    EXPECT_TRUE(paneText().contains(backLine() + QStringLiteral("connected again at 9600 baud")))
        << paneText().toStdString();

    termios tio{};
    ASSERT_EQ(tcgetattr(m_board->masterFd(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B9600));
    // Data bits and parity are not in the settings given above, so these two are the defaults: 8
    // bits, no parity.
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(tio.c_cflag & PARENB);
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    EXPECT_TRUE(tio.c_cflag & CRTSCTS);

    // The board is heard again, and hears us.
    ASSERT_TRUE(m_board->write("after\r\n"));
    EXPECT_TRUE(waitForPane(QStringLiteral("after"), 3000)) << paneText().toStdString();
    PtyRecorder recorder(*m_board);
    ASSERT_TRUE(clickButton(IDC_BTN_PRINTENV));
    // Nine bytes: the eight letters of printenv and the carriage return.
    EXPECT_EQ(recorder.waitFor(9, 3000), QByteArray("printenv\r"));

    EXPECT_FALSE(isEnabled(IDC_BTN_CONNECT));
    EXPECT_TRUE(isEnabled(IDC_BTN_DISCONNECT));
    EXPECT_TRUE(takeMessages().isEmpty());
}

TEST_F(ReconnectTest, ADeviceBackButHeldByAnotherProgramIsTriedUntilItOpens)
{
    CVelmoraDlg &dialog = connectToBoard();
    ASSERT_NO_FATAL_FAILURE(pull());
    ASSERT_TRUE(waitUntilWaiting());

    platform::SerialPort other;
    ASSERT_NO_FATAL_FAILURE(plugIn(&other));
    const QString notYet = QStringLiteral("[Velmora] COM1 (%1) is there but does not open yet (").arg(m_link);
    ASSERT_TRUE(waitForPane(notYet, 5000)) << paneText().toStdString();
    // The device stays held over two more looks, so a notice printed at each try would be counted
    // more than once below.
    ASSERT_TRUE(waitForTwoLooks());
    EXPECT_FALSE(dialog.IsConnected());
    EXPECT_TRUE(dialog.IsWaitingForPort());
    EXPECT_EQ(paneText().count(notYet), 1) << "told once, tried at every look";

    ASSERT_TRUE(other.close().ok());
    ASSERT_TRUE(waitUntilOpen());
    EXPECT_EQ(paneText().count(backLine()), 1);
    EXPECT_TRUE(takeMessages().isEmpty());
}

TEST_F(ReconnectTest, DisconnectWhileWaitingEndsTheWatch)
{
    connectToBoard();
    ASSERT_NO_FATAL_FAILURE(pull());
    ASSERT_TRUE(waitUntilWaiting());
    ASSERT_TRUE(clickButton(IDC_BTN_DISCONNECT));
    expectDisconnectedAndStayingSo();
    EXPECT_TRUE(takeMessages().isEmpty());
}

TEST_F(ReconnectTest, ExitWhileWaitingEndsTheWatchAndHoldsNothing)
{
    CVelmoraDlg &dialog = connectToBoard();
    ASSERT_NO_FATAL_FAILURE(pull());
    ASSERT_TRUE(waitUntilWaiting());
    ASSERT_TRUE(clickButton(IDC_EXIT));
    EXPECT_TRUE(takeQuestions().isEmpty()) << "waiting is no transfer to stop";
    // Exit ended the dialog: the window is going, and so is the watch.
    EXPECT_FALSE(dialog.IsWaitingForPort());
    // The dialog object still exists after Exit, so a watch that survived would have a device to
    // open here, before destroyDialog() takes the object away.
    ASSERT_NO_FATAL_FAILURE(plugIn());
    ASSERT_TRUE(waitForTwoLooks());
    EXPECT_FALSE(dialog.IsConnected());
    destroyDialog();
    EXPECT_TRUE(platform::SerialPort::checkAvailable(m_link).ok());
    EXPECT_TRUE(takeMessages().isEmpty());
}

TEST_F(ReconnectTest, WithReconnectOffTheLossIsToldOnceByMessageAndNothingReopens)
{
    connectToBoard("[Ports]\r\nReconnect=0\r\n");
    ASSERT_NO_FATAL_FAILURE(pull());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !m_messages.isEmpty(); }, 5000));
    // The device comes back before the messages are counted, so a second message caused by its
    // return would also fail the count.
    expectDisconnectedAndStayingSo();
    const QStringList messages = takeMessages();
    ASSERT_EQ(messages.size(), 1) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("COM1: The port was lost"))) << messages[0].toStdString();
    EXPECT_FALSE(paneText().contains(lostLine()));
}

TEST_F(ReconnectTest, ASequenceCutOffByTheLossEndsAndIsNotTakenUpAgain)
{
    CVelmoraDlg &dialog = connectToBoard();
    // With this box checked the reset does not end with its line: the sequence goes on waiting for
    // the board, which lets the loss hit it midway.
    dialog.control<QCheckBox>(IDC_CHK_ENTER_UBOOT)->setChecked(true);
    {
        // The recorder refers to *m_board, so its scope ends before pull() destroys that terminal.
        PtyRecorder recorder(*m_board);
        ASSERT_TRUE(clickButton(IDC_BTN_RESET));
        ASSERT_EQ(recorder.waitFor(6, 3000), QByteArray("reset\r"));
    }
    ASSERT_TRUE(dialog.IsSequenceRunning()); // waiting for the board's countdown

    ASSERT_NO_FATAL_FAILURE(pull());
    ASSERT_TRUE(waitForSequenceEnd(5000));
    EXPECT_TRUE(paneText().contains(QStringLiteral("Reset: the port was lost"))) << paneText().toStdString();
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            // The file is opened anew at each poll, because the record may not exist yet or may
            // still lack the reset's entry.
            QFile record(recordPath());
            return record.open(QIODevice::ReadOnly) && record.readAll().contains(",reset,");
        },
        5000));
    QFile record(recordPath());
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_TRUE(record.readAll().contains(",failed,the port was lost"));

    ASSERT_NO_FATAL_FAILURE(plugIn());
    ASSERT_TRUE(waitUntilOpen());
    // Nothing of the reset is left to run: the next button works at once,
    // and only its line reaches the new board.
    PtyRecorder recorder(*m_board);
    ASSERT_FALSE(dialog.IsSequenceRunning());
    ASSERT_TRUE(clickButton(IDC_BTN_PRINTENV));
    EXPECT_EQ(recorder.waitFor(9, 3000), QByteArray("printenv\r"));
    EXPECT_TRUE(takeMessages().isEmpty());
}

TEST_F(ReconnectTest, ALineThatCannotBeWrittenToAPulledAdapterIsALossLikeAnyOther)
{
    CVelmoraDlg &dialog = connectToBoard();
    ASSERT_TRUE(QFile::remove(m_link));
    // Closing the master end while keeping the Pty object makes the write itself run into the
    // loss, instead of the dialog noticing it beforehand as after pull().
    m_board->closeMaster(); // pulled while a line goes out
    ASSERT_TRUE(clickButton(IDC_BTN_PRINTENV));
    // Both the failed write and the kit's own report have been dealt with.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return dialog.IsWaitingForPort() && !dialog.IsSequenceRunning(); }, 5000));
    EXPECT_TRUE(takeMessages().isEmpty());
    // The failed write and the port's own loss report must end up as one line in the pane.
    EXPECT_EQ(paneText().count(lostLine()), 1) << paneText().toStdString();

    m_board.reset();
    ASSERT_NO_FATAL_FAILURE(plugIn());
    ASSERT_TRUE(waitUntilOpen());
    EXPECT_TRUE(takeMessages().isEmpty());
}

TEST(ReconnectSetting, IsOnUnlessThePortsSectionSaysZero)
{
    struct Case
    {
        const char *ini;
        bool reconnects;
    };
    // The fifth case shows that letter case, spaces around the equals sign and bare line feeds
    // make no difference to the result.
    const Case cases[] = {
        {"", true},
        {"[Ports]\r\nCOM1=/dev/ttyUSB0\r\n", true},
        {"[Ports]\r\nReconnect=1\r\n", true},
        {"[Ports]\r\nReconnect=0\r\n", false},
        {"[ports]\nreconnect = 0\n", false},
        {"[Config]\r\nReconnect=0\r\n", true}, // another section's key
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Velmora.ini"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        QFile file(path);
        // Truncating keeps a longer earlier case from leaving its tail behind the new text.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.ini);
        file.close();
        EXPECT_EQ(console::ReconnectsLostPort(path), c.reconnects);
    }
    // A missing file counts as no setting, so reconnecting stays on.
    EXPECT_TRUE(console::ReconnectsLostPort(dir.filePath(QStringLiteral("missing.ini"))));
}
