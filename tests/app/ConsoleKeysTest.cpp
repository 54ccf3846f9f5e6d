// The console keys and the command sender, against a raw pseudo-terminal
// that records exactly what the board would receive.

#include "DialogFixture.h"

#include "console/SerialLineSender.h"
#include "resources/Resource.h"
#include "support/Pty.h"

#include <QTimer>

#include <QPlainTextEdit>

using testsupport::Pty;
using testsupport::PtyRecorder;

class ConsoleKeysTest : public DialogFixture
{
protected:
    CVelmoraDlg &connectToBoard(const QByteArray &config = QByteArray())
    {
        mapPort(1, m_board.slavePath());
        CVelmoraDlg &dialog = createDialog(config);
        EXPECT_TRUE(clickButton(IDC_BTN_CONNECT));
        EXPECT_TRUE(dialog.m_serial.isOpen());
        return dialog;
    }

    Pty m_board;
};

TEST_F(ConsoleKeysTest, EachKeySendsExactlyItsBytes)
{
    struct Case
    {
        int button;
        QByteArray bytes;
    };
    const Case cases[] = {
        {IDC_BTN_CTRL_C, QByteArray("\x03\r", 2)},
        {IDC_BTN_PRINTENV, QByteArray("printenv\r")},
        {IDC_BTN_ENTER, QByteArray("\r")},
    };
    connectToBoard();
    PtyRecorder recorder(m_board);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        recorder.clear();
        ASSERT_TRUE(clickButton(c.button));
        ASSERT_EQ(recorder.waitFor(c.bytes.size(), 10000), c.bytes);
        // Once the line is done, nothing more follows it.
        ASSERT_TRUE(waitForSequenceEnd(10000));
        EXPECT_EQ(recorder.waitFor(c.bytes.size() + 1, 50), c.bytes);
    }
    EXPECT_TRUE(takeMessages().isEmpty());
}

TEST_F(ConsoleKeysTest, TheBoardsOutputAppearsReadableInThePane)
{
    connectToBoard();
    ASSERT_TRUE(m_board.write("U-Boot 2020.10\r\n\r\n=> printenv\r\nbaudrate=115200\n\r"
                              "Erasing at 0x100000 --  10% complete.\rErasing at 0x5e0000 -- 100% complete.\r\n"
                              "\x1b[1;32mOK\x1b[0m\r\n=> "));
    ASSERT_TRUE(waitForPane(QStringLiteral("OK\n=> "), 10000)) << paneText().toStdString();
    EXPECT_EQ(paneText(),
              QStringLiteral("U-Boot 2020.10\n\n=> printenv\nbaudrate=115200\n"
                             "Erasing at 0x5e0000 -- 100% complete.\nOK\n=> "));
    EXPECT_TRUE(m_dialog->item<QPlainTextEdit>(IDC_CONSOLE)->isReadOnly());
}

TEST_F(ConsoleKeysTest, WithThePortClosedEachKeyIsToldAndSendsNothing)
{
    mapPort(3, m_board.slavePath());
    CVelmoraDlg &dialog = createDialog();
    PtyRecorder recorder(m_board);
    dialog.m_nPortIndex = 6; // the message names the index, not the radio shown
    for (const int button : {IDC_BTN_CTRL_C, IDC_BTN_PRINTENV, IDC_BTN_ENTER}) {
        ASSERT_TRUE(clickButton(button));
        EXPECT_EQ(takeMessages(), QStringList{QStringLiteral("COM7 : Can't open this port!")}) << button;
        EXPECT_EQ(dialog.m_nPortNumber, 7);
    }
    pump(100);
    EXPECT_TRUE(recorder.bytes().isEmpty());
}

TEST_F(ConsoleKeysTest, ClearScreenEmptiesThePaneAndLaterOutputStillArrives)
{
    connectToBoard();
    m_board.write("first\r\n");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return paneText().endsWith(u'\n'); }, 10000));
    ASSERT_EQ(paneText(), QStringLiteral("first\n"));
    ASSERT_TRUE(clickButton(IDC_BTN_CLEAR_SCREEN));
    EXPECT_TRUE(paneText().isEmpty());
    m_board.write("second\r\n");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return paneText().endsWith(u'\n'); }, 10000));
    EXPECT_EQ(paneText(), QStringLiteral("second\n"));
}

TEST_F(ConsoleKeysTest, ALineThatCannotBeWrittenIsToldOnceAndStopsTheSender)
{
    // Without reconnecting, a port that fails is a Disconnect and a message.
    CVelmoraDlg &dialog = connectToBoard("[Ports]\r\nReconnect=0\r\n");
    m_board.closeMaster(); // the adapter is pulled while a line goes out
    ASSERT_TRUE(clickButton(IDC_BTN_PRINTENV));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !m_messages.isEmpty(); }, 10000));
    // The kit's own report of the loss arrives as well, and closes the port.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !dialog.m_serial.isOpen(); }, 10000));
    pump(50);
    const QStringList messages = takeMessages();
    ASSERT_EQ(messages.size(), 1) << messages.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("COM1 : Can't write to this port!"))
                || messages[0].startsWith(QStringLiteral("COM1: ")))
        << messages[0].toStdString();
    EXPECT_FALSE(dialog.m_serial.isOpen());
    EXPECT_TRUE(isEnabled(IDC_BTN_CONNECT));
    EXPECT_FALSE(isEnabled(IDC_BTN_DISCONNECT));
}

TEST_F(ConsoleKeysTest, FlowControlThatNeverLetsGoIsBoundedAndReported)
{
    CVelmoraDlg &dialog = connectToBoard();
    // Nobody reads the board's side: once the terminal's buffer is full the
    // line can't leave. The window goes on meanwhile.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(dialog.SendConsoleLine(QByteArray(1 << 20, 'a')), 1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !m_messages.isEmpty(); },
                                       console::SerialLineSender::kLineTimeLimitMs + 10000));
    // Bounded by the line's time limit; the slack only allows for a busy machine.
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::milliseconds(console::SerialLineSender::kLineTimeLimitMs + 5000));
    EXPECT_GT(ticks, 10) << "the event loop kept running while the line was held";
    const QStringList messages = takeMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("COM1 : Can't write to this port!")));
    EXPECT_TRUE(dialog.m_serial.isOpen()) << "a held line is not a lost port";

    // What was left of the line is dropped; the next line starts with a
    // Ctrl-C so the board forgets the part it got.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return isEnabled(IDC_BTN_PRINTENV); }, 10000));
    m_board.readAll(200);
    ASSERT_TRUE(clickButton(IDC_BTN_PRINTENV));
    const QByteArray next = m_board.read(10, 10000);
    EXPECT_EQ(next, QByteArray("\x03printenv\r"));
}
