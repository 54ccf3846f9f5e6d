/*
 * Tests for the class that turns raw bytes from a serial board into text in a QPlainTextEdit.
 * Bytes reach it either directly through ShowChunk or from a fake port through OnSerialEvent,
 * which pulls them with a read function; ShowLocalLine adds the program's own messages. The tests
 * then compare the pane's plain text, caret, selection, read-only flag and document revision with
 * what a terminal would leave. Because the display keeps state between calls, such as a
 * half-received sequence or a pending CR, many tests cut their input at awkward places. The tests
 * with a text limit rebuild the full expected text beside the pane and check that what remains is
 * its newest part.
 */
#include "app/ConsoleDisplay.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Stands in for the serial port: hands out what has "arrived", at most what
// the caller asks for, and remembers what every read returned.
class FakePort
{
public:
    explicit FakePort(QByteArray arrived = {}) : m_arrived(std::move(arrived)) { }

    void arrive(const QByteArray &bytes) { m_arrived += bytes; }

    // The returned function works on this port's own buffer, so the port must outlive it.
    // Functions from separate calls to reader() share that buffer, which lets a second event go on
    // where the first one stopped.
    ConsoleDisplay::ReadFunction reader()
    {
        return [this](char *buffer, qint64 maxLength) {
            // With nothing waiting the count is 0, and that empty read is recorded too. Tests rely
            // on it to see whether the display asked once more than it had to.
            const qint64 count = std::min<qint64>(maxLength, m_arrived.size());
            std::copy_n(m_arrived.constData(), count, buffer);
            m_arrived.remove(0, count);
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

QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

QByteArray bytes(const std::string &text)
{
    // The size is passed explicitly, so a NUL in the middle does not end the data.
    return QByteArray(text.data(), qsizetype(text.size()));
}

class ConsoleDisplayTest : public ::testing::Test
{
protected:
    void show(const std::string &chunk) { display.ShowChunk(chunk.data(), qsizetype(chunk.size())); }
    QString text() const { return pane.toPlainText(); }
    // The caret ends up at position and the selection runs from anchor to it, so an anchor behind
    // the caret means dragging backwards: placeCaret(0, 5) selects five characters with the caret
    // in front. A negative anchor puts both at the same place, which leaves no selection.
    void placeCaret(int position, int anchor = -1)
    {
        QTextCursor cursor(pane.document());
        cursor.setPosition(anchor < 0 ? position : anchor);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        pane.setTextCursor(cursor);
    }

    // The pane is declared before the display, which takes its address. Members are destroyed in
    // reverse order, so the pane still exists while the display's destructor runs.
    QPlainTextEdit pane;
    ConsoleDisplay display{&pane};
};

// ---- What the screen shows for what the board sent -------------------------

struct ScreenCase
{
    const char *name;
    // One ShowChunk call per entry, so the borders between entries are part of the test: {"one\r",
    // "\n"} is a CR LF that arrives in two reads.
    std::vector<std::string> chunks;
    QString expected;
};

// GoogleTest finds this overload by argument type and prints the case name on failure instead of
// the bytes of the struct.
void PrintTo(const ScreenCase &c, std::ostream *os)
{
    *os << c.name;
}

class ConsoleScreen : public ConsoleDisplayTest, public ::testing::WithParamInterface<ScreenCase>
{ };

TEST_P(ConsoleScreen, ShowsWhatATerminalShows)
{
    for (const std::string &chunk : GetParam().chunks)
        show(chunk);
    EXPECT_EQ(text().toStdString(), GetParam().expected.toStdString());
}

// CR moves to the start of the line and later text overwrites what is there: after "abcdef\rXY"
// the X and Y replace a and b, and "cdef" stays. A backspace just moves left, so "\b\b\b 2 " steps
// back over " 3 " and writes the new digit in its place. The NUL case needs the s suffix, since a
// plain literal would end at the NUL. In the invalid UTF-8 case, a lone 0xFF and a character cut
// off by the line end give one U+FFFD apiece.
INSTANTIATE_TEST_SUITE_P(
    Board, ConsoleScreen,
    ::testing::Values(ScreenCase{"CrLfSplit", {"one\r", "\ntwo\r", "\n"}, "one\ntwo\n"},
                      ScreenCase{"LfCrSplit", {"one\n", "\rtwo\n", "\r"}, "one\ntwo\n"},
                      ScreenCase{"LoneLfSplit", {"one", "\n", "two\n"}, "one\ntwo\n"},
                      ScreenCase{"BlankLine", {"a\r\n\r", "\nb"}, "a\n\nb"},
                      ScreenCase{"CrCrLf", {"abc\r", "\r", "\n"}, "abc\n"},
                      ScreenCase{"ProgressUpdatesInPlace",
                                 {"Erasing at 0x0 -- 10% complete.", "\rErasing at 0x20000 -- 55% complete.",
                                  "\rErasing at 0x40000 -- 100% complete.\r", "\nOK\r\n"},
                                 "Erasing at 0x40000 -- 100% complete.\nOK\n"},
                      ScreenCase{"ShorterTextOverwritesItsLength", {"abcdef\rXY"}, "XYcdef"},
                      ScreenCase{"LongerTextExtendsTheLine", {"abc\rWXYZ"}, "WXYZ"},
                      ScreenCase{"NewLineKeepsTheOverwrittenLine", {"abcdef\rXY\r\nnext"}, "XYcdef\nnext"},
                      ScreenCase{
                          "AutobootCountdown",
                          {"Hit any key to stop autoboot:  3 ", "\b\b\b 2 ", "\b\b\b 1 ", "\b\b\b 0 ", "\r\n=> "},
                          "Hit any key to stop autoboot:  0 \n=> "},
                      ScreenCase{"LineEditorErases", {"=> ab", "\b \b", "c"}, "=> ac"},
                      ScreenCase{"BackspaceStopsAtLineStart", {"ab\n\b\bc"}, "ab\nc"},
                      ScreenCase{"NulInsideAChunk", {"U-Boot\0 2023.04\r\n"s}, "U-Boot 2023.04\n"},
                      ScreenCase{"OtherControlsDropped",
                                 {"a\x01\x07\x7f\x1b"
                                  "cb\xc2\x9b"},
                                 "ab"},
                      ScreenCase{"ColoursSplit", {"\033[3", "2mOK\033", "[0m\r\n"}, "OK\n"},
                      ScreenCase{"KoreanSplit", {"\xed", "\x95\x9c\xea\xb8", "\x80"}, u8("\xed\x95\x9c\xea\xb8\x80")},
                      ScreenCase{"InvalidUtf8",
                                 {"a\xff", "b\xed\x95", "\r\n"},
                                 "a" + QString(QChar(0xFFFD)) + "b" + QString(QChar(0xFFFD)) + "\n"},
                      ScreenCase{"OverwriteTakesWholeSurrogatePair",
                                 {"\xf0\x9f\x98\x80"
                                  "b\rX"},
                                 "Xb"},
                      ScreenCase{"BackspaceOverSurrogatePair", {"a\xf0\x9f\x98\x80", "\bZ"}, "aZ"}),
    [](const auto &testInfo) { return std::string(testInfo.param.name); });

// However the reads cut the stream, the screen ends up the same.
TEST(ConsoleDisplayChunking, ScreenDoesNotDependOnHowTheStreamIsCut)
{
    std::string session;
    for (int i = 0; i < 40; ++i) {
        session += "\033[1;32m=>\033[0m nand write 0x82000000 0x" + std::to_string(i * 4096) + " 0x20000\r\n";
        // Five updates, at 0, 25, 50, 75 and 100 percent, share one screen line because they start
        // with CR and contain no LF.
        for (int percent = 0; percent <= 100; percent += 25)
            session += "\rWriting at 0x" + std::to_string(i) + " -- " + std::to_string(percent) + "% complete.";
        // LF CR here, CR LF elsewhere: both orders must count as one line end. The s suffix keeps
        // the NUL and the CR LF behind it in the string.
        session += "\n\r \xeb\xb3\xb4\xeb\x93\x9c " + std::to_string(i) + " OK\x07\0\r\n"s;
        session += "Hit any key to stop autoboot:  2 \b\b\b 1 \b\b\b 0 \r\n";
        // "ab\b \bc" rubs out the b and leaves "ac". The title sequence ends with ESC and a
        // backslash, so a cut can also fall inside its terminator.
        session += "=> ab\b \bc\033]0;title\033\\\r\n";
    }

    QPlainTextEdit whole;
    ConsoleDisplay(&whole).ShowChunk(session.data(), qsizetype(session.size()));

    QPlainTextEdit byByte;
    {
        ConsoleDisplay display(&byByte);
        // One byte per call puts a cut inside each escape sequence, each multi-byte character and
        // each CR LF pair.
        for (const char c : session)
            display.ShowChunk(&c, 1);
    }

    QPlainTextEdit drained;
    {
        ConsoleDisplay display(&drained);
        FakePort port;
        // The fixed seed repeats the same cuts on each run with a given standard library, so a
        // failure can be reproduced.
        std::mt19937 random(7);
        std::uniform_int_distribution<size_t> arrival(1, 350);
        for (size_t at = 0; at < session.size();) {
            const size_t count = std::min(arrival(random), session.size() - at);
            port.arrive(bytes(session.substr(at, count)));
            at += count;
            display.OnSerialEvent(port.reader());
        }
        EXPECT_EQ(port.waiting(), 0);
    }

    // Comparing the three panes alone would also pass if they were wrong in the same way. These
    // two lines check the text itself: the last round's Korean line is there, and its 75% update
    // has been overwritten by the 100% one.
    EXPECT_TRUE(whole.toPlainText().contains(u8("\xeb\xb3\xb4\xeb\x93\x9c 39 OK")));
    EXPECT_FALSE(whole.toPlainText().contains(u"Writing at 0x39 -- 75%"));
    EXPECT_EQ(byByte.toPlainText().toStdString(), whole.toPlainText().toStdString());
    EXPECT_EQ(drained.toPlainText().toStdString(), whole.toPlainText().toStdString());
}

// ---- Draining the port ------------------------------------------------------

TEST_F(ConsoleDisplayTest, ReadsInFullPiecesUntilAShortOne)
{
    // Two and a half pieces give two full reads and a half one. The short read already shows that
    // the port is empty, so a fourth call would be wasted, and the returned count is 3.
    const QByteArray waiting(ConsoleDisplay::kReadChunkSize * 5 / 2, 'a');
    FakePort port(waiting);
    EXPECT_EQ(display.OnSerialEvent(port.reader()), 3);
    EXPECT_EQ(port.reads(),
              (std::vector<qint64>{ConsoleDisplay::kReadChunkSize, ConsoleDisplay::kReadChunkSize,
                                   ConsoleDisplay::kReadChunkSize / 2}));
    EXPECT_EQ(text(), QString::fromLatin1(waiting));
}

TEST_F(ConsoleDisplayTest, ExactlyOneFullReadIsFollowedByAnEmptyOne)
{
    // A full read cannot tell whether more is waiting, so a second one has to ask and gets 0. The
    // return value counts that empty read as well.
    FakePort port(QByteArray(ConsoleDisplay::kReadChunkSize, 'b'));
    EXPECT_EQ(display.OnSerialEvent(port.reader()), 2);
    EXPECT_EQ(port.reads(), (std::vector<qint64>{ConsoleDisplay::kReadChunkSize, 0}));
    EXPECT_EQ(text(), QString(ConsoleDisplay::kReadChunkSize, u'b'));
}

// A device that floods the line must not hold the window: one event takes
// its share and leaves the rest for the next, in order.
TEST_F(ConsoleDisplayTest, AnEventTakesAtMostItsShareAndTheRestFollows)
{
    // The exact byte count checked below depends on this: reads of full pieces can add up to the
    // budget precisely when it is a multiple of the piece size.
    static_assert(ConsoleDisplay::kEventByteBudget % ConsoleDisplay::kReadChunkSize == 0);
    QByteArray waiting;
    // Slightly more than three budgets, so three events take a full share and a fourth takes the
    // small rest.
    for (int i = 0; waiting.size() < 3 * ConsoleDisplay::kEventByteBudget + 100; ++i)
        waiting += "line " + QByteArray::number(i) + "\r\n";
    FakePort port(waiting);

    display.OnSerialEvent(port.reader());
    EXPECT_EQ(waiting.size() - port.waiting(), ConsoleDisplay::kEventByteBudget);
    // The budget may cut a line anywhere, even between CR and LF, so the check asks for a prefix
    // of the expected text and not for whole lines.
    EXPECT_TRUE(QString::fromLatin1(waiting).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).startsWith(text()));

    int events = 1;
    // The bound on events ends the loop if an event takes nothing, so the test fails instead of
    // hanging.
    while (port.waiting() > 0 && events < 100) {
        display.OnSerialEvent(port.reader());
        ++events;
    }
    EXPECT_EQ(events, 4);
    EXPECT_EQ(text(), QString::fromLatin1(waiting).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

TEST_F(ConsoleDisplayTest, MessageForDataAlreadyReadChangesNothing)
{
    show("U-Boot 2023.04\r\n=> ");
    placeCaret(10, 2); // the user is selecting something
    // The document's revision number changes with edits, so an equal number later shows that the
    // document was left alone, which equal text would not prove.
    const int revision = pane.document()->revision();

    FakePort port;
    // The one read returns 0 bytes. With nothing to show, the selection from 2 to 10 must survive,
    // although arriving text would drop it.
    EXPECT_EQ(display.OnSerialEvent(port.reader()), 1);

    EXPECT_EQ(port.reads(), (std::vector<qint64>{0}));
    EXPECT_EQ(pane.document()->revision(), revision);
    EXPECT_EQ(text(), u"U-Boot 2023.04\n=> ");
    EXPECT_EQ(pane.textCursor().anchor(), 2);
    EXPECT_EQ(pane.textCursor().position(), 10);
}

// The window hands the port's loss over without a read function.
TEST_F(ConsoleDisplayTest, NewsWithoutDataOnlyMakesThePaneReadOnly)
{
    show("=> ");
    pane.setReadOnly(false);
    const int revision = pane.document()->revision();
    EXPECT_EQ(display.OnSerialEvent(ConsoleDisplay::ReadFunction()), 0);
    EXPECT_TRUE(pane.isReadOnly());
    EXPECT_EQ(pane.document()->revision(), revision);
    EXPECT_EQ(text(), u"=> ");
}

TEST_F(ConsoleDisplayTest, DataEventMakesThePaneReadOnlyAndReads)
{
    // Made writable first, so the check below can tell that the event itself changed the flag.
    pane.setReadOnly(false);
    FakePort port("ok");
    EXPECT_EQ(display.OnSerialEvent(port.reader()), 1);
    EXPECT_TRUE(pane.isReadOnly());
    EXPECT_EQ(text(), u"ok");
}

TEST_F(ConsoleDisplayTest, FailedOrMissingReadShowsNothing)
{
    int calls = 0;
    // Reports failure with -1, as QIODevice::read does. The attempt counts as one read and must
    // not be repeated within the event, hence one call.
    const auto failing = [&calls](char *, qint64) {
        ++calls;
        return qint64(-1);
    };
    EXPECT_EQ(display.OnSerialEvent(failing), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(display.OnSerialEvent(ConsoleDisplay::ReadFunction()), 0);
    EXPECT_TRUE(text().isEmpty());
}

TEST(ConsoleDisplayLifetime, OutlivingThePaneIsHarmless)
{
    auto pane = std::make_unique<QPlainTextEdit>();
    ConsoleDisplay display(pane.get());
    // The display now holds on to a widget that has been deleted. The calls below must notice
    // that, and the port must still be emptied: one full read and one of 50 bytes.
    pane.reset();
    FakePort port(QByteArray(ConsoleDisplay::kReadChunkSize + 50, 'x'));
    EXPECT_EQ(display.OnSerialEvent(port.reader()), 2); // still drains the port
    display.ShowChunk("abc", 3);
    display.ShowLocalLine("gone");
    EXPECT_EQ(port.waiting(), 0);
}

// ---- The caret ---------------------------------------------------------------

TEST_F(ConsoleDisplayTest, InsertsAtTheUsersCaretAndKeepsItBehind)
{
    show("line one\r\nline two\r\n");
    // Position 4 lies between "line" and " one". The three new characters go in there and push the
    // rest right, so the caret ends at 4 + 3 = 7.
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
    // After the "!" the caret is at 5, so this selects 5 back to 0 with the caret in front. The
    // "?" must land at 0, the caret's end of the selection, and not at the anchor.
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
    // CR returns to the start of the line that holds the caret. Five letters overwrite "first" and
    // the other three extend the line; the line break and "second" are not overwritten.
    show("\rABCDEFGH");
    EXPECT_EQ(text(), u"ABCDEFGH\nsecond\n");
    placeCaret(3);
    // The line feed breaks after the end of the line, not at the caret, so "ABCDEFGH" stays in one
    // piece and "new" gets its own line above "second".
    show("\r\nnew");
    EXPECT_EQ(text(), u"ABCDEFGH\nnew\nsecond\n");
}

TEST_F(ConsoleDisplayTest, KeepsTheCaretInView)
{
    // A small pane, so 300 lines cannot fit; without something to scroll, the visibility checks
    // would prove nothing.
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
    // Scrolling must come after placing the caret, because setTextCursor brings the caret into
    // view. Now the caret is at the top while the view shows the bottom, and the next output has
    // to bring the view back.
    scroll->setValue(scroll->maximum());
    show("top ");
    EXPECT_TRUE(text().startsWith(u"top Loading"));
    EXPECT_TRUE(pane.viewport()->rect().contains(pane.cursorRect().center()));
}

// Painting is held back while the board keeps printing; it must always be
// given back, with nothing lost meanwhile.
TEST(ConsoleDisplayRepaint, BurstsNeverLeaveThePaneFrozen)
{
    QPlainTextEdit pane;
    pane.show();
    {
        // The inner scope destroys the display before the pane, so the checks after it see what
        // the destructor leaves behind.
        ConsoleDisplay display(&pane);
        for (int i = 0; i < 50; ++i)
            display.ShowChunk("Loading: #####\r\n", 16);
        display.ShowLocalLine("TFTP done");

        testsupport::WaitUntil([&] { return pane.updatesEnabled(); }, 5000);
        EXPECT_TRUE(pane.updatesEnabled());
        // Fifty board lines, one local line and the empty block after the last line end make 52.
        EXPECT_EQ(pane.document()->blockCount(), 52);

        display.ShowChunk("=> ", 3);
        display.ShowChunk("help", 4); // right after another change: held back
    }
    EXPECT_TRUE(pane.updatesEnabled()); // given back when the display goes
    EXPECT_TRUE(pane.toPlainText().endsWith(u"[Velmora] TFTP done\n=> help"));
}

TEST_F(ConsoleDisplayTest, RecordsNothingForUndo)
{
    // Covers inserting, overwriting and stepping back, so each way of changing the document is
    // checked for undo records.
    show("abc\r\ndef\rX\b");
    EXPECT_FALSE(pane.document()->isUndoRedoEnabled());
    EXPECT_EQ(pane.document()->availableUndoSteps(), 0);
}

// ---- The text limit ------------------------------------------------------------

// Numbered lines of `length` characters, each ending in CR LF.
QByteArray numberedLines(int count, int length = 98)
{
    QByteArray all;
    for (int i = 0; i < count; ++i) {
        QByteArray line = "line " + QByteArray::number(i).rightJustified(6, '0') + ' ';
        line += QByteArray(std::max<qsizetype>(0, length - line.size()), char('a' + i % 26));
        all += line.left(length) + "\r\n";
    }
    return all;
}

// What a terminal shows for plain CR LF lines (a CR still waiting for its
// LF shows nothing yet).
QString shownOf(const QByteArray &bytes)
{
    QByteArray text = bytes;
    if (text.endsWith('\r'))
        text.chop(1);
    return QString::fromLatin1(text.replace("\r\n", "\n"));
}

// The display keeps its text this margin below the configured limit, so tests compare sizes with
// the room and not with the limit itself.
int roomOf(int limit)
{
    return limit - ConsoleDisplay::kLimitMargin;
}

// The pane holds the newest part of everything shown, from the start of a
// line on, within its room.
::testing::AssertionResult isNewestWholeLines(const QString &pane, const QString &all, int room)
{
    if (pane.size() > room)
        return ::testing::AssertionFailure() << pane.size() << " characters, the room is " << room;
    if (!all.endsWith(pane))
        return ::testing::AssertionFailure()
            << "not the newest text: starts with \"" << pane.left(40).toStdString() << '"';
    // The number of characters dropped from the top. For "aa\nbb\n" a pane with "bb\n" gives 3,
    // and the character before the cut is a line break; a pane with "b\n" gives 4 and fails on the
    // "b".
    const qsizetype cut = all.size() - pane.size();
    if (cut > 0 && all.at(cut - 1) != u'\n')
        return ::testing::AssertionFailure() << "cut inside a line, before \"" << pane.left(40).toStdString() << '"';
    return ::testing::AssertionSuccess();
}

// The line length leaves out CR LF, while the chunk size counts raw bytes including them.
struct TrimCase
{
    const char *name;
    int limit;
    int lineLength;
    int chunkSize;
};

void PrintTo(const TrimCase &c, std::ostream *os)
{
    *os << c.name;
}

class ConsoleTrim : public ::testing::TestWithParam<TrimCase>
{ };

TEST_P(ConsoleTrim, DropsTheOldestWholeLinesAndKeepsTheChunkThatCrossedTheLimit)
{
    const TrimCase &c = GetParam();
    QPlainTextEdit pane;
    ConsoleDisplay display(&pane, c.limit);
    EXPECT_EQ(display.textLimit(), c.limit);
    const int room = roomOf(c.limit);
    // Four times the room, in eight chunks at least.
    const QByteArray stream =
        numberedLines(std::max(4 * c.limit, 8 * c.chunkSize) / (c.lineLength + 2) + 10, c.lineLength);

    int trims = 0;
    qsizetype dropped = 0; // characters gone from the top so far
    for (qsizetype at = 0; at < stream.size(); at += c.chunkSize) {
        const QByteArray chunk = stream.mid(at, c.chunkSize);
        display.ShowChunk(chunk.constData(), chunk.size());
        const QString all = shownOf(stream.left(at + chunk.size()));
        const QString text = pane.toPlainText();
        ASSERT_TRUE(isNewestWholeLines(text, all, room)) << "after byte " << at + chunk.size();

        // What this chunk added to the screen, taken as the difference between the text before and
        // after. If the previous chunk ended in CR, the line break counts here, because shownOf
        // holds a trailing CR back.
        const QString chunkShown = all.mid(shownOf(stream.left(at)).size());
        // A chunk that is large compared with the room may lose its own beginning to the trim, so
        // full presence is asked just of chunks up to a quarter of the room.
        if (chunkShown.size() <= room / 4) {
            ASSERT_TRUE(text.endsWith(chunkShown)) << "after byte " << at + chunk.size();
        }
        // The dropped count grows when lines went during this chunk. Such a trim must go down to
        // the kept percentage; stopping just under the room would make nearly each later chunk
        // trim again.
        if (all.size() - text.size() > dropped) {
            ++trims;
            EXPECT_LE(text.size(), room * ConsoleDisplay::kKeptAfterTrimPercent / 100)
                << "one removal gets well under the limit";
        }
        dropped = all.size() - text.size();
    }
    // Makes sure that the stream was long enough to trim repeatedly; otherwise the checks above
    // could pass without a single removal.
    EXPECT_GE(trims, 2);
}

// Seven-byte pieces cut the 22-byte lines at shifting places, while 98 characters plus CR LF fill
// a 100-byte chunk exactly. Chunks of 5000 bytes exceed the limit of 4096 on their own.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ConsoleTrim,
    ::testing::Values(TrimCase{"ShortLinesInSmallPieces", 4096, 20, 7}, TrimCase{"LinesAsLongAsAChunk", 4096, 98, 100},
                      TrimCase{"SeveralLinesAChunk", 20000, 60, 1000},
                      TrimCase{"ChunksLargerThanTheRoom", 4096, 40, 5000},
                      TrimCase{"ReadSizedChunks", 200000, 70, int(ConsoleDisplay::kReadChunkSize)}),
    [](const auto &testInfo) { return std::string(testInfo.param.name); });

// The port's reads and events cut the stream their own way; the pane ends
// up with the same newest lines.
TEST(ConsoleDisplayLimit, EventsKeepTheNewestWholeLinesToo)
{
    constexpr int kLimit = 20000;
    QPlainTextEdit pane;
    ConsoleDisplay display(&pane, kLimit);
    const QByteArray stream = numberedLines(1000, 70);
    FakePort port;
    for (qsizetype at = 0; at < stream.size(); at += 3000) {
        port.arrive(stream.mid(at, 3000));
        // One event may leave bytes behind once its budget is used up, so events repeat until the
        // port is empty.
        while (port.waiting() > 0)
            display.OnSerialEvent(port.reader());
        ASSERT_TRUE(isNewestWholeLines(pane.toPlainText(), shownOf(stream.left(at + 3000)), roomOf(kLimit)));
    }
    // A line is 70 characters plus CR LF, hence 72 bytes. The hundred lines show as 7,100
    // characters, well below the limit.
    EXPECT_TRUE(pane.toPlainText().endsWith(shownOf(stream.right(72 * 100)))); // the last 100 lines
}

TEST(ConsoleDisplayLimit, ALineLongerThanTheRoomKeepsItsNewestPart)
{
    constexpr int kLimit = 4096;
    QPlainTextEdit pane;
    ConsoleDisplay display(&pane, kLimit);
    QByteArray stream;
    for (int i = 0; i < 10000; ++i)
        stream += char('a' + i % 26);
    // With no line break to cut at, the text has to be cut inside the line, so the loop checks the
    // size and that the pane is the end of the stream, not whole lines.
    for (qsizetype at = 0; at < stream.size(); at += 100) {
        display.ShowChunk(stream.constData() + at, 100);
        const QString text = pane.toPlainText();
        ASSERT_LE(text.size(), roomOf(kLimit));
        ASSERT_TRUE(QString::fromLatin1(stream.left(at + 100)).endsWith(text)) << "after byte " << at + 100;
    }
    // An empty pane would have passed the checks in the loop, since an empty string is the end of
    // any string.
    ASSERT_FALSE(pane.toPlainText().isEmpty());

    // Once lines end again, the pane is cut at their starts.
    const QByteArray lines = numberedLines(80, 60);
    // Eighty lines of 61 shown characters make 4,880, more than the limit. The rest of the long
    // line must therefore be gone, and the pane must begin at a numbered line.
    stream += "\r\n" + lines;
    display.ShowChunk("\r\n", 2);
    for (qsizetype at = 0; at < lines.size(); at += 100)
        display.ShowChunk(lines.constData() + at, std::min<qsizetype>(100, lines.size() - at));
    EXPECT_TRUE(isNewestWholeLines(pane.toPlainText(), shownOf(stream), roomOf(kLimit)));
}

// The user has clicked into the oldest lines: they go, and the board's
// output goes on at the end instead of the top.
TEST(ConsoleDisplayLimit, ACaretInTheDroppedLinesGoesToTheEnd)
{
    QPlainTextEdit pane;
    ConsoleDisplay display(&pane, 4096);
    const QByteArray lines = numberedLines(31); // 31 lines of 99 characters, nearly the room
    display.ShowChunk(lines.constData(), lines.size());
    // The lines must still fit in full here, so that it is the news below that causes the drop.
    ASSERT_EQ(pane.toPlainText(), shownOf(lines));
    QTextCursor caret(pane.document());
    caret.setPosition(5);
    pane.setTextCursor(caret);

    const QByteArray news = "NAND write: device 0 offset 0x100000, size 0x400000\r\n"
                            " 4194304 bytes written: OK\r\n=> ";
    display.ShowChunk(news.constData(), news.size());
    const QString text = pane.toPlainText();
    EXPECT_TRUE(text.endsWith(shownOf(news)));
    EXPECT_TRUE(isNewestWholeLines(text.chopped(shownOf(news).size()), shownOf(lines), roomOf(4096)));
    // characterCount includes the final paragraph separator, so one less is the last position a
    // caret can have.
    EXPECT_EQ(pane.textCursor().position(), pane.document()->characterCount() - 1);

    display.ShowChunk("help", 4);
    EXPECT_TRUE(pane.toPlainText().endsWith(u"=> help"));
}

TEST(ConsoleDisplayLimit, ACaretInTheKeptLinesStaysWhereItIs)
{
    QPlainTextEdit pane;
    ConsoleDisplay display(&pane, 4096);
    const QByteArray lines = numberedLines(30);
    display.ShowChunk(lines.constData(), lines.size());
    const int lastLine = pane.document()->lastBlock().previous().position();
    QTextCursor caret(pane.document());
    caret.setPosition(lastLine + 4); // "line|"
    pane.setTextCursor(caret);

    const QByteArray news(300, 'x');
    display.ShowChunk(news.constData(), news.size());
    const QString text = pane.toPlainText();
    EXPECT_LE(text.size(), roomOf(4096));
    EXPECT_TRUE(text.contains(QStringLiteral("line") + QString(300, u'x') + QStringLiteral(" 000029")));
    EXPECT_TRUE(text.startsWith(u"line ")) << "whole lines only";
    // Dropping lines above shifts positions in the document, so the caret is checked against the
    // text around it: directly behind the inserted x characters.
    EXPECT_EQ(text.indexOf(QString(300, u'x')) + 300, pane.textCursor().position());
}

// Our own message must not be what pushes the pane over its limit, nor go
// with the next trim.
TEST(ConsoleDisplayLimit, LocalLineMakesRoomByDroppingTheOldestLines)
{
    constexpr int kLimit = 4096;
    QPlainTextEdit pane;
    ConsoleDisplay display(&pane, kLimit);
    const QByteArray stream = numberedLines(30); // 30 lines of 99 characters
    display.ShowChunk(stream.constData(), stream.size());
    const QString board = pane.toPlainText();
    ASSERT_EQ(board.size(), 30 * 99);

    // The message takes 10 + 200 + 1 = 211 characters. Together with the 2,970 already shown that
    // is more than the room, so board lines have to go before it fits.
    display.ShowLocalLine(QString(200, u'v'));
    const QString local = QStringLiteral("[Velmora] ") + QString(200, u'v') + u'\n';
    const QString text = pane.toPlainText();
    ASSERT_TRUE(text.endsWith(local));
    const QString kept = text.chopped(local.size());
    EXPECT_TRUE(isNewestWholeLines(kept, board, roomOf(kLimit)));
    // Needed because the check above would accept an empty rest; together with the next line it
    // shows that some lines went and some stayed.
    EXPECT_GT(kept.size(), 0);
    EXPECT_LT(kept.size(), board.size());
    display.ShowChunk("=> ", 3);
    EXPECT_TRUE(pane.toPlainText().endsWith(local + QStringLiteral("=> ")));

    // The board goes on past the limit again: its oldest lines go.
    const QByteArray more = numberedLines(10);
    const QString oldest = pane.toPlainText().left(40);
    // Stops at the first trim, when the top of the pane changes. Going on longer could push out
    // the local line too, as it grows older.
    for (qsizetype at = 0; at < more.size() && pane.toPlainText().startsWith(oldest); at += 100)
        display.ShowChunk(more.constData() + at, 100);
    ASSERT_FALSE(pane.toPlainText().startsWith(oldest)) << "the limit was not reached";
    EXPECT_TRUE(pane.toPlainText().contains(local));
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
    // The message goes in front of "Loading: ###" and the board's position stays at the end of
    // that line, so the next "###" joins it.
    display.ShowLocalLine("TFTP: sent block 10");
    show("###\r\ndone\r\n");
    EXPECT_EQ(text(), u"U-Boot 2023.04\n[Velmora] TFTP: sent block 10\nLoading: ######\ndone\n");
}

TEST_F(ConsoleDisplayTest, LocalLineLeavesAnInPlaceUpdateWorking)
{
    // The second update has overwritten "Erasing 1", so the line reads "Erasing 20%" with the
    // board's position behind the 2. If the message made the display forget that it was
    // overwriting, the next "0%" would be inserted and leave two stray characters at the end.
    show("Erasing 10%\rErasing 2");
    display.ShowLocalLine("note");
    show("0%\rErasing 30%\r\n=> ");
    EXPECT_EQ(text(), u"[Velmora] note\nErasing 30%\n=> ");
}

TEST_F(ConsoleDisplayTest, LocalLineAfterACompleteLineAndBoardTextAfterIt)
{
    show("=> tftp\r\n");
    // Both lines of the message get their own prefix, and the trailing CR adds no empty line.
    display.ShowLocalLine("first\nsecond\r");
    show("=> ");
    EXPECT_EQ(text(), u"=> tftp\n[Velmora] first\n[Velmora] second\n=> ");

    const QTextBlock local = pane.document()->findBlockByNumber(1);
    const QTextBlock board = pane.document()->findBlockByNumber(3);
    QTextCursor inLocal(local);
    // charFormat describes the character before the cursor, so the cursor is placed inside the
    // text, away from the start of the block.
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
    // The message goes above the unfinished last line, not above the line with the user's caret,
    // so position 3 is unaffected.
    display.ShowLocalLine("status");
    EXPECT_EQ(pane.textCursor().position(), 3);
    EXPECT_EQ(text(), u"line one\n[Velmora] status\nline two");
}

// ---- Garbage ---------------------------------------------------------------------

TEST(ConsoleDisplayGarbage, LineNoiseNeverShowsControlCharacters)
{
    QPlainTextEdit pane;
    // A small limit makes trimming happen amid the noise as well.
    ConsoleDisplay display(&pane, 8192);
    std::mt19937 random(99);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> arrival(1, 400);
    FakePort port;
    for (int round = 0; round < 2000; ++round) {
        QByteArray noise(arrival(random), Qt::Uninitialized);
        for (char &c : noise)
            c = char(byte(random));
        port.arrive(noise);
        display.OnSerialEvent(port.reader());
        if (round % 200 == 0)
            display.ShowLocalLine("still here");
    }
    EXPECT_EQ(port.waiting(), 0);
    EXPECT_LE(pane.document()->characterCount() - 1, 8192 - ConsoleDisplay::kLimitMargin);
    for (const QChar c : pane.toPlainText()) {
        const char16_t u = c.unicode();
        // Allowed are line break, tab, printable ASCII and U+00A0 upwards. The range 0x80 to 0x9F
        // holds control characters that valid UTF-8 can encode, such as C2 9B for U+009B, so
        // decoding alone does not keep them out.
        ASSERT_TRUE(u == u'\n' || u == u'\t' || (u >= 0x20 && u != 0x7F && (u < 0x80 || u >= 0xA0)))
            << "U+" << std::hex << int(u);
    }
}

} // namespace
