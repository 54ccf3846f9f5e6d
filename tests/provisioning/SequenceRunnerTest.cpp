// The sequence runner and the board's answers, with a sender that records
// lines and a test that plays the board.

#include "provisioning/SequenceRunner.h"
#include "provisioning/BoardAnswers.h"
#include "provisioning/Sequences.h"

#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

using namespace provisioning;
using namespace std::chrono_literals;

namespace {

// Takes every line at once, unless told to fail them.
class FakeSender : public LineSender
{
public:
    // Notes the line and answers from the event loop, not from inside send(), so the runner is
    // never called back while it is still sending. The outcome is fixed now, and failNext applies
    // to one line only.
    void send(const QByteArray &line, Done done) override
    {
        lines << line;
        const SendResult result = failNext ? SendResult(base::Failure{"Input/output error", EIO}) : SendResult();
        failNext = false;
        pending = std::move(done);
        QTimer::singleShot(0, &context, [this, result] {
            // The callback is taken out and pending cleared before the call, because the call may
            // send the next line, which stores a new callback there. Clearing it afterwards would
            // lose that one. After cancel() there is nothing to take, and the timer does nothing.
            if (Done d = std::move(pending)) {
                pending = nullptr;
                d(result);
            }
        });
    }
    void cancel() override { pending = nullptr; }

    QList<QByteArray> lines;
    bool failNext = false;
    Done pending;
    QObject context; // drops the answers still queued when the sender goes
};

class RunnerTest : public ::testing::Test
{
protected:
    RunnerTest()
    {
        // The stored result doubles as the sign that the sequence is over, which is what
        // waitForEnd() looks for.
        QObject::connect(&runner, &SequenceRunner::finished, [this](const SequenceResult &r) { result = r; });
    }

    // Forgets the result and the lines of an earlier run first, so a test can play several
    // sequences and count lines from zero each time.
    void start(Sequence sequence)
    {
        result.reset();
        sender.lines.clear();
        ASSERT_TRUE(runner.start(std::move(sequence)));
    }
    // Accepts more lines than asked for, so a surplus line doesn't turn into a timeout; tests that
    // care compare the exact number afterwards. The wait has to run the event loop, since
    // FakeSender's answers come from there.
    bool waitForLines(int count)
    {
        return testsupport::WaitUntil([&] { return sender.lines.size() >= count; });
    }
    bool waitForEnd(int timeoutMs = 3000)
    {
        return testsupport::WaitUntil([&] { return result.has_value(); }, timeoutMs);
    }

    // Must stay above the runner, which is built with a reference to it and is destroyed before
    // it.
    FakeSender sender;
    SequenceRunner runner{sender};
    std::optional<SequenceResult> result;
};

const QByteArray kDownloadLine = "mw.b 82000000 ff f00000; tftp 82000000 uImage\n";
// The write length 400000 is hexadecimal for 4194304 bytes, the most a kernel download may bring;
// the tests of the region's limit rely on it.
const QByteArray kProgramLine = "nand erase 100000 500000; nand write.i 82000000 100000 400000\n";
const QByteArray kEcho = "=> mw.b 82000000 ff f00000; tftp 82000000 uImage\r\n";

FlashRequest kernelRequest(qint64 size)
{
    FlashRequest request;
    request.serverIp = 0xC0A80101;
    request.boardIp = 0xC0A80164;
    request.kind = ImageKind::Kernel;
    request.boardIndex = 0;
    request.fileName = "uImage";
    request.imageSize = size;
    return request;
}

} // namespace

TEST_F(RunnerTest, AKernelIsWrittenOnlyAfterTheBoardProvedItGotAllOfIt)
{
    start(FlashSequence(kernelRequest(3145728)));
    ASSERT_TRUE(waitForLines(3));
    EXPECT_EQ(sender.lines,
              (QList<QByteArray>{"setenv serverip 192.168.1.1\n", "setenv ipaddr 192.168.1.100\n", kDownloadLine}));
    // A prompt left over from the address lines, then the echo, then the
    // answer, cut into single bytes.
    const QByteArray answer = "=> " + kEcho
        + "Loading: ##########\r\n\t ####\r\ndone\r\n"
          "Bytes transferred = 3145728 (300000 hex)\r\n=> ";
    // Fed one byte at a time, so the runner has to put lines, echo and prompt together across
    // calls and can't rely on getting them whole.
    for (const char byte : answer)
        runner.feed(&byte, 1);
    ASSERT_TRUE(waitForLines(4));
    EXPECT_EQ(sender.lines[3], kProgramLine);
    runner.feed(
        "=> nand erase 100000 500000; nand write.i 82000000 100000 400000\r\n"
        "\r\nNAND erase: device 0 offset 0x100000, size 0x500000\r\nErasing at 0x5e0000 -- 100% complete.\r\nOK\r\n"
        "\r\nNAND write: device 0 offset 0x100000, size 0x400000\r\n 4194304 bytes written: OK\r\n=> ");
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(result->ok());
    EXPECT_TRUE(result->destructiveStepStarted);
    // The first answer kept is the download's. Should there be none, value() gives an empty string
    // instead of failing on the index.
    EXPECT_EQ(TransferredBytes(result->answers.value(0)), 3145728);
    EXPECT_EQ(sender.lines.size(), 4);
}

