/*
 * Checks how console::ConsoleFilter turns raw console bytes into text, line end, carriage return
 * and backspace operations. Table cases go through allChunkings, feedChunks and render, so an
 * input is fed whole, cut in two at each place and byte by byte, and has to give the same result
 * string. That exercises the state a filter keeps between feed calls: a held CR, a partial UTF-8
 * character, an open escape sequence. The plain tests after the tables look at the operation list
 * itself, at reset, at empty input and at random bytes.
 */
#include "console/ConsoleFilter.h"

#include <gtest/gtest.h>

#include <QString>

#include <random>
#include <string>
#include <vector>

using console::ConsoleFilter;
using console::DisplayOp;
using namespace std::string_literals;

namespace {

// One readable line per operation sequence: text as is, the other
// operations as <NL>, <CR> and <BS>.
QString render(const std::vector<DisplayOp> &ops)
{
    // Adjacent Text operations run together here: "ab" followed by "cd" reads the same as one
    // "abcd". A test that cares how text is split has to look at the operations themselves.
    QString result;
    for (const DisplayOp &op : ops) {
        switch (op.kind) {
        case DisplayOp::Kind::Text:
            result += op.text;
            break;
        case DisplayOp::Kind::NewLine:
            result += u"<NL>";
            break;
        case DisplayOp::Kind::CarriageReturn:
            result += u"<CR>";
            break;
        case DisplayOp::Kind::Backspace:
            result += u"<BS>";
            break;
        }
    }
    return result;
}

// One filter takes all the chunks, so its state carries over from one to the next, and feed
// appends to the same list. Nothing marks the end of input: a CR still held after the last chunk
// does not show in the result.
std::vector<DisplayOp> feedChunks(const std::vector<std::string> &chunks)
{
    ConsoleFilter filter;
    std::vector<DisplayOp> ops;
    for (const std::string &chunk : chunks)
        filter.feed(chunk.data(), qsizetype(chunk.size()), ops);
    return ops;
}

// The same bytes cut in every possible place, and byte by byte.
std::vector<std::vector<std::string>> allChunkings(const std::string &bytes)
{
    std::vector<std::vector<std::string>> result{{bytes}};
    for (size_t cut = 1; cut < bytes.size(); ++cut)
        result.push_back({bytes.substr(0, cut), bytes.substr(cut)});
    // An input of n bytes, n at least 1, gives n + 1 chunkings: for "a\r\n" the whole, two cuts
    // and three single bytes. An empty input would leave this list empty, and the table test calls
    // front() on it.
    std::vector<std::string> single;
    for (char c : bytes)
        single.emplace_back(1, c);
    result.push_back(single);
    return result;
}

QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

// input is a std::string so that it can hold NUL bytes; such cases need the s suffix, because a
// plain literal would end at its first NUL. expected uses the notation of render.
struct FilterCase
{
    const char *name;
    std::string input;
    QString expected;
};

// GoogleTest finds this by argument-dependent lookup; without it a parameter would be printed as
// the raw bytes of the struct.
void PrintTo(const FilterCase &c, std::ostream *os)
{
    *os << c.name;
}

class ConsoleFilterTable : public ::testing::TestWithParam<FilterCase>
{ };

TEST_P(ConsoleFilterTable, GivesTheSameOperationsHoweverTheBytesAreCut)
{
    const FilterCase &c = GetParam();
    for (const auto &chunks : allChunkings(c.input)) {
        SCOPED_TRACE(::testing::Message()
                     << "in " << chunks.size() << " chunk(s), first " << chunks.front().size() << " byte(s)");
        EXPECT_EQ(render(feedChunks(chunks)).toStdString(), c.expected.toStdString());
    }
}

// U+FFFD, which stands in for malformed UTF-8; the Utf8 table pins down how many of them each kind
// of damage gives.
const QString kReplacement(QChar(0xFFFD));

// A CR cannot be judged until a later byte shows whether it belongs to a line end. In CrCrLf the
// second CR proves the first one lone, then pairs with the LF: <CR><NL>. A NUL decides nothing, so
// CR NUL LF is still one line end. The case names become test names, so they must be plain letters
// and digits and unique within a table.
INSTANTIATE_TEST_SUITE_P(LineEnds, ConsoleFilterTable,
                         ::testing::Values(FilterCase{"CrLf", "one\r\ntwo", "one<NL>two"},
                                           FilterCase{"LfCr", "one\n\rtwo", "one<NL>two"},
                                           FilterCase{"LoneLf", "one\ntwo", "one<NL>two"},
                                           FilterCase{"TwoLfs", "one\n\ntwo", "one<NL><NL>two"},
                                           FilterCase{"CrLfCrLfIsTwo", "a\r\n\r\nb", "a<NL><NL>b"},
                                           FilterCase{"LfCrLfCrIsTwo", "a\n\r\n\rb", "a<NL><NL>b"},
                                           FilterCase{"CrCrLf", "a\r\r\nb", "a<CR><NL>b"},
                                           FilterCase{"LoneCrReturns", "10%\r20%", "10%<CR>20%"},
                                           FilterCase{"CrAtEndIsHeld", "10%\r", "10%"},
                                           FilterCase{"CrThenBackspace", "ab\r\bc", "ab<CR><BS>c"},
                                           FilterCase{"NulBetweenCrAndLf", "a\r\0\nb"s, "a<NL>b"},
                                           FilterCase{"EscapeBetweenCrAndText", "50%\r\033[K60%", "50%<CR>60%"}),
                         [](const auto &testInfo) { return std::string(testInfo.param.name); });

// Literals are split where a hex escape meets a letter such as b, since \x7fb would be read as one
// longer escape. C1 controls arrive as two UTF-8 bytes, C2 80 to C2 9F; C2 A0, the no-break space,
// comes right after that range and stays. E2 80 A8, E2 80 A9 and EF B7 90 are U+2028, U+2029 and
// U+FDD0.
INSTANTIATE_TEST_SUITE_P(
    Controls, ConsoleFilterTable,
    ::testing::Values(FilterCase{"AutobootCountdown", "autoboot:  3\b\b\b 2", "autoboot:  3<BS><BS><BS> 2"},
                      FilterCase{"LineEditorErase", "=> ab\b \b", "=> ab<BS> <BS>"},
                      FilterCase{"NulAloneIsDropped", "a\0b\0\0c"s, "abc"}, FilterCase{"TabStays", "a\tb", "a\tb"},
                      FilterCase{"OtherC0AndDelDropped",
                                 "a\x01\x07\x0b\x0c\x1f\x7f"
                                 "b",
                                 "ab"},
                      FilterCase{"C1Dropped",
                                 "a\xc2\x85\xc2\x9b\xc2\x9f"
                                 "b",
                                 "ab"},
                      FilterCase{"SeparatorsDropped",
                                 "a\xe2\x80\xa8"
                                 "b\xe2\x80\xa9"
                                 "c\xef\xb7\x90"
                                 "d",
                                 "abcd"},
                      FilterCase{"NoBreakSpaceKept",
                                 "a\xc2\xa0"
                                 "b",
                                 u8("a\xc2\xa0"
                                    "b")}),
    [](const auto &testInfo) { return std::string(testInfo.param.name); });

// Octal escapes take at most three digits, so \0337 is ESC followed by 7. A line end inside a
// sequence is acted on while the sequence stays open, which is why ;2m vanishes in a<NL>b; CAN, a
// new ESC or a non-ASCII byte ends it. The unterminated OSC counts its ESC and ] towards
// kMaxEscapeLength, so kMaxEscapeLength - 2 of the 200 x are swallowed and the rest is text.
INSTANTIATE_TEST_SUITE_P(EscapeSequences, ConsoleFilterTable,
                         ::testing::Values(FilterCase{"SgrColours", "\033[1;32mOK\033[0m done", "OK done"},
                                           FilterCase{"PrivateCsi", "\033[?25lx\033[?25h", "x"},
                                           FilterCase{"OscWithBel", "\033]0;title\ax", "x"},
                                           FilterCase{"OscWithSt", "\033]0;title\033\\x", "x"},
                                           FilterCase{"DcsString", "\033Pq#0;2;0;0;0\033\\x", "x"},
                                           FilterCase{"TwoByteSequences", "\0337a\0338b\033cc", "abc"},
                                           FilterCase{"CharsetWithIntermediate", "\033(Bx", "x"},
                                           FilterCase{"LineEndInsideCsiIsCarriedOut", "a\033[1\r\n;2mb", "a<NL>b"},
                                           FilterCase{"CancelEndsSequence", "\033[12\x18x", "x"},
                                           FilterCase{"EscRestartsSequence", "\033[12\033[0mx", "x"},
                                           FilterCase{"NonAsciiEndsSequence", "\033[31\xed\x95\x9c",
                                                      u8("\xed\x95\x9c")},
                                           FilterCase{"UnterminatedOscGivesUp", "\033]" + std::string(200, 'x'),
                                                      QString(200 - (ConsoleFilter::kMaxEscapeLength - 2), u'x')}),
                         [](const auto &testInfo) { return std::string(testInfo.param.name); });

// A character that starts well but is cut off gives one U+FFFD, as F0 9F 98 before b does. Where
// the second byte cannot follow the first, each byte counts by itself: ED A0 80 gives three, F4 90
// 80 80 four. C0 never starts a character, so C0 AF gives two. An ESC or CR that cuts a character
// short keeps its own meaning.
INSTANTIATE_TEST_SUITE_P(
    Utf8, ConsoleFilterTable,
    ::testing::Values(FilterCase{"Korean", "\xed\x95\x9c\xea\xb8\x80 OK", u8("\xed\x95\x9c\xea\xb8\x80 OK")},
                      FilterCase{"FourByteCharacter",
                                 "a\xf0\x9f\x98\x80"
                                 "b",
                                 u8("a\xf0\x9f\x98\x80"
                                    "b")},
                      FilterCase{"InvalidByte",
                                 "a\xff"
                                 "b",
                                 "a" + kReplacement + "b"},
                      FilterCase{"LoneContinuationByte",
                                 "a\x80"
                                 "b",
                                 "a" + kReplacement + "b"},
                      FilterCase{"OverlongForm",
                                 "a\xc0\xaf"
                                 "b",
                                 "a" + kReplacement + kReplacement + "b"},
                      FilterCase{"EncodedSurrogate",
                                 "a\xed\xa0\x80"
                                 "b",
                                 "a" + kReplacement.repeated(3) + "b"},
                      FilterCase{"BeyondU10FFFF",
                                 "a\xf4\x90\x80\x80"
                                 "b",
                                 "a" + kReplacement.repeated(4) + "b"},
                      FilterCase{"TruncatedBeforeText",
                                 "a\xf0\x9f\x98"
                                 "b",
                                 "a" + kReplacement + "b"},
                      FilterCase{"TruncatedBeforeEscape", "\xe2\x82\033[0mx", kReplacement + "x"},
                      FilterCase{"TruncatedBeforeLineEnd", "a\xed\x95\r\nb", "a" + kReplacement + "<NL>b"}),
    [](const auto &testInfo) { return std::string(testInfo.param.name); });

// feed extends a Text operation already at the end of the list, even one from an earlier call, and
// the NUL in between adds nothing. After the line end "ef" has to start a new operation, the
// third.
TEST(ConsoleFilter, MergesAdjacentTextAcrossChunks)
{
    ConsoleFilter filter;
    std::vector<DisplayOp> ops;
    filter.feed("ab", 2, ops);
    filter.feed("\0cd"s.data(), 3, ops);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].text, u"abcd");

    filter.feed("\n", 1, ops);
    filter.feed("ef", 2, ops);
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[2].text, u"ef");
}

