/*
 * Feeds BoardLines raw bytes and checks the text lines that come out. add() returns the lines
 * completed by the bytes it is given, and unfinished() shows the text after the last line end.
 * State carries over between calls, so several tests feed the same bytes whole and one at a time
 * and expect equal results.
 */
#include "provisioning/BoardLines.h"

#include <gtest/gtest.h>

using provisioning::BoardLines;

TEST(BoardLines, ReadsTheBoardsOutputAsAPersonReadsThePane)
{
    struct Case
    {
        const char *what;
        QByteArray bytes;
        QStringList lines;
        QString unfinished;
    };
    // In the countdown, three backspaces go back over " 3 " and " 2 " takes its place, with no
    // line completed. The control byte case gives its length, 6, because of the zero byte inside,
    // and splits the literal so that the b is not read as part of the hex escape.
    const Case cases[] = {
        {"CR LF, lone LF and lone CR each end a line", "a\r\nb\nc\rd", {"a", "b", "c"}, "d"},
        {"empty lines are left out", "\r\n\r\nx\r\n\r\n", {"x"}, ""},
        {"a countdown counts in place",
         "Hit any key to stop autoboot:  3 \b\b\b 2 ",
         {},
         "Hit any key to stop autoboot:  2 "},
        {"terminal escapes carry no words", "\x1b[1;32mOK\x1b[0m\r\n", {"OK"}, ""},
        {"other control bytes are dropped",
         QByteArray("a\x00\x07"
                    "b\r\n",
                    6),
         {"ab"},
         ""},
        {"a tab reads as a blank", "Loading: #\r\n\t #", {"Loading: #"}, "  #"},
        {"UTF-8 and invalid bytes",
         "\xed\x95\x9c\xff!\n",
         {QString::fromUtf8("\xed\x95\x9c") + QChar(0xFFFD) + "!"},
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BoardLines reader;
        EXPECT_EQ(reader.add(c.bytes), c.lines);
        EXPECT_EQ(reader.unfinished(), c.unfinished);
    }
}

TEST(BoardLines, ChunkBoundariesDoNotMatter)
{
    const QByteArray output =
        "=> tftp 82000000 uImage\r\nBytes transferred = 3145728 (300000 hex)\r\n\xed\x95\x9c\r\n=> ";
    BoardLines whole;
    const QStringList expected = whole.add(output);
    // Guards the comparison below, which would also pass if both readers returned nothing.
    ASSERT_EQ(expected.size(), 3);
    BoardLines bytewise;
    QStringList lines;
    // Byte by byte, both the CR LF pairs and the three-byte character are split between calls.
    for (const char byte : output)
        lines += bytewise.add(&byte, 1);
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(bytewise.unfinished(), QStringLiteral("=> "));
}

TEST(BoardLines, AnEndlessLineKeepsOnlyItsEnd)
{
    BoardLines reader;
    for (int i = 0; i < 10000; ++i)
        reader.add("#", 1);
    // The T comes last, after 10000 marks, so finding "#T" at the end shows that the text is cut
    // at its front.
    reader.add("T", 1);
    EXPECT_LE(reader.unfinished().size(), BoardLines::kMaxLineLength);
    EXPECT_TRUE(reader.unfinished().endsWith(QStringLiteral("#T")));
}

TEST(BoardLines, KeepsBlankLinesWhereThePaneShowsThem)
{
    struct Case
    {
        const char *what;
        QByteArray bytes;
        QStringList lines;
    };
    // A CR and LF side by side count as one end in either order, while a repeated LF gives a blank
    // line. So "a\n\r\n\rb" reads as a, blank, b, but "a\r\r\nb" has no blank line.
    const Case cases[] = {
        {"CR LF", "a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"LF", "a\n\nb\n", {"a", "", "b"}},
        {"LF CR", "a\n\r\n\rb\n\r", {"a", "", "b"}},
        {"CR CR LF is one line end", "a\r\r\nb\r\r\n", {"a", "b"}},
        {"a blank line first", "\r\nx\n", {"", "x"}},
        {"each state of a progress line", "Erasing  10%\rErasing 100%\r\n", {"Erasing  10%", "Erasing 100%"}},
        {"escapes alone make no text", "\x1b[0m\r\n", {""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BoardLines whole(BoardLines::BlankLines::Keep);
        EXPECT_EQ(whole.add(c.bytes), c.lines);
        BoardLines bytewise(BoardLines::BlankLines::Keep);
        QStringList lines;
        // One reader per case is fed single bytes, as a line end split between calls must not turn
        // into an extra blank line.
        for (const char byte : c.bytes)
            lines += bytewise.add(&byte, 1);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(BoardLines, TellsWhetherALineHasBegun)
{
    struct Case
    {
        const char *what;
        QByteArray bytes;
        bool begun;
    };
    // The answer can differ from whether there is text to show: two bytes of a three-byte
    // character already count, and so does a character taken back by a backspace. Escapes alone
    // don't.
    const Case cases[] = {
        {"nothing yet", "", false},
        {"a character", "a", true},
        {"a complete line", "a\r\n", false},
        {"half a character", "\xed\x95", true},
        {"an escape only", "\x1b[1;32m", false},
        {"a character taken back", "a\b", true},
        {"a progress line after CR", "10%\r20", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BoardLines reader;
        reader.add(c.bytes);
        EXPECT_EQ(reader.lineBegun(), c.begun);
        // clear() must also forget a half-received character, not just finished text.
        reader.clear();
        EXPECT_FALSE(reader.lineBegun());
    }
}
