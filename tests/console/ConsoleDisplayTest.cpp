/*
 * Checks what a ConsoleDisplay makes of serial bytes, judged by the text, caret and flags of the
 * QPlainTextEdit it writes into. Bytes reach it straight through ShowChunk, or through
 * OnSerialEvent, which pulls them out of a FakePort in reads of at most 100 bytes until one comes
 * back short. State has to survive between chunks, such as a pending CR, half a character or half
 * an escape sequence, so many tests cut the input in awkward places. Lines from ShowLocalLine are
 * mixed in to show that they do not disturb the board's text. Each test builds a widget, so a
 * QApplication must exist before they run.
 */
#include "console/ConsoleDisplay.h"
#include "platform/Serial.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>
#include <random>
#include <string>
#include <vector>

using console::ConsoleDisplay;
using namespace std::string_literals;

// The event argument of OnSerialEvent is a bit mask; tests OR these together to report several
// things in one call.
constexpr quint32 kDataReceived = platform::CSerial::EEventRecv;
constexpr quint32 kBreak = platform::CSerial::EEventBreak;
constexpr quint32 kLineError = platform::CSerial::EEventError;

namespace {

// Stands in for the serial port: hands out what has "arrived", at most what
// the caller asks for, and remembers what every read returned.
class FakePort
{
public:
    // With nothing given, the first read returns 0, as for an event whose data was already taken.
    explicit FakePort(QByteArray arrived = {}) : m_arrived(std::move(arrived)) {}

    // Appends, so bytes not yet read still come out before the new ones.
    void arrive(const QByteArray &bytes) { m_arrived += bytes; }

    // The returned function holds a pointer to this port, so the port must outlive it. Functions
    // from several calls share one queue and one log.
    ConsoleDisplay::ReadFunction reader()
    {
        return [this](char *buffer, qint64 maxLength) {
            // Never waits for more: with 250 bytes queued and a limit of 100, successive calls
            // give 100, 100, 50 and then 0.
            const qint64 count = std::min<qint64>(maxLength, m_arrived.size());
            std::copy_n(m_arrived.constData(), count, buffer);
            m_arrived.remove(0, count);
            // Empty reads are logged too, so the log shows how often the display asked and not
            // just what it got.
            m_reads.push_back(count);
            return count;
        };
    }

