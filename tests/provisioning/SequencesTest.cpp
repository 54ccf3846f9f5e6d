// The TFTP window around Velmora's downloads: set on a line of its own
// before the download, deleted after it, and deleted before every line
// that saves the board's environment; with no window, the lines are those
// of a board whose environment is left alone.

#include "provisioning/Sequences.h"

#include "provisioning/BoardTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace provisioning;

namespace {

// What a sequence sends, in order.
std::vector<QByteArray> SentLines(const Sequence &sequence)
{
    std::vector<QByteArray> lines;
    for (const Step &step : sequence)
        if (step.kind == Step::Kind::Send)
            lines.push_back(step.line);
    return lines;
}

std::vector<std::string> AsText(const std::vector<QByteArray> &lines)
{
    std::vector<std::string> text;
    for (const QByteArray &line : lines)
        text.push_back(line.toStdString());
    return text;
}

FlashRequest Request(ImageKind kind, int board, int window)
{
    FlashRequest request;
    request.serverIp = 0xC0A80101;
    request.boardIp = 0xC0A80164;
    request.kind = kind;
    request.boardIndex = board;
    request.fileName = "image.bin";
    request.imageSize = 4096;
    request.tftpWindow = window;
    return request;
}

struct Named
{
    std::string name;
    Sequence sequence;
};

// Every sequence of the product that saves the environment or downloads.
std::vector<Named> AllSequences(int window)
{
    std::vector<Named> all;
    for (int board = 0; board < kBoardTypeCount; ++board)
        for (const ImageKind kind : kImageKinds)
            all.push_back({"board " + std::to_string(board) + " image " + std::to_string(int(kind)),
                           FlashSequence(Request(kind, board, window))});
    all.push_back({"board type", BoardTypeSequence(QStringLiteral("Series A"), window != 0)});
    all.push_back({"new MAC", NewMacSequence(QStringLiteral("02:00:00:00:00:01"), window != 0)});
    return all;
}

} // namespace

TEST(TftpWindowLinesTest, TheKernelsWindowIsSetBeforeItsDownloadAndDeletedBeforeItsWrite)
{
    const FlashRequest request = Request(ImageKind::Kernel, 0, 16);
    const Sequence sequence = FlashSequence(request);
    const std::vector<std::string> expected = {
        "setenv serverip 192.168.1.1\n", "setenv ipaddr 192.168.1.100\n",
        "setenv tftpwindowsize 16",      "mw.b 82000000 ff f00000; tftp 82000000 image.bin\n",
        "setenv tftpwindowsize",         "nand erase 100000 500000; nand write.i 82000000 100000 400000\n",
    };
    EXPECT_EQ(AsText(SentLines(sequence)), expected);

    // Each of the window's lines is followed by the line pause, and the
    // deletion comes only once the download's wait is over.
    for (std::size_t at = 0; at + 1 < sequence.size(); ++at) {
        if (sequence[at].kind != Step::Kind::Send || !sequence[at].line.startsWith("setenv tftpwindowsize"))
            continue;
        SCOPED_TRACE(sequence[at].line.toStdString());
        EXPECT_EQ(sequence[at + 1].kind, Step::Kind::Pause);
        EXPECT_EQ(sequence[at + 1].pause, kLinePause);
        EXPECT_FALSE(sequence[at].destroys);
        if (sequence[at].line == "setenv tftpwindowsize") {
            ASSERT_GT(at, 0u);
            EXPECT_EQ(sequence[at - 1].kind, Step::Kind::Wait);
        }
    }
}

TEST(TftpWindowLinesTest, EveryLineThatSavesTheEnvironmentFollowsTheDeletion)
{
    for (const Named &each : AllSequences(16)) {
        SCOPED_TRACE(each.name);
        const std::vector<QByteArray> lines = SentLines(each.sequence);
        for (std::size_t at = 0; at < lines.size(); ++at) {
            if (lines[at].contains("saveenv")) {
                ASSERT_GT(at, 0u) << lines[at].toStdString();
                EXPECT_EQ(lines[at - 1], "setenv tftpwindowsize") << lines[at].toStdString();
            }
            // The lines of the images themselves stay as they were.
            EXPECT_TRUE(lines[at].startsWith("setenv ") || !lines[at].contains("tftpwindowsize"));
        }
        const auto download =
            std::find_if(lines.begin(), lines.end(), [](const QByteArray &line) { return line.contains("tftp "); });
        if (download != lines.end()) {
            ASSERT_NE(download, lines.begin());
            EXPECT_EQ(*(download - 1), "setenv tftpwindowsize 16");
            ASSERT_NE(download + 1, lines.end());
            EXPECT_EQ(*(download + 1), "setenv tftpwindowsize");
        }
    }
}

TEST(TftpWindowLinesTest, WithoutAWindowNoLineNamesTheVariable)
{
    // 1 is what a board does without the variable.
    for (const int window : {0, 1}) {
        for (const Named &each : AllSequences(window)) {
            if (window == 1 && (each.name == "board type" || each.name == "new MAC"))
                continue; // their deletion follows the caller's choice, not a size
            SCOPED_TRACE(each.name + " window " + std::to_string(window));
            for (const QByteArray &line : SentLines(each.sequence))
                EXPECT_FALSE(line.contains("tftpwindowsize")) << line.toStdString();
        }
    }
}
