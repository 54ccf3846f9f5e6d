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
    const Case cases[] = {
        {"CR LF, lone LF and lone CR each end a line", "a\r\nb\nc\rd", {"a", "b", "c"}, "d"},
        {"empty lines are left out", "\r\n\r\nx\r\n\r\n", {"x"}, ""},
        {"a countdown counts in place", "Hit any key to stop autoboot:  3 \b\b\b 2 ", {},
         "Hit any key to stop autoboot:  2 "},
        {"terminal escapes carry no words", "\x1b[1;32mOK\x1b[0m\r\n", {"OK"}, ""},
        {"other control bytes are dropped", QByteArray("a\x00\x07" "b\r\n", 6), {"ab"}, ""},
        {"a tab reads as a blank", "Loading: #\r\n\t #", {"Loading: #"}, "  #"},
        {"UTF-8 and invalid bytes", "\xed\x95\x9c\xff!\n", {QString::fromUtf8("\xed\x95\x9c") + QChar(0xFFFD) + "!"},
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
    const QByteArray output = "=> tftp 82000000 uImage\r\nBytes transferred = 3145728 (300000 hex)\r\n\xed\x95\x9c\r\n=> ";
    BoardLines whole;
    const QStringList expected = whole.add(output);
    ASSERT_EQ(expected.size(), 3);
    BoardLines bytewise;
    QStringList lines;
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
    reader.add("T", 1);
    EXPECT_LE(reader.unfinished().size(), BoardLines::kMaxLineLength);
    EXPECT_TRUE(reader.unfinished().endsWith(QStringLiteral("#T")));
}