    const std::vector<qint64> &reads() const { return m_reads; }
    qsizetype waiting() const { return m_arrived.size(); }

private:
    QByteArray m_arrived;
    std::vector<qint64> m_reads;
};

// Non-ASCII text is spelled as escaped UTF-8 bytes in these tests and decoded here.
QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

// Copies by length, because the session text holds NUL bytes and a plain C string conversion would
// stop at the first one.
QByteArray bytes(const std::string &text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

// One pane with one display on it, new for each test. Tests feed it with show(), act as the user
// with placeCaret(), and read the result back with text().
class ConsoleDisplayTest : public ::testing::Test
{
protected:
    // Exactly one ShowChunk call per string, with its length passed on so that a NUL inside counts
    // as data.
    void show(const std::string &chunk) { display.ShowChunk(chunk.data(), qsizetype(chunk.size())); }
    QString text() const { return pane.toPlainText(); }
    // A negative anchor means no selection: both ends land on position. placeCaret(10, 2) selects
    // eight characters with the caret at 10, and an anchor above the position makes a selection
    // dragged backwards.
    void placeCaret(int position, int anchor = -1)
    {
        QTextCursor cursor(pane.document());
        cursor.setPosition(anchor < 0 ? position : anchor);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        // The cursor above is a copy; the pane's own caret moves only here.
        pane.setTextCursor(cursor);
    }

    // Declared before the display, which takes its address, so it is built first and destroyed
    // last.
    QPlainTextEdit pane;
    ConsoleDisplay display{&pane};
};

// ---- What the screen shows for what the board sent -------------------------

struct ScreenCase
{
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char *name;
    // One ShowChunk call each; where the text is cut is often the point of the case.
    std::vector<std::string> chunks;
    QString expected;
};

// Found by GoogleTest through the argument's namespace, so that a failure prints the case's name
// instead of the raw bytes of the struct.
void PrintTo(const ScreenCase &c, std::ostream *os)
{
    *os << c.name;
}

class ConsoleScreen : public ConsoleDisplayTest, public ::testing::WithParamInterface<ScreenCase>
{
};

TEST_P(ConsoleScreen, ShowsWhatATerminalShows)
{
    for (const std::string &chunk : GetParam().chunks)
        show(chunk);
    // Compared as UTF-8 strings so that a failure prints readable text.
    EXPECT_EQ(text().toStdString(), GetParam().expected.toStdString());
}

// CR and backspace only move the caret, and text after them overwrites. In the countdown, three
// backspaces step back over " 3 " and " 2 " takes its place; "\b \b" erases because the blank
// overwrites the letter before the caret steps back again. The s suffix keeps the NUL inside its
// literal, and "\x1b" is closed before "cb" so that the c is not read as another hex digit. The
// last two cases need a character of two UTF-16 units to be overwritten or stepped over as one.
INSTANTIATE_TEST_SUITE_P(
    Board, ConsoleScreen,
    ::testing::Values(
        ScreenCase{"CrLfSplit", {"one\r", "\ntwo\r", "\n"}, "one\ntwo\n"},
        ScreenCase{"LfCrSplit", {"one\n", "\rtwo\n", "\r"}, "one\ntwo\n"},
        ScreenCase{"LoneLfSplit", {"one", "\n", "two\n"}, "one\ntwo\n"},
        ScreenCase{"BlankLine", {"a\r\n\r", "\nb"}, "a\n\nb"},
        ScreenCase{"CrCrLf", {"abc\r", "\r", "\n"}, "abc\n"},
        ScreenCase{"ProgressUpdatesInPlace",
                   {"Erasing at 0x0 -- 10% complete.",
                    "\rErasing at 0x20000 -- 55% complete.",
                    "\rErasing at 0x40000 -- 100% complete.\r",
                    "\nOK\r\n"},
                   "Erasing at 0x40000 -- 100% complete.\nOK\n"},
        ScreenCase{"ShorterTextOverwritesItsLength", {"abcdef\rXY"}, "XYcdef"},
        ScreenCase{"LongerTextExtendsTheLine", {"abc\rWXYZ"}, "WXYZ"},
        ScreenCase{"NewLineKeepsTheOverwrittenLine", {"abcdef\rXY\r\nnext"}, "XYcdef\nnext"},
        ScreenCase{"AutobootCountdown",
                   {"Hit any key to stop autoboot:  3 ", "\b\b\b 2 ", "\b\b\b 1 ", "\b\b\b 0 ",
                    "\r\n=> "},
                   "Hit any key to stop autoboot:  0 \n=> "},
        ScreenCase{"LineEditorErases", {"=> ab", "\b \b", "c"}, "=> ac"},
        ScreenCase{"BackspaceStopsAtLineStart", {"ab\n\b\bc"}, "ab\nc"},
        ScreenCase{"NulInsideAChunk", {"U-Boot\0 2023.04\r\n"s}, "U-Boot 2023.04\n"},
        ScreenCase{"OtherControlsDropped", {"a\x01\x07\x7f\x1b" "cb\xc2\x9b"}, "ab"},
        ScreenCase{"ColoursSplit", {"\033[3", "2mOK\033", "[0m\r\n"}, "OK\n"},
        ScreenCase{"KoreanSplit", {"\xed", "\x95\x9c\xea\xb8", "\x80"}, u8("\xed\x95\x9c\xea\xb8\x80")},
        ScreenCase{"InvalidUtf8", {"a\xff", "b\xed\x95", "\r\n"},
                   "a" + QString(QChar(0xFFFD)) + "b" + QString(QChar(0xFFFD)) + "\n"},
        ScreenCase{"OverwriteTakesWholeSurrogatePair", {"\xf0\x9f\x98\x80" "b\rX"}, "Xb"},
        ScreenCase{"BackspaceOverSurrogatePair", {"a\xf0\x9f\x98\x80", "\bZ"}, "aZ"}),
    [](const auto &info) { return std::string(info.param.name); });

// However the reads cut the stream, the screen ends up the same.
TEST(ConsoleDisplayChunking, ScreenDoesNotDependOnHowTheStreamIsCut)
{
    std::string session;
    // Each round mixes colour codes, progress redrawn in place, both orders of CR and LF, Korean
    // text, a countdown, an erased letter and a title sequence, so that cuts fall inside all of
    // these.
    for (int i = 0; i < 40; ++i) {
        session += "\033[1;32m=>\033[0m nand write 0x82000000 0x" + std::to_string(i * 4096) + " 0x20000\r\n";
        for (int percent = 0; percent <= 100; percent += 25)
            session += "\rWriting at 0x" + std::to_string(i) + " -- " + std::to_string(percent) + "% complete.";
        // The s suffix matters: without it the append would stop at the NUL and lose the line end
        // after it.
        session += "\n\r \xeb\xb3\xb4\xeb\x93\x9c " + std::to_string(i) + " OK\x07\0\r\n"s;
        session += "Hit any key to stop autoboot:  2 \b\b\b 1 \b\b\b 0 \r\n";
        session += "=> ab\b \bc\033]0;title\033\\\r\n";
    }

    QPlainTextEdit whole;
    // The reference: the whole session in a single chunk.
    ConsoleDisplay(&whole).ShowChunk(session.data(), qsizetype(session.size()));

    QPlainTextEdit byByte;
    {
        ConsoleDisplay display(&byByte);
        // The harshest cut: each CR LF pair, escape sequence and multi-byte character is split.
        for (const char c : session)
            display.ShowChunk(&c, 1);
    }

    QPlainTextEdit drained;
    {
        ConsoleDisplay display(&drained);
        FakePort port;
        // The fixed seed repeats the same cuts from run to run, so a failure can be reproduced.
        std::mt19937 random(7);
        // Larger than one read on purpose: 350 waiting bytes are drained as 100, 100, 100 and 50,
        // which adds cuts inside an event to those between events.
        std::uniform_int_distribution<size_t> arrival(1, 350);
        for (size_t at = 0; at < session.size();) {
            const size_t count = std::min(arrival(random), session.size() - at);
            port.arrive(bytes(session.substr(at, count)));
            at += count;
            display.OnSerialEvent(kDataReceived, port.reader());
        }
        EXPECT_EQ(port.waiting(), 0);
    }

    // Guards the comparisons below: three equal but empty or shortened panes would pass them. The
    // last round must be there, and its 75% must have been overwritten by 100%.
    EXPECT_TRUE(whole.toPlainText().contains(u8("\xeb\xb3\xb4\xeb\x93\x9c 39 OK")));
    EXPECT_FALSE(whole.toPlainText().contains(u"Writing at 0x39 -- 75%"));
    EXPECT_EQ(byByte.toPlainText().toStdString(), whole.toPlainText().toStdString());
    EXPECT_EQ(drained.toPlainText().toStdString(), whole.toPlainText().toStdString());
}

// ---- Draining the port ------------------------------------------------------

TEST_F(ConsoleDisplayTest, DrainsInFullReadsUntilAShortOne)
{
    // The result is the number of reads made. The 50 is below the 100 asked for, so the port
    // counts as empty and no fourth read follows.
    const QByteArray waiting(250, 'a');
    FakePort port(waiting);
    EXPECT_EQ(display.OnSerialEvent(kDataReceived, port.reader()), 3);
    EXPECT_EQ(port.reads(), (std::vector<qint64>{100, 100, 50}));
    EXPECT_EQ(text(), QString::fromLatin1(waiting));
}

TEST_F(ConsoleDisplayTest, ExactlyOneFullReadIsFollowedByAnEmptyOne)
{
    // A full read cannot tell whether more is waiting, so a second one is needed to find out, and
    // its 0 ends the drain.
    FakePort port(QByteArray(100, 'b'));
    EXPECT_EQ(display.OnSerialEvent(kDataReceived, port.reader()), 2);
    EXPECT_EQ(port.reads(), (std::vector<qint64>{100, 0}));
    EXPECT_EQ(text(), QString(100, u'b'));
}

TEST_F(ConsoleDisplayTest, MessageForDataAlreadyReadChangesNothing)
{
    show("U-Boot 2023.04\r\n=> ");
    placeCaret(10, 2); // the user is selecting something
    // Goes up with each change to the document, so it also catches an edit that leaves the same
    // text behind.
    const int revision = pane.document()->revision();

    FakePort port;
    EXPECT_EQ(display.OnSerialEvent(kDataReceived, port.reader()), 1);

    EXPECT_EQ(port.reads(), (std::vector<qint64>{0}));
    EXPECT_EQ(pane.document()->revision(), revision);
    EXPECT_EQ(text(), u"U-Boot 2023.04\n=> ");
    EXPECT_EQ(pane.textCursor().anchor(), 2);
    EXPECT_EQ(pane.textCursor().position(), 10);
}

TEST_F(ConsoleDisplayTest, BreakAndLineErrorOnlyMakeThePaneReadOnly)
{
    // None of these masks has the data bit, so the port must stay unread and the result is 0
    // reads, whatever other bits are set.
    for (const quint32 event : {kBreak, kLineError, kBreak | kLineError | (0x0008u << 16)}) {
        SCOPED_TRACE(event);
        // The pane is shared by the three passes; without this, the later ones would find it
        // read-only already.
        pane.setReadOnly(false);
        FakePort port("pending");
        EXPECT_EQ(display.OnSerialEvent(event, port.reader()), 0);
        EXPECT_TRUE(pane.isReadOnly());
        EXPECT_TRUE(port.reads().empty());
        EXPECT_TRUE(text().isEmpty());
    }
}

TEST_F(ConsoleDisplayTest, DataEventMakesThePaneReadOnlyAndReadsDespiteErrorFlags)
{
    FakePort port("ok");
    // The data bit alone decides about reading; the error bits beside it do not hold it back. Two
    // bytes make one short read.
    EXPECT_EQ(display.OnSerialEvent(kDataReceived | kLineError | (0x0002u << 16), port.reader()), 1);
    EXPECT_TRUE(pane.isReadOnly());
    EXPECT_EQ(text(), u"ok");
}

TEST_F(ConsoleDisplayTest, FailedOrMissingReadShowsNothing)
{
    int calls = 0;
    // Counts its calls to show that a failed read ends the drain. It still counts as one read in
    // the result, while a read function that was never set gives 0.
    const auto failing = [&calls](char *, qint64) {
        ++calls;
        return qint64(-1);
    };
    EXPECT_EQ(display.OnSerialEvent(kDataReceived, failing), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(display.OnSerialEvent(kDataReceived, ConsoleDisplay::ReadFunction()), 0);
    EXPECT_TRUE(text().isEmpty());
}

TEST(ConsoleDisplayLifetime, OutlivingThePaneIsHarmless)
{
    auto pane = std::make_unique<QPlainTextEdit>();
    ConsoleDisplay display(pane.get());
    // The pane goes first here, so the display must notice that and not use its old pointer in the
    // calls below.
    pane.reset();
    // 150 bytes are drained as 100 and 50, hence two reads even with nowhere to show them.
    FakePort port(QByteArray(150, 'x'));
    EXPECT_EQ(display.OnSerialEvent(kDataReceived, port.reader()), 2); // still drains the port
    display.ShowChunk("abc", 3);
    display.ShowLocalLine("gone");
    EXPECT_EQ(port.waiting(), 0);
}

// ---- The caret ---------------------------------------------------------------

TEST_F(ConsoleDisplayTest, InsertsAtTheUsersCaretAndKeepsItBehind)
{
    show("line one\r\nline two\r\n");
    // Between "line" and " one"; three inserted characters then move the caret from 4 to 7.
    placeCaret(4);
    show("XYZ");
    EXPECT_EQ(text(), u"lineXYZ one\nline two\n");
    EXPECT_EQ(pane.textCursor().position(), 7);
}

TEST_F(ConsoleDisplayTest, DropsTheSelectionWithoutDeletingOrMovingTheCaret)
{
    show("line one\r\n");
    placeCaret(4, 0); // dragged from 0 to 4
    show("!");
    // The caret was left at 5, after the "!", so this puts it at 0 with the anchor at 5. The next
    // text must go in at the caret's end of the selection, not at the anchor's.
    placeCaret(pane.textCursor().position() - 5, pane.textCursor().position()); // dragged back
    show("?");
    EXPECT_EQ(text(), u"?line! one\n");
    EXPECT_FALSE(pane.textCursor().hasSelection());
    EXPECT_EQ(pane.textCursor().position(), 1);
}

TEST_F(ConsoleDisplayTest, OverwriteFromTheUsersCaretStaysInItsLine)
{
    show("first\r\nsecond\r\n");
    placeCaret(2);
    // CR goes back to the start of "first"; five letters are overwritten and the last three extend
    // the line. The line break before "second" must not be eaten.
    show("\rABCDEFGH");
    EXPECT_EQ(text(), u"ABCDEFGH\nsecond\n");
    placeCaret(3);
    // A new line is opened after the end of the caret's line, so "ABCDEFGH" is not split at
    // position 3.
    show("\r\nnew");
    EXPECT_EQ(text(), u"ABCDEFGH\nnew\nsecond\n");
}

TEST_F(ConsoleDisplayTest, KeepsTheCaretInView)
{
    // Small enough for 300 lines to overflow it, and shown so that the scroll bar and caret
    // rectangle come from a real layout.
    pane.resize(320, 160);
    pane.show();
    std::string lines;
    for (int i = 0; i < 300; ++i)
        lines += "Loading: ################################ " + std::to_string(i) + "\r\n";
    for (size_t at = 0; at < lines.size(); at += 100)
        show(lines.substr(at, 100));
    QScrollBar *scroll = pane.verticalScrollBar();
    EXPECT_GT(scroll->maximum(), 0);
    EXPECT_TRUE(pane.viewport()->rect().contains(pane.cursorRect().center()));

    placeCaret(0);
    // Scrolled away after the caret was placed, so the caret is out of sight when the next text
    // arrives and the view has to come back up to it.
    scroll->setValue(scroll->maximum());
    show("top ");
    EXPECT_TRUE(text().startsWith(u"top Loading"));
    EXPECT_TRUE(pane.viewport()->rect().contains(pane.cursorRect().center()));
}

// Painting is held back while the board keeps printing; it must always be
// given back, with nothing lost meanwhile.
TEST(ConsoleDisplayRepaint, BurstsNeverLeaveThePaneFrozen)
{
    // Lives outside the block below, so its state can still be checked once the display is gone.
    QPlainTextEdit pane;
    pane.show();
    {
        ConsoleDisplay display(&pane);
        // Each chunk is 14 characters with CR LF, and the chunks follow each other without the
        // event loop running in between.
        for (int i = 0; i < 50; ++i)
            display.ShowChunk("Loading: #####\r\n", 16);
        display.ShowLocalLine("TFTP done");

        QDeadlineTimer deadline(5000);
        // Painting is given back from the event loop, so events must be processed here; the
        // deadline turns a frozen pane into a failure instead of a hang.
        while (!pane.updatesEnabled() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(pane.updatesEnabled());
        // 50 lines from the board, one local line, and the empty block after the last line break.
        EXPECT_EQ(pane.document()->blockCount(), 52);

        display.ShowChunk("=> ", 3);
        display.ShowChunk("help", 4); // right after another change: held back
    }
    EXPECT_TRUE(pane.updatesEnabled()); // given back when the display goes
    EXPECT_TRUE(pane.toPlainText().endsWith(u"[Velmora] TFTP done\n=> help"));
}

TEST_F(ConsoleDisplayTest, RecordsNothingForUndo)
{
    // Covers inserting, overwriting and stepping back; an undo history would otherwise grow with
    // all the board sends.
    show("abc\r\ndef\rX\b");
    EXPECT_FALSE(pane.document()->isUndoRedoEnabled());
    EXPECT_EQ(pane.document()->availableUndoSteps(), 0);
}

// ---- The text limit ------------------------------------------------------------

// Lines of exactly 100 bytes, so that ShowChunk and 100-byte reads see the
// same chunks.
QByteArray numberedLines(int count)
{
    QByteArray all;
    for (int i = 0; i < count; ++i) {
        QByteArray line = "line " + QByteArray::number(i).rightJustified(4, '0') + ' ';
        line += QByteArray(98 - line.size(), char('a' + i % 26));
        all += line + "\r\n";
    }
    return all;
}

TEST(ConsoleDisplayLimit, EmptiesThePaneWhenItPassesTheLimit)
{
    constexpr int kLimit = 4096;
    QPlainTextEdit pane;
    ConsoleDisplay display(&pane, kLimit);
    EXPECT_EQ(display.textLimit(), kLimit);

    const QByteArray stream = numberedLines(100);
    QString expected;
    int clears = 0;
    for (qsizetype at = 0; at < stream.size(); at += 100) {
        display.ShowChunk(stream.constData() + at, 100);
        expected += QString::fromLatin1(stream.mid(at, 98)) + u'\n'; // CR LF shows as one break
        // The same rule worked out independently: once the text is longer than the limit less its
        // margin, it all goes, not just the oldest lines. Text of exactly that length stays.
        if (expected.size() > kLimit - ConsoleDisplay::kLimitMargin) {
            expected.clear();
            ++clears;
        }
        // Checked after each line, so a pane emptied one chunk too early or too late is caught
        // where it happens.
        ASSERT_EQ(pane.toPlainText(), expected) << "after byte " << at;
    }
    EXPECT_GE(clears, 2);

    // The same stream drained in one event ends up the same.
    QPlainTextEdit drainedPane;
    ConsoleDisplay drained(&drainedPane, kLimit);
    FakePort port(stream);
    // 10,000 bytes make 100 full reads and one empty one. The limit has to be applied between the
    // reads of one event for both panes to match.
    EXPECT_EQ(drained.OnSerialEvent(kDataReceived, port.reader()), 101);
    EXPECT_EQ(drainedPane.toPlainText(), pane.toPlainText());
}

TEST(ConsoleDisplayLimit, LocalLineMakesRoomInsteadOfVanishing)
{
    QPlainTextEdit pane;
    ConsoleDisplay display(&pane, 4096);
    const QByteArray stream = numberedLines(30); // 30 lines of 99 characters
    display.ShowChunk(stream.constData(), stream.size());
    ASSERT_EQ(pane.toPlainText().size(), 30 * 99);

    // The pane holds 2970 characters and this line adds 10 + 200 + 1. Room is made before the line
    // goes in; emptying the pane afterwards would take the line with it.
    display.ShowLocalLine(QString(200, u'v'));
    const QString local = QStringLiteral("[Velmora] ") + QString(200, u'v');
    EXPECT_EQ(pane.toPlainText(), local + u'\n');
    display.ShowChunk("=> ", 3);
    EXPECT_EQ(pane.toPlainText(), local + QStringLiteral("\n=> "));
}

TEST(ConsoleDisplayLimit, DefaultsToTwoMillionCharacters)
{
    QPlainTextEdit pane;
    EXPECT_EQ(ConsoleDisplay(&pane).textLimit(), ConsoleDisplay::kDefaultTextLimit);
    EXPECT_EQ(ConsoleDisplay::kDefaultTextLimit, 2'000'000);
}

// ---- Velmora's own lines -------------------------------------------------------

TEST_F(ConsoleDisplayTest, LocalLineGoesAboveTheBoardsUnfinishedLine)
{
    show("U-Boot 2023.04\r\nLoading: ###");
    // Goes in above "Loading: ###", and the caret stays at the end of that text, so the next "###"
    // carries on the same line.
    display.ShowLocalLine("TFTP: sent block 10");
    show("###\r\ndone\r\n");
    EXPECT_EQ(text(), u"U-Boot 2023.04\n[Velmora] TFTP: sent block 10\nLoading: ######\ndone\n");
}

TEST_F(ConsoleDisplayTest, LocalLineLeavesAnInPlaceUpdateWorking)
{
    // "Erasing 2" has overwritten the first nine characters, so the line reads "Erasing 20%" with
    // the caret before "0%". The local line must keep that column: from the line's end, "0%" would
    // make "Erasing 20%0%" and leave a tail behind "Erasing 30%".
    show("Erasing 10%\rErasing 2");
    display.ShowLocalLine("note");
    show("0%\rErasing 30%\r\n=> ");
    EXPECT_EQ(text(), u"[Velmora] note\nErasing 30%\n=> ");
}

TEST_F(ConsoleDisplayTest, LocalLineAfterACompleteLineAndBoardTextAfterIt)
{
    show("=> tftp\r\n");
    // Split at its line ends, each part with its own prefix; the CR at the end adds no empty line.
    display.ShowLocalLine("first\nsecond\r");
    show("=> ");
    EXPECT_EQ(text(), u"=> tftp\n[Velmora] first\n[Velmora] second\n=> ");

    // Blocks count from 0: the command, two local lines, then the board's prompt.
    const QTextBlock local = pane.document()->findBlockByNumber(1);
    const QTextBlock board = pane.document()->findBlockByNumber(3);
    QTextCursor inLocal(local);
    // charFormat() describes the character before the cursor, so both cursors are set inside their
    // text and not at its start.
    inLocal.setPosition(local.position() + 3);
    QTextCursor inBoard(board);
    inBoard.setPosition(board.position() + 2);
    EXPECT_TRUE(inLocal.charFormat().hasProperty(QTextFormat::ForegroundBrush));
    EXPECT_FALSE(inBoard.charFormat().hasProperty(QTextFormat::ForegroundBrush)); // no colour leaks
}

TEST_F(ConsoleDisplayTest, LocalLineDoesNotMoveACaretTheUserPlaced)
{
    show("line one\r\nline two");
    placeCaret(3);
    display.ShowLocalLine("status");
    // The new line goes in at offset 9, behind the caret, so position 3 still means the same
    // place.
    EXPECT_EQ(pane.textCursor().position(), 3);
    EXPECT_EQ(text(), u"line one\n[Velmora] status\nline two");
}

// ---- Garbage ---------------------------------------------------------------------

TEST(ConsoleDisplayGarbage, LineNoiseNeverShowsControlCharacters)
{
    QPlainTextEdit pane;
    ConsoleDisplay display(&pane, 8192);
    std::mt19937 random(99);
    // All byte values, so control codes, broken UTF-8 and unfinished escape sequences turn up by
    // chance.
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> arrival(1, 400);
    FakePort port;
    for (int round = 0; round < 2000; ++round) {
        QByteArray noise(arrival(random), Qt::Uninitialized);
        for (char &c : noise)
            c = char(byte(random));
        port.arrive(noise);
        display.OnSerialEvent(kDataReceived, port.reader());
        // Every 200th round, the first included, so local lines also land in the middle of
        // half-received sequences.
        if (round % 200 == 0)
            display.ShowLocalLine("still here");
    }
    EXPECT_EQ(port.waiting(), 0);
    // characterCount() includes the document's final paragraph separator, which is not text.
    EXPECT_LE(pane.document()->characterCount() - 1, 8192 - ConsoleDisplay::kLimitMargin);
    for (const QChar c : pane.toPlainText()) {
        const char16_t u = c.unicode();
        // Besides line breaks and tabs, nothing below 0x20, no 0x7F and nothing from 0x80 to 0x9F
        // may reach the screen.
        ASSERT_TRUE(u == u'\n' || u == u'\t' || (u >= 0x20 && u != 0x7F && (u < 0x80 || u >= 0xA0)))
            << "U+" << std::hex << int(u);
    }
}

} // namespace