TEST_F(RunnerTest, EveryFailedDownloadStopsTheBoardAndErasesNothing)
{
    struct Case
    {
        const char *answer;
        const char *boardWords;  // empty: Velmora's own reason
        bool stopped;            // the board's command is stopped with Ctrl-C
        const char *reason = ""; // a part of Velmora's reason, when it matters
        const char *before = ""; // what the board printed before the echo of the line
    };
    const char *const restarted = "the board restarted after the download; nothing was erased";
    // The count has to be exact: 3145000 is 728 bytes short, 3145729 is one too many, and both
    // fail. Some answers end without a prompt, so those downloads must be given up on the words
    // alone.
    const Case cases[] = {
        {"\r\nTFTP error: 'File not found' (1)\r\nNot retrying...\r\n=> ", "TFTP error: 'File not found' (1)", true},
        {"Loading: T T T T T T T T T T \r\nRetry count exceeded; starting again\r\n",
         "Retry count exceeded; starting again", true},
        {"ARP Retry count exceeded; starting again\r\n", "ARP Retry count exceeded; starting again", true},
        {"Loading: ###\r\nAbort\r\n=> ", "Abort", true},
        {"*** ERROR: `serverip' not set\r\n=> ", "*** ERROR: `serverip' not set", true},
        {"Unknown command 'tftp' - try 'help'\r\n=> ", "Unknown command 'tftp' - try 'help'", true},
        {"Bytes transferred = 3145000 (2ffd28 hex)\r\n=> ", "Bytes transferred = 3145000 (2ffd28 hex)", true},
        {"Loading: ###\r\n=> ", "", false}, // back at the prompt without a word
        // One byte more than the image is no proof either.
        {"Bytes transferred = 3145729 (300001 hex)\r\n=> ", "Bytes transferred = 3145729 (300001 hex)", true},
        // The count, then a restart: the copy in RAM is gone, whatever the
        // prompt that follows says.
        {"Bytes transferred = 3145728 (300000 hex)\r\nresetting ...\r\n\r\nU-Boot 2023.01 (Jan 01 2023)\r\n"
         "Hit any key to stop autoboot:  0 \r\n=> ",
         "resetting ...", true, restarted},
        {"Bytes transferred = 3145728 (300000 hex)\r\n\r\nU-Boot SPL 2023.01 (Jan 01 2023)\r\nDRAM:  1 GiB\r\n",
         "U-Boot SPL 2023.01 (Jan 01 2023)", true, restarted},
        {"Bytes transferred = 3145728 (300000 hex)\r\nDRAM:  512 MiB\r\n", "DRAM:  512 MiB", true, restarted},
        // A countdown that counts in place has no line end yet.
        {"Bytes transferred = 3145728 (300000 hex)\r\nHit any key to stop autoboot:  2",
         "Hit any key to stop autoboot:  2", true, restarted},
        // Anything else between the count and the prompt voids the proof.
        {"Bytes transferred = 3145728 (300000 hex)\r\n## Booting kernel from Legacy Image at 82000000 ...\r\n=> ",
         "## Booting kernel from Legacy Image at 82000000 ...", true, "nothing was erased"},
        // A count printed before the echo of our line answers another
        // command.
        {"Loading: ###\r\n=> ", "", false, "without saying how many bytes",
         "\r\nBytes transferred = 3145728 (300000 hex)\r\n=> "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        start(FlashSequence(kernelRequest(3145728)));
        ASSERT_TRUE(waitForLines(3));
        // Goes in ahead of the echo, so a count in it must not be taken as the answer to this
        // download.
        runner.feed(c.before);
        runner.feed(kEcho);
        runner.feed(c.answer);
        // Back at the prompt, on its own or after the Ctrl-C.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return result.has_value() || sender.lines.size() == 4; }));
        // Gives a stopped command the prompt it ends with. Where the runner has already finished,
        // this late output must change nothing.
        runner.feed("<INTERRUPT>\r\n=> ");
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(result->outcome, SequenceResult::Outcome::Failed);
        EXPECT_EQ(result->what, step::kDownload);
        EXPECT_EQ(result->boardWords, QString::fromLatin1(c.boardWords));
        EXPECT_TRUE(result->reason.contains(QString::fromLatin1(c.reason))) << result->reason.toStdString();
        EXPECT_FALSE(result->destructiveStepStarted);
        // Two address lines and the download make three; the fourth, where there is one, is the
        // Ctrl-C and not a write.
        EXPECT_EQ(sender.lines.size(), c.stopped ? 4 : 3);
        EXPECT_EQ(sender.lines.last() == SequenceRunner::kCtrlC, c.stopped);
        EXPECT_FALSE(sender.lines.join().contains("nand"));
    }
}

TEST_F(RunnerTest, TheEraseWaitsForThePromptAfterTheCount)
{
    start(FlashSequence(kernelRequest(1000)));
    ASSERT_TRUE(waitForLines(3));
    // The count is right and whole lines follow it, but no prompt: the board may still be busy
    // with the command.
    runner.feed(kEcho + "Loading: #\r\ndone\r\nBytes transferred = 1000 (3e8 hex)\r\n\r\n");
    // Gives the runner the chance to send too early; without it, the check below would pass simply
    // because no event had been handled.
    QCoreApplication::processEvents();
    EXPECT_EQ(sender.lines.size(), 3) << "a line went out before the board's prompt came back";
    EXPECT_FALSE(result.has_value());
    runner.feed("=> ");
    ASSERT_TRUE(waitForLines(4));
    EXPECT_EQ(sender.lines[3], kProgramLine);
}

TEST_F(RunnerTest, ACountWithoutThePromptProvesNothing)
{
    // The board printed the count, then dropped its input: the limit ends
    // the wait as a failure, and the erase never goes out.
    Wait download = DownloadWait(1000, 4 * 1024 * 1024);
    download.timeLimit = 200ms;
    // Put together by hand so that the download's wait can carry the short limit of 200 ms.
    start({Step::send(kDownloadLine), Step::waitFor(download), Step::send(kProgramLine, true)});
    ASSERT_TRUE(waitForLines(1));
    runner.feed(kEcho + "Bytes transferred = 1000 (3e8 hex)\r\n");
    ASSERT_TRUE(waitForLines(2));
    EXPECT_EQ(sender.lines[1], SequenceRunner::kCtrlC);
    runner.feed("<INTERRUPT>\r\n=> ");
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(result->outcome, SequenceResult::Outcome::Failed);
    EXPECT_TRUE(result->reason.contains(QStringLiteral("prompt did not come back"))) << result->reason.toStdString();
    EXPECT_FALSE(result->destructiveStepStarted);
    EXPECT_FALSE(sender.lines.join().contains("nand"));
}

TEST_F(RunnerTest, NothingLargerThanTheRegionIsWrittenEvenWhenTheSizeIsNotKnown)
{
    start(FlashSequence(kernelRequest(-1)));
    ASSERT_TRUE(waitForLines(3));
    runner.feed(kEcho);
    // One byte more than the region's 0x400000. With the size unknown there is no count to compare
    // with, so the region is the only bound, and the reason has to name it.
    runner.feed("Bytes transferred = 4194305 (400001 hex)\r\n=> ");
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(result->outcome, SequenceResult::Outcome::Failed);
    EXPECT_TRUE(result->reason.contains(QStringLiteral("4194304"))) << result->reason.toStdString();
    EXPECT_FALSE(sender.lines.join().contains("nand"));
}

// The erase and write line has gone out by the time the board reports the error, so the result
// must say that the destructive step started. The board's words are kept as printed, with the
// leading space.
TEST_F(RunnerTest, AFailedWriteIsReportedAsSuch)
{
    start(FlashSequence(kernelRequest(1000)));
    ASSERT_TRUE(waitForLines(3));
    runner.feed(kEcho + "Bytes transferred = 1000 (3e8 hex)\r\n=> ");
    ASSERT_TRUE(waitForLines(4));
    runner.feed("=> " + kProgramLine
                + "\r\nNAND write: device 0 offset 0x100000, size 0x400000\r\n"
                  " 0 bytes written: ERROR\r\n=> ");
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(result->what, step::kProgram);
    EXPECT_EQ(result->boardWords, QStringLiteral(" 0 bytes written: ERROR"));
    EXPECT_TRUE(result->destructiveStepStarted);
}

TEST_F(RunnerTest, TheBootLoaderLineWaitsForItsSavedEnvironment)
{
    FlashRequest request = kernelRequest(1000);
    request.kind = ImageKind::UBoot;
    start(FlashSequence(request));
    ASSERT_TRUE(waitForLines(3));
    // The boot loader's commands are written with 0x in front of the numbers, so kEcho, which has
    // none, would not match the line that was sent.
    runner.feed("=> mw.b 0x82000000 ff 0x100000; tftp 0x82000000 uImage\r\nBytes transferred = 1000 (3e8 hex)\r\n=> ");
    ASSERT_TRUE(waitForLines(4));
    EXPECT_EQ(sender.lines[3], QByteArray("nand erase 0 0x080000; nand write.i 0x82000000 0 0x80000; saveenv\n"));
    // The write's OK ends only the first part of the line: saveenv is still running, so the
    // sequence must not be over yet.
    runner.feed(
        "=> nand erase 0 0x080000; nand write.i 0x82000000 0 0x80000; saveenv\r\n 524288 bytes written: OK\r\n");
    QCoreApplication::processEvents();
    EXPECT_FALSE(result.has_value());
    runner.feed("Saving Environment to NAND... Erasing NAND...\r\nWriting to NAND... FAILED!\r\nFailed (1)\r\n=> ");
    ASSERT_TRUE(waitForEnd());
    // The write succeeded and the save did not, and the result has to name the save.
    EXPECT_EQ(result->what, step::kSaveEnvironment);
}

// A kernel of 1000 bytes whose file sums to kFileCrc, verified.
constexpr quint32 kFileCrc = 0x6b0c3cad;
// 3e8 is 1000, the file's size and not the region's. The board's answer names the last byte it
// summed: 82000000 + 3e8 - 1 = 820003e7.
const QByteArray kCrcLine = "crc32 82000000 3e8";
const QByteArray kCrcEcho = "=> crc32 82000000 3e8\r\n";
const QByteArray kGoodSum = "crc32 for 82000000 ... 820003e7 ==> 6b0c3cad\r\n";
// Reads back just the 1000 bytes of the file, to the address the download used, so the same crc32
// line can then sum what NAND returned.
const QByteArray kReadBackLine = "nand read 82000000 100000 3e8";

// The CRC is held by a shared pointer, so a digest that is still running can fill it in after the
// sequence has been built.
FlashRequest verifiedKernel()
{
    FlashRequest request = kernelRequest(1000);
    request.imageCrc = std::make_shared<ImageCrc>(ImageCrc{true, kFileCrc});
    return request;
}

// Plays a board that downloaded 1000 bytes; the crc32 line is the fourth.
void downloadThousandBytes(SequenceRunner &runner)
{
    runner.feed(kEcho + "Loading: #\r\ndone\r\nBytes transferred = 1000 (3e8 hex)\r\n=> ");
}

TEST_F(RunnerTest, TheBoardsSumOfItsCopyDecidesTheErase)
{
    struct Case
    {
        const char *answer; // after the echo of the crc32 line
        bool erased;        // the erase and write went out
        const char *reason; // a part of the reason when not
    };
    // An empty reason matches any text, so the usage case pins only the failure and its step. A
    // board without crc32 goes on to the erase, but one that knows the command and gives no sum
    // does not.
    const Case cases[] = {
        {"crc32 for 82000000 ... 820003e7 ==> 6b0c3cad\r\n=> ", true, ""},
        // A board without the command keeps the size as its proof.
        {"Unknown command 'crc32' - try 'help'\r\n=> ", true, ""},
        {"crc32 for 82000000 ... 820003e7 ==> 1a2b3c4d\r\n=> ", false,
         "the board's copy of kernel uImage differs from the file (board 1a2b3c4d, file 6b0c3cad); nothing was "
         "erased"},
        // The sum, then a restart: the copy it summed is gone.
        {"crc32 for 82000000 ... 820003e7 ==> 6b0c3cad\r\nresetting ...\r\n\r\nU-Boot 2023.01 (Jan 01 2023)\r\n=> ",
         false, "the board restarted after the download; nothing was erased"},
        {"crc32 for 82000000 ... 820003e7 ==> 6b0c3cad\r\n## Booting kernel from Legacy Image at 82000000 ...\r\n=> ",
         false, "nothing was erased"},
        {"crc32 - checksum calculation\r\n\r\nUsage:\r\ncrc32 address count [addr]\r\n=> ", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        start(FlashSequence(verifiedKernel()));
        ASSERT_TRUE(waitForLines(3));
        downloadThousandBytes(runner);
        ASSERT_TRUE(waitForLines(4));
        EXPECT_EQ(sender.lines[3], kCrcLine);
        runner.feed(kCrcEcho + c.answer);
        if (c.erased) {
            ASSERT_TRUE(waitForLines(5));
            EXPECT_EQ(sender.lines[4], kProgramLine);
            // The erase has gone out, which is what this case is about; aborting drops the
            // read-back that would follow and frees the runner for the next case.
            runner.abort();
            continue;
        }
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(result->outcome, SequenceResult::Outcome::Failed);
        EXPECT_EQ(result->what, step::kDownloadCheck);
        EXPECT_TRUE(result->reason.contains(QString::fromLatin1(c.reason))) << result->reason.toStdString();
        EXPECT_FALSE(result->destructiveStepStarted);
        for (const QByteArray &line : sender.lines)
            EXPECT_FALSE(line.contains("nand")) << line.toStdString();
    }
}

TEST_F(RunnerTest, TheSumWaitsForTheFilesDigestAndAnUnreadableFileKeepsTheSize)
{
    // The digest is still being taken when the download is proven.
    auto crc = std::make_shared<ImageCrc>();
    FlashRequest request = kernelRequest(1000);
    request.imageCrc = crc;
    start(FlashSequence(request));
    ASSERT_TRUE(waitForLines(3));
    downloadThousandBytes(runner);
    QElapsedTimer quiet;
    quiet.start();
    // Keeps the event loop turning for 300 ms, so that a line sent too early would really show up.
    while (quiet.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(sender.lines.size(), 3) << "a line went out before the file's CRC-32 was known";
    // Both fields are set before events run again, so the runner can't see the digest as known
    // while its value is missing.
    crc->value = kFileCrc;
    crc->known = true;
    ASSERT_TRUE(waitForLines(4));
    EXPECT_EQ(sender.lines[3], kCrcLine);
    runner.abort();
    ASSERT_TRUE(waitForEnd());

    // A file the digest could not read: the size is the proof, nothing is
    // summed.
    crc->value.reset();
    start(FlashSequence(request));
    ASSERT_TRUE(waitForLines(3));
    downloadThousandBytes(runner);
    ASSERT_TRUE(waitForLines(4));
    EXPECT_EQ(sender.lines[3], kProgramLine);
    // The line was sent with a line feed at its end; trimming it lets the echo end in CRLF, as a
    // board prints it.
    runner.feed("=> " + kProgramLine.trimmed() + "\r\n 4194304 bytes written: OK\r\n=> ");
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(result->ok());
    // No crc32 before the write and no read-back after it.
    EXPECT_EQ(sender.lines.size(), 4);
}

TEST_F(RunnerTest, AHoldEndsWhenItsConditionHoldsOrFailsAtItsLimit)
{
    bool ready = false;
    Wait limit;
    limit.what = QStringLiteral("the check");
    limit.timeLimit = 300ms;
    limit.timeLimitFailure = QStringLiteral("not known in time");
    start({Step::send("a"), Step::holdUntil([&] { return ready; }, limit), Step::send("b")});
    ASSERT_TRUE(waitForLines(1));
    // Becomes true at 100 ms, well inside the limit of 300 ms. Nothing is fed to the runner, so it
    // has to look at the condition again by itself.
    QTimer::singleShot(100, [&] { ready = true; });
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(result->ok());
    EXPECT_EQ(sender.lines, (QList<QByteArray>{"a", "b"}));

    // Stays false this time, so the limit ends the hold with its own text and the line after it is
    // never sent.
    ready = false;
    start({Step::send("a"), Step::holdUntil([&] { return ready; }, limit), Step::send("b")});
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(result->outcome, SequenceResult::Outcome::Failed);
    EXPECT_EQ(result->what, QStringLiteral("the check"));
    EXPECT_EQ(result->reason, QStringLiteral("not known in time"));
    EXPECT_EQ(sender.lines, QList<QByteArray>{"a"});
}

TEST_F(RunnerTest, WhatNandGivesBackIsSummedAfterTheWrite)
{
    struct Case
    {
        const char *readAnswer; // after the echo of the nand read line
        const char *sum;        // the board's answer to the second crc32; empty when none is asked for
        bool ok;
        const char *what;
        const char *reason;
    };
    // The second sum differs from the file's in its last digit alone, 6b0c3cac against 6b0c3cad,
    // which must be enough to fail. In the last two cases the read itself fails or the board
    // restarts, so no second sum may be asked for.
    const Case cases[] = {
        {"\r\nNAND read: device 0 offset 0x100000, size 0x3e8\r\n 1000 bytes read: OK\r\n=> ",
         "crc32 for 82000000 ... 820003e7 ==> 6b0c3cad\r\n=> ", true, "", ""},
        {"\r\nNAND read: device 0 offset 0x100000, size 0x3e8\r\n 1000 bytes read: OK\r\n=> ",
         "crc32 for 82000000 ... 820003e7 ==> 6b0c3cac\r\n=> ", false, "the check of NAND",
         "NAND at 0x100000 holds other bytes than kernel uImage"},
        {"\r\nNAND read: device 0 offset 0x100000, size 0x3e8\r\nNAND read from offset 100000 failed -74\r\n 0 bytes "
         "read: ERROR\r\n=> ",
         "", false, "reading NAND back", ""},
        {"\r\nNAND read: device 0 offset 0x100000, size 0x3e8\r\n 1000 bytes read: OK\r\nresetting ...\r\n=> ", "",
         false, "reading NAND back", "restarted"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.readAnswer);
        start(FlashSequence(verifiedKernel()));
        ASSERT_TRUE(waitForLines(3));
        downloadThousandBytes(runner);
        ASSERT_TRUE(waitForLines(4));
        runner.feed(kCrcEcho + kGoodSum + "=> ");
        ASSERT_TRUE(waitForLines(5));
        runner.feed("=> " + kProgramLine.trimmed()
                    + "\r\n\r\nNAND write: device 0 offset 0x100000, size 0x400000\r\n"
                      " 4194304 bytes written: OK\r\n=> ");
        ASSERT_TRUE(waitForLines(6));
        EXPECT_EQ(sender.lines[5], kReadBackLine);
        runner.feed("=> " + kReadBackLine + "\r\n" + c.readAnswer);
        if (*c.sum) {
            ASSERT_TRUE(waitForLines(7));
            // The same line as before the write, but the read-back has since replaced the download
            // at that address, so it now sums what came out of NAND.
            EXPECT_EQ(sender.lines[6], kCrcLine);
            runner.feed(kCrcEcho + c.sum);
        }
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(result->ok(), c.ok) << result->reason.toStdString();
        EXPECT_EQ(result->what, QString::fromLatin1(c.what));
        EXPECT_TRUE(result->reason.contains(QString::fromLatin1(c.reason))) << result->reason.toStdString();
        // True in the failing cases as well: these checks come after the erase, so the board's
        // flash has already been changed.
        EXPECT_TRUE(result->destructiveStepStarted);
        // Two address lines, download, crc32, write and read-back make six; the second crc32 is
        // the seventh.
        EXPECT_EQ(sender.lines.size(), *c.sum ? 7 : 6);
    }
}

TEST_F(RunnerTest, OnlyTheProofsThatCanHoldAreAskedFor)
{
    // Picks the lines out of a sequence without running it, so waits and holds don't show up in
    // the comparison.
    const auto lines = [](const Sequence &sequence) {
        QList<QByteArray> sent;
        for (const Step &step : sequence) {
            if (step.kind == Step::Kind::Send)
                sent << step.line;
        }
        return sent;
    };
    FlashRequest request = verifiedKernel();
    EXPECT_EQ(lines(FlashSequence(request)).size(), 7);
    // Verification off, or no CRC of the file to hold the board's against:
    // the old lines alone.
    request.verify = false;
    EXPECT_EQ(lines(FlashSequence(request)), lines(FlashSequence(kernelRequest(1000))));
    request.verify = true;
    request.imageCrc.reset();
    EXPECT_EQ(lines(FlashSequence(request)), lines(FlashSequence(kernelRequest(1000))));
    // A YAFFS2 root file system is summed in RAM only; a UBI one is read back.
    request = verifiedKernel();
    request.kind = ImageKind::Rootfs;
    request.boardIndex = 2; // Series C: YAFFS2
    const QList<QByteArray> yaffs = lines(FlashSequence(request));
    // Two address lines, the download, its sum and the write. There is nothing after the write, so
    // NAND isn't read back.
    ASSERT_EQ(yaffs.size(), 5);
    EXPECT_EQ(yaffs[3], "crc32 0x42000000 0x3e8");
    EXPECT_TRUE(yaffs[4].contains("nand write.yaffs"));
    request.boardIndex = 0; // Series A: UBI
    const QList<QByteArray> ubi = lines(FlashSequence(request));
    // Compares the last two lines only and leaves open how many a UBI write needs before them.
    EXPECT_EQ(ubi.mid(ubi.size() - 2),
              (QList<QByteArray>{"nand read 0x82000000 0x1000000 0x3e8", "crc32 0x82000000 0x3e8"}));
}

TEST_F(RunnerTest, AStepWithAConditionIsPassedOverWhenItDoesNotHold)
{
    Wait prompt;
    prompt.prompt = Wait::PromptMeans::Success;
    QStringList seen;
    Step skipped = Step::send("skipped");
    // The condition gets the result as it stands when the step's turn comes. Keeping its answers
    // lets the test check below what had been gathered by then.
    skipped.when = [&seen](const SequenceResult &so) {
        seen = so.answers;
        return false;
    };
    Step taken = Step::send("taken");
    // Holds only if the condition is tested after the wait has added its answer; tested when the
    // sequence starts, the list would still be empty.
    taken.when = [](const SequenceResult &so) { return so.answers.size() == 1; };
    Step never = Step::waitFor(Wait());
    never.when = [](const SequenceResult &) { return false; };
    start({Step::send("first"), Step::waitFor(prompt), skipped, taken, never});
    ASSERT_TRUE(waitForLines(1));
    runner.feed("=> first\r\n=> ");
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(result->ok());
    EXPECT_EQ(sender.lines, (QList<QByteArray>{"first", "taken"}));
    // The answer starts behind the echo of the line, so only the prompt is left of what was fed.
    EXPECT_EQ(seen, QStringList{QStringLiteral("=> ")}) << "the condition sees what was proven before it";
}

TEST_F(RunnerTest, TheEnvironmentAnswersOfNewMac)
{
    struct Case
    {
        const char *answer;
        bool ok;
        bool refusal;
    };
    // The two flags separate three outcomes: saved, the variable refused, and the save failed. A
    // refusal counts as one even when the board goes on to save, as in the second refusal case. A
    // "done" counts only when it belongs to the write, not to the erase before it.
    const Case cases[] = {
        {"Saving Environment to NAND... Erasing NAND...\r\nWriting to NAND... OK\r\nOK\r\n=> ", true, false},
        {"Saving Environment to NAND...\r\nErasing Nand...\r\nWriting to Nand... done\r\n=> ", true, false},
        // A flash board's erase says "done" before its write fails.
        {"Saving Environment to Flash... Un-Protected 2 sectors\r\nErasing Flash...\r\n.. done\r\nErased 2 sectors"
         "\r\nWriting to Flash... Flash buffer write timeout at address 4000000 data 9b736361\r\nTimeout writing to "
         "Flash\r\nProtected 2 sectors\r\nFailed (1)\r\n=> ",
         false, false},
        {"## Error: Can't overwrite \"ethaddr\"\r\n## Error inserting \"ethaddr\" variable, errno=1\r\n", false, true},
        {"Can't overwrite \"ethaddr\"\r\nSaving Environment to NAND...\r\n", false, true},
        {"Unknown command 'setenv' - try 'help'\r\n", false, true},
        {"Saving Environment to NAND... Failed (1)\r\n", false, false},
        {"Saving Environment to nowhere...not possible\r\n", false, false},
        // A flash board's steps and a redundant environment's last word
        // belong to the save.
        {"Saving Environment to Flash... Un-Protected 2 sectors\r\nErasing Flash...\r\n.. done\r\nErased 2 sectors"
         "\r\nWriting to Flash... done\r\nProtected 2 sectors\r\n=> ",
         true, false},
        {"Saving Environment to SPIFlash... Erasing SPI flash...Writing to SPI flash...done\r\nValid environment: "
         "2\r\n",
         true, false},
        // Saved, then restarted: what the board holds is not known.
        {"Saving Environment to NAND... Erasing NAND...\r\nWriting to NAND... OK\r\nOK\r\nresetting ...\r\n", false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        start(NewMacSequence(QStringLiteral("00:11:22:33:44:55")));
        ASSERT_TRUE(waitForLines(1));
        EXPECT_EQ(sender.lines[0], QByteArray("setenv ethaddr 00:11:22:33:44:55; saveenv"));
        runner.feed("=> setenv ethaddr 00:11:22:33:44:55; saveenv\r\n");
        runner.feed(c.answer);
        // Gives a prompt to the answers that come without one; those that already had theirs
        // simply see a second.
        runner.feed("\r\n=> ");
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(result->ok(), c.ok);
        EXPECT_EQ(!result->ok() && IsVariableRefusal(result->boardWords), c.refusal);
    }
}

TEST_F(RunnerTest, APieceOfALineThatLooksLikeAPromptIsNoPrompt)
{
    // Echoed on a fresh line: no prompt learned from it.
    start(NewMacSequence(QStringLiteral("00:11:22:33:44:55")));
    ASSERT_TRUE(waitForLines(1));
    // Cut right after "## ", which looks like a prompt ending in "# " until the rest of the line
    // arrives.
    runner.feed("setenv ethaddr 00:11:22:33:44:55; saveenv\r\n## ");
    // Lets the runner act on the unfinished piece, so that mistaking it for a prompt would end the
    // wait here.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    runner.feed("Error: Can't overwrite \"ethaddr\"\r\nSaving Environment to NAND... OK\r\n=> ");
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(IsVariableRefusal(result->boardWords)) << result->reason.toStdString();
}

TEST_F(RunnerTest, ResetAnswersTheCountdownOnceOrFallsBackToALateCr)
{
    // A countdown before the fallback time: one CR, at once.
    start(ResetSequence(true));
    ASSERT_TRUE(waitForLines(1));
    // Stops in the middle of the countdown's line, so the runner must answer without waiting for a
    // line end.
    runner.feed("=> reset\r\nresetting ...\r\n\r\nU-Boot 2025.01\r\nHit any key to stop autoboot:  2");
    ASSERT_TRUE(waitForLines(2));
    // The board redraws the number with backspaces. The countdown is still the same one, so no
    // second line may go out for it.
    runner.feed("\b\b\b 1");
    runner.feed("\b\b\b 0 \r\n=> ");
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(result->ok());
    // The empty line is the answer to the countdown, and there is exactly one.
    EXPECT_EQ(sender.lines, (QList<QByteArray>{"reset", ""}));

    // No countdown recognised: the CR after the fallback time, and another
    // when the countdown shows up late.
    Wait wait = ResetWait(100ms, 3000ms);
    start({Step::send("reset"), Step::waitFor(wait)});
    // Nothing has been fed so far, so the second line can only come from the fallback after 100
    // ms.
    ASSERT_TRUE(waitForLines(2));
    // The countdown is worded differently here and comes after the fallback line. It gets a line
    // of its own, because the earlier one may have been lost while the board was starting.
    runner.feed("=> reset\r\nDDR training...\r\nautoboot in 1 seconds");
    ASSERT_TRUE(waitForLines(3));
    runner.feed("\r\nhisilicon # ");
    ASSERT_TRUE(waitForEnd());
    EXPECT_TRUE(result->ok()) << result->reason.toStdString();
    EXPECT_EQ(sender.lines, (QList<QByteArray>{"reset", "", ""}));
}

TEST_F(RunnerTest, TimeLimitsStallsAndAbortsEndAWait)
{
    Wait limited;
    limited.what = QStringLiteral("the test");
    limited.timeLimit = 150ms;
    limited.timeLimitFailure = QStringLiteral("too slow");
    start({Step::send("x"), Step::waitFor(limited), Step::send("never")});
    ASSERT_TRUE(waitForLines(1));
    // The echo has to be there for the wait's own text to be reported; the next run leaves it out
    // and gets kNoEcho for the same limit.
    runner.feed("=> x\r\n");
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(result->reason, QStringLiteral("too slow"));
    EXPECT_EQ(sender.lines.size(), 1);

    // A board that never echoed its line is told as such, whatever limit
    // ran out.
    start({Step::send("x"), Step::waitFor(limited), Step::send("never")});
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(result->reason, SequenceRunner::kNoEcho);

    Wait stalling;
    // The loop below runs for 1500 ms, longer than this limit, so the wait survives only if each
    // mark starts the stall time again. The overall limit of 10 s is too far off to end it.
    stalling.stallLimit = 1000ms;
    stalling.progress = QRegularExpression(QStringLiteral("#"));
    stalling.stallFailure = QStringLiteral("stalled");
    stalling.timeLimit = 10s;
    start({Step::send("x"), Step::waitFor(stalling)});
    ASSERT_TRUE(waitForLines(1));
    runner.feed("=> x\r\n");
    QElapsedTimer elapsed;
    elapsed.start();
    // Progress keeps it alive past its stall limit; other output does not.
    // Marks come every 50 ms: a machine that pauses for less than the
    // limit changes nothing.
    while (elapsed.elapsed() < 1500) {
        runner.feed("#");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_FALSE(result.has_value());
    // Output, but no match for the progress pattern: the stall time runs on from the last mark.
    runner.feed("T T T T");
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(result->reason, QStringLiteral("stalled"));

    start({Step::send("x"), Step::waitFor(limited), Step::send("never")});
    ASSERT_TRUE(waitForLines(1));
    runner.abort();
    // Checked without running the event loop, so abort() has to report the end before it returns.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, SequenceResult::Outcome::Aborted);
    EXPECT_FALSE(runner.isRunning());
    // Handles whatever was still queued when the sequence was aborted; none of it may send the
    // line that was left.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(sender.lines.size(), 1);
}

TEST_F(RunnerTest, ALineThatCannotBeSentEndsTheSequence)
{
    // Set before start(), which leaves it alone, so the very first line fails.
    sender.failNext = true;
    start(FlashSequence(kernelRequest(1000)));
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(result->outcome, SequenceResult::Outcome::Failed);
    // The sender's error number has to reach the result unchanged.
    EXPECT_EQ(result->sendFailure.systemError(), EIO);
    EXPECT_EQ(sender.lines.size(), 1);
}

TEST_F(RunnerTest, PausesKeepTheirLengthAndTheBoardIsReadMeanwhile)
{
    start(FlashSequence(kernelRequest(1000)));
    ASSERT_TRUE(waitForLines(1));
    QElapsedTimer elapsed;
    elapsed.start();
    runner.feed("=> setenv serverip 192.168.1.1\r\n=> "); // read during the pause
    ASSERT_TRUE(waitForLines(2));
    // Each address line is followed by a pause of 200 ms. The clock starts a little after the line
    // was sent, so 5 ms are allowed for that. The prompt fed above must not cut the pause short.
    EXPECT_GE(elapsed.elapsed(), 195);
    ASSERT_TRUE(waitForLines(3));
    EXPECT_GE(elapsed.elapsed(), 395);
}