// Shown at once, the CR would be wrong if an LF came next. The "4" settles it as a lone one, so
// the second call yields both the CR and the text.
TEST(ConsoleFilter, HeldCarriageReturnShowsOnlyOnceTheNextByteCame)
{
    ConsoleFilter filter;
    std::vector<DisplayOp> ops;
    filter.feed("42%\r", 4, ops);
    EXPECT_EQ(render(ops), u"42%");
    filter.feed("4", 1, ops);
    EXPECT_EQ(render(ops), u"42%<CR>4");
}

TEST(ConsoleFilter, ResetForgetsWhatWasCarriedOver)
{
    // A held CR, two of a character's three bytes, an open CSI and an open OSC. Leftover state
    // would show in "mx": as <CR> or U+FFFD in front of it, or, after "\033[12", as a lone x,
    // because m would be taken as the final byte of the sequence.
    const std::vector<std::string> beforeReset{"a\r", "\xed\x95", "\033[12", "\033]0;x"};
    for (const std::string &pending : beforeReset) {
        SCOPED_TRACE(pending);
        ConsoleFilter filter;
        std::vector<DisplayOp> ops;
        filter.feed(pending.data(), qsizetype(pending.size()), ops);
        filter.reset();
        // Drops what the first chunk already gave, such as the "a" before the CR.
        ops.clear();
        filter.feed("mx", 2, ops);
        EXPECT_EQ(render(ops), u"mx");
    }
}

