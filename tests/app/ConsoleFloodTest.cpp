// A board that floods the line (a runaway loop, a wrong baud rate) must not
// take the window: it keeps answering, Ctrl-C goes out at once, and every
// byte still reaches the pane, in order.

#include "DialogFixture.h"

#include "resources/Resource.h"
#include "support/Pty.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTimer>

#include <chrono>
#include <thread>

using testsupport::Pty;
using testsupport::PtyRecorder;

class ConsoleFloodTest : public DialogFixture
{
protected:
    Pty m_board;
};

TEST_F(ConsoleFloodTest, TheWindowAnswersWhileTheBoardFloodsTheLineAndNothingIsLost)
{
    mapPort(1, m_board.slavePath());
    CVelmoraDlg &dialog = createDialog();
    ASSERT_TRUE(clickButton(IDC_BTN_CONNECT));
    ASSERT_TRUE(dialog.m_serial.isOpen());
    const QTextDocument &document = *dialog.item<QPlainTextEdit>(IDC_CONSOLE)->document();

    // As much as the pane holds without dropping its oldest lines.
    QByteArray flood;
    QString shown;
    for (int i = 0; flood.size() < 1'500'000; ++i) {
        const QByteArray line = "NAND write: device 0 offset 0x" + QByteArray::number(qint64(i) * 0x20000, 16)
            + ", size 0x20000 #" + QByteArray::number(i);
        flood += line + "\r\n";
        shown += QString::fromLatin1(line) + u'\n';
    }

    // The user presses Ctrl-C as soon as the flood shows; the click is
    // handled by the window's event loop like every other.
    PtyRecorder recorder(m_board);
    int shownWhenClicked = -1;
    int ticks = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        const int length = document.characterCount() - 1;
        if (length == 0 || length >= shown.size())
            return;
        ++ticks;
        if (shownWhenClicked < 0) {
            shownWhenClicked = length;
            clickButton(IDC_BTN_CTRL_C);
        }
    });
    user.start(10);

    std::thread board([&] {
        testsupport::WriteAll(m_board.masterFd(), flood,
                              [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    });
    const bool complete = testsupport::WaitUntil([&] { return document.characterCount() - 1 >= shown.size(); }, 120000);
    board.join();
    user.stop();
    ASSERT_TRUE(complete) << document.characterCount() - 1 << " of " << shown.size() << " characters";

    EXPECT_EQ(paneText(), shown);
    ASSERT_GE(shownWhenClicked, 0) << "the window never got to the click while the flood came in";
    EXPECT_LT(shownWhenClicked, shown.size());
    EXPECT_GE(ticks, 3) << "the window's timers hardly ran while the flood came in";
    EXPECT_EQ(recorder.waitFor(2, 5000), QByteArray("\x03\r", 2));
    EXPECT_TRUE(waitForSequenceEnd(5000));
    EXPECT_TRUE(takeMessages().isEmpty());
}