TEST(ConsoleFilter, IgnoresEmptyAndNullInput)
{
    ConsoleFilter filter;
    std::vector<DisplayOp> ops;
    // A null pointer is ignored even with a positive length, and a length of zero or less even
    // with a valid pointer.
    filter.feed(nullptr, 10, ops);
    filter.feed("x", 0, ops);
    filter.feed("x", -1, ops);
    EXPECT_TRUE(ops.empty());
}

// Line noise must never reach the pane as control characters, and an
// escape sequence that never ends must not swallow the text after it.
TEST(ConsoleFilter, GarbageNeverYieldsControlCharacters)
{
    // The fixed seed gives the same bytes on each run with a given standard library, so a failure
    // can be repeated. The distributions work on int because the standard does not allow char
    // types there.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> chunkSize(1, 300);
    // One filter lives through all rounds, so sequences and characters also get cut at chunk ends.
    ConsoleFilter filter;
    std::vector<DisplayOp> ops;
    std::string chunk;
    for (int round = 0; round < 3000; ++round) {
        chunk.resize(size_t(chunkSize(random)));
        for (char &c : chunk)
            c = char(byte(random));
        ops.clear();
        filter.feed(chunk.data(), qsizetype(chunk.size()), ops);
        for (const DisplayOp &op : ops) {
            // Text operations must carry some text, and the other kinds none.
            if (op.kind != DisplayOp::Kind::Text) {
                EXPECT_TRUE(op.text.isEmpty());
                continue;
            }
            ASSERT_FALSE(op.text.isEmpty());
            for (const QChar c : op.text) {
                const char16_t u = c.unicode();
                // Checked per UTF-16 unit: tab, 0x20 to 0x7E and everything from 0xA0 up pass,
                // which lets both halves of a surrogate pair through.
                ASSERT_TRUE(u == u'\t' || (u >= 0x20 && u != 0x7F && (u < 0x80 || u >= 0xA0)))
                    << "U+" << std::hex << int(u);
                // These four lie above 0xA0 and would pass the range test, yet the first two are
                // line and paragraph separators and the last two are noncharacters.
                ASSERT_TRUE(u != 0x2028 && u != 0x2029 && u != 0xFDD0 && u != 0xFDD1) << "U+" << std::hex << int(u);
            }
        }
    }
    ops.clear();
    filter.feed("\x18"
                "end",
                4, ops); // CAN ends whatever sequence was open
    // Not compared for equality: a CR or partial character pending from the last round may come
    // out before "end".
    EXPECT_TRUE(render(ops).endsWith(u"end"));
}

} // namespace
