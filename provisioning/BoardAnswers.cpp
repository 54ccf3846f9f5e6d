#include "provisioning/BoardAnswers.h"

namespace provisioning {

namespace {

using namespace std::chrono_literals;

Answer answer(const char *pattern, Answer::Meaning meaning, bool onUnfinishedLine = false)
{
    Answer a;
    a.pattern = QRegularExpression(QString::fromLatin1(pattern));
    a.meaning = meaning;
    a.onUnfinishedLine = onUnfinishedLine;
    return a;
}

Answer failure(const char *pattern)
{
    return answer(pattern, Answer::Meaning::Failure);
}

// Failures any command may meet on its way.
void addCommandFailures(std::vector<Answer> &answers)
{
    answers.push_back(failure("^Unknown command\\b"));
    answers.push_back(failure("^## Command too long"));
    answers.push_back(failure("^## Error\\b"));
    answers.push_back(failure("^Usage:"));
}

const QRegularExpression kTransferred(QStringLiteral("^Bytes transferred = (\\d+)"));
const QRegularExpression kWritten(QStringLiteral("^\\s*(\\d+) bytes written: OK"));
const QRegularExpression kRead(QStringLiteral("^\\s*(\\d+) bytes read: OK"));
// common/hash.c: "crc32 for 82000000 ... 8202ffff ==> 6b0c3cad"
const QRegularExpression kCrc32(QStringLiteral("^crc32 for [0-9a-f]+ \\.\\.\\. [0-9a-f]+ ==> ([0-9a-f]{8})\\s*$"));
const QRegularExpression kNoCrc32(QStringLiteral("^Unknown command 'crc32'"));

// Write-once variables: "## Error: Can't overwrite "ethaddr"" on newer
// boards, the same without "## Error: " on older ones; a value that the
// variable's type refuses; a board without setenv.
const QRegularExpression kVariableRefusal(
    QStringLiteral("Can't overwrite|^## Error: flags type check|^Unknown command 'setenv'"));

// The evidence of `wait` holds only when the board's prompt follows it
// with nothing between but blank lines and the command's own closing
// output (`closing`); a restart in between is told as such.
void requireCleanEnd(Wait &wait, const char *closing, const QString &restartFailure)
{
    wait.closing = QRegularExpression(QString::fromLatin1(closing));
    wait.restart = RestartSigns();
    wait.restartFailure = restartFailure;
    wait.unprovenFailure =
        QStringLiteral("the board went on after %1 instead of returning to its prompt").arg(wait.what);
}

QString seconds(std::chrono::milliseconds time)
{
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(time).count());
}

// The refusals of "nand read"/"nand write" in cmd/nand.c and
// drivers/mtd/nand/raw/nand_util.c.
void addNandFailures(std::vector<Answer> &answers)
{
    answers.push_back(failure("^Offset exceeds device limit"));
    answers.push_back(failure("^Size exceeds (partition or )?device limit"));
    answers.push_back(failure("is not a number$"));
    answers.push_back(failure("^Unknown nand command suffix"));
    answers.push_back(failure("^no devices available"));
}

// crc32 sums a few MB/s even on a slow board.
std::chrono::milliseconds crcTimeLimit(quint64 length)
{
    constexpr quint64 kSlowestBytesPerSecond = 2 * 1024 * 1024;
    return 30s + std::chrono::seconds(length / kSlowestBytesPerSecond);
}

Wait crcWait(const QString &what, quint64 length)
{
    Wait wait;
    wait.what = what;
    wait.answers.push_back(answer(kCrc32.pattern().toLatin1().constData(), Answer::Meaning::Evidence));
    wait.prompt = Wait::PromptMeans::Failure;
    wait.promptFailure = QStringLiteral("the board did not print its CRC-32");
    wait.timeLimit = crcTimeLimit(length);
    wait.timeLimitFailure =
        QStringLiteral("the board did not print its CRC-32 within %1 s").arg(seconds(wait.timeLimit));
    return wait;
}

} // namespace

Wait DownloadCrcWait(std::function<quint32()> fileCrc, quint64 length, const QString &image)
{
    Wait wait = crcWait(step::kDownloadCheck, length);
    // Before the command failures: a board without crc32 is no failure.
    wait.answers.push_back(answer(kNoCrc32.pattern().toLatin1().constData(), Answer::Meaning::Evidence));
    addCommandFailures(wait.answers);
    requireCleanEnd(wait, "^$", QStringLiteral("the board restarted after the download; nothing was erased"));
    wait.unprovenFailure += QStringLiteral("; nothing was erased");
    wait.confirm = [fileCrc, image](const QRegularExpressionMatch &match) -> QString {
        if (!match.hasCaptured(1))
            return QString(); // no crc32 on this board
        const quint32 board = match.captured(1).toUInt(nullptr, 16);
        const quint32 file = fileCrc();
        if (board == file)
            return QString();
        return QStringLiteral("the board's copy of %1 differs from the file (board %2, file %3); nothing was erased")
            .arg(image, Crc32Text(board), Crc32Text(file));
    };
    return wait;
}

Wait ReadBackWait(quint64 length)
{
    Wait wait;
    wait.what = step::kReadBack;
    std::vector<Answer> &a = wait.answers;
    a.push_back(answer(kRead.pattern().toLatin1().constData(), Answer::Meaning::Evidence));
    a.push_back(failure("bytes read: ERROR"));
    a.push_back(failure("^NAND read from offset .* failed"));
    addNandFailures(a);
    addCommandFailures(a);
    wait.prompt = Wait::PromptMeans::Failure;
    wait.promptFailure = QStringLiteral("the board did not confirm the read");
    requireCleanEnd(wait, "^$", QStringLiteral("the board restarted while reading NAND back"));
    // Reading NAND is faster than writing it.
    constexpr quint64 kSlowestBytesPerSecond = 512 * 1024;
    wait.timeLimit = 60s + std::chrono::seconds(length / kSlowestBytesPerSecond);
    wait.timeLimitFailure =
        QStringLiteral("the board did not finish reading NAND within %1 s").arg(seconds(wait.timeLimit));
    wait.confirm = [length](const QRegularExpressionMatch &match) -> QString {
        const quint64 got = match.captured(1).toULongLong();
        if (got != length)
            return QStringLiteral("the board read %1 bytes back, the image has %2").arg(got).arg(length);
        return QString();
    };
    return wait;
}

Wait ReadBackCrcWait(std::function<quint32()> fileCrc, quint64 length, quint64 nandOffset, const QString &image)
{
    Wait wait = crcWait(step::kReadBackCheck, length);
    addCommandFailures(wait.answers);
    requireCleanEnd(wait, "^$", QStringLiteral("the board restarted while checking NAND"));
    wait.confirm = [fileCrc, nandOffset, image](const QRegularExpressionMatch &match) -> QString {
        const quint32 board = match.captured(1).toUInt(nullptr, 16);
        const quint32 file = fileCrc();
        if (board == file)
            return QString();
        return QStringLiteral("NAND at 0x%1 holds other bytes than %2 (board %3, file %4)")
            .arg(nandOffset, 0, 16)
            .arg(image, Crc32Text(board), Crc32Text(file));
    };
    return wait;
}

bool LacksCrc32(const QString &line)
{
    return kNoCrc32.match(line).hasMatch();
}

std::optional<quint32> Crc32Answer(const QString &line)
{
    const QRegularExpressionMatch match = kCrc32.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toUInt(nullptr, 16);
}

QString Crc32Text(quint32 crc)
{
    return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0'));
}

const QRegularExpression &RestartSigns()
{
    // arch/*/lib/reset.c, the banner of common/board_f.c and SPL,
    // board_init_f's DRAM line, common/autoboot.c.
    static const QRegularExpression signs(
        QStringLiteral("^(resetting|Resetting)\\b|^U-Boot (SPL |TPL )?\\d{4}\\.\\d{2}|^DRAM:|"
                       "Hit any key to stop autoboot|autoboot in \\d"));
    return signs;
}

qint64 TransferredBytes(const QString &line)
{
    const QRegularExpressionMatch match = kTransferred.match(line);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

bool IsVariableRefusal(const QString &boardWords)
{
    return kVariableRefusal.match(boardWords).hasMatch();
}

Wait DownloadWait(qint64 expectedSize, quint64 maxSize)
{
    Wait wait;
    wait.what = step::kDownload;
    std::vector<Answer> &a = wait.answers;
    // Proven once the board is back at its prompt: only then may the next
    // line go out without a command of it still reading the input.
    a.push_back(answer(kTransferred.pattern().toLatin1().constData(), Answer::Meaning::Evidence));
    // net/tftp.c and net/net.c
    a.push_back(failure("^TFTP error"));
    a.push_back(failure("^Not retrying"));
    a.push_back(failure("Retry count exceeded")); // also "ARP Retry count exceeded"
    a.push_back(failure("^TFTP server died"));
    a.push_back(failure("^Abort$"));          // Ctrl-C on the board's side
    a.push_back(failure("^\\*\\*\\* ERROR")); // `serverip' / `ipaddr' not set
    a.push_back(failure("^No ethernet found"));
    a.push_back(failure("^Invalid (blk size|timeout val)"));
    a.push_back(failure("^Error: .* address not set"));
    addCommandFailures(a);
    wait.prompt = Wait::PromptMeans::Failure;
    wait.promptFailure = QStringLiteral("the board ended the download without saying how many bytes it got");
    // net/tftp.c ends with the rate and "done", net/net.c with the count;
    // after a restart the copy in RAM is gone.
    requireCleanEnd(wait, "^\\s*(done|[\\d.]+ [KMGT]?i?B/s)\\s*$",
                    QStringLiteral("the board restarted after the download; nothing was erased"));
    wait.unprovenFailure += QStringLiteral("; nothing was erased");

    // The board prints a mark every few blocks, at the least once for
    // every fiftieth of the image; allow a slow network between marks.
    constexpr quint64 kSlowestBytesPerSecond = 64 * 1024;
    const quint64 size = expectedSize >= 0 ? quint64(expectedSize) : maxSize;
    wait.stallLimit = 30s + std::chrono::seconds(size / 50 / kSlowestBytesPerSecond);
    wait.progress = QRegularExpression(QStringLiteral("#|Bytes transferred"));
    wait.stallFailure = QStringLiteral("the download made no progress for %1 s").arg(seconds(wait.stallLimit));
    wait.timeLimit = 60s + std::chrono::seconds(size / (2 * kSlowestBytesPerSecond));
    wait.timeLimitFailure = QStringLiteral("the download took longer than %1 s").arg(seconds(wait.timeLimit));
    // U-Boot starts an unreachable server's download again for ever.
    wait.stopBoardOnFailure = true;

    wait.confirm = [expectedSize, maxSize](const QRegularExpressionMatch &match) -> QString {
        const qint64 got = match.captured(1).toLongLong();
        if (expectedSize >= 0 && got != expectedSize)
            return QStringLiteral("the board got %1 bytes, the image has %2").arg(got).arg(expectedSize);
        if (quint64(got) > maxSize)
            return QStringLiteral("the board got %1 bytes, more than the %2 bytes of its NAND region")
                .arg(got)
                .arg(maxSize);
        return QString();
    };
    return wait;
}

Wait ProgramWait(quint64 length, bool thenSaveEnvironment)
{
    Wait wait;
    wait.what = step::kProgram;
    std::vector<Answer> &a = wait.answers;
    // With saveenv behind it on the line, the saved environment's wait
    // reads on to the prompt.
    a.push_back(answer(kWritten.pattern().toLatin1().constData(),
                       thenSaveEnvironment ? Answer::Meaning::Success : Answer::Meaning::Evidence));
    a.push_back(failure("bytes written: ERROR"));
    a.push_back(failure("^ERROR$")); // the erase failed
    a.push_back(failure("^Offset exceeds device limit"));
    a.push_back(failure("^Size exceeds (partition or )?device limit"));
    a.push_back(failure("^Attempt to write non page-aligned data"));
    a.push_back(failure("is not a number$"));
    a.push_back(failure("^Unknown nand command suffix"));
    a.push_back(failure("^no devices available"));
    a.push_back(failure("^NAND write to offset .* failed"));
    addCommandFailures(a);
    wait.prompt = Wait::PromptMeans::Failure;
    wait.promptFailure = QStringLiteral("the board did not confirm the write");
    requireCleanEnd(wait, "^$", QStringLiteral("the board restarted after the write"));
    // Erasing and writing NAND take a few MB/s; a slow chip a tenth of it.
    constexpr quint64 kSlowestBytesPerSecond = 256 * 1024;
    wait.timeLimit = 120s + std::chrono::seconds(2 * length / kSlowestBytesPerSecond);
    wait.timeLimitFailure =
        QStringLiteral("the board did not finish the write within %1 s").arg(seconds(wait.timeLimit));
    return wait;
}

Wait SaveEnvironmentWait()
{
    Wait wait;
    wait.what = step::kSaveEnvironment;
    std::vector<Answer> &a = wait.answers;
    a.push_back(answer(kVariableRefusal.pattern().toLatin1().constData(), Answer::Meaning::Failure));
    a.push_back(failure("FAILED|Failed|failed"));
    a.push_back(failure("\\bERROR\\b|\\bError\\b"));
    a.push_back(failure("^Saving Environment to nowhere"));
    a.push_back(failure("^Timeout writing"));
    addCommandFailures(a);
    // "Writing to NAND... OK" and a last "OK" on newer boards, "Writing to
    // Nand... done" on older ones; a flash board says "done" after its
    // erase too, so only the end of the command settles it.
    a.push_back(answer("(\\bOK|\\bdone)\\s*$", Answer::Meaning::Evidence));
    wait.prompt = Wait::PromptMeans::Failure;
    wait.promptFailure = QStringLiteral("the board did not confirm that it saved its environment");
    // The steps of env/*.c: erasing, writing, protecting again, and which
    // copy of a redundant environment is valid now.
    requireCleanEnd(wait,
                    "^Saving Environment|^Erasing|^Erased \\d+ sectors?|^Writing to|^(Un-)?[Pp]rotected \\d+ "
                    "sectors?|^Valid environment|^\\.*\\s*(done|OK)\\s*$",
                    QStringLiteral("the board restarted while saving its environment"));
    wait.timeLimit = 30s;
    wait.timeLimitFailure = QStringLiteral("the board did not save its environment within 30 s");
    return wait;
}

Wait EraseWait()
{
    Wait wait;
    wait.what = step::kErase;
    std::vector<Answer> &a = wait.answers;
    a.push_back(answer("^OK$", Answer::Meaning::Evidence));
    a.push_back(failure("^ERROR$"));
    a.push_back(failure("^nand - NAND sub-system")); // refused as incomplete: usage follows
    a.push_back(failure("^no devices available"));
    addCommandFailures(a);
    wait.prompt = Wait::PromptMeans::Failure;
    wait.promptFailure = QStringLiteral("the board did not confirm the erase");
    requireCleanEnd(wait, "^$", QStringLiteral("the board restarted after the erase"));
    wait.timeLimit = 600s;
    wait.timeLimitFailure = QStringLiteral("the board did not finish the erase within 600 s");
    return wait;
}

Wait ResetWait(std::chrono::milliseconds fallbackAfter, std::chrono::milliseconds timeLimit)
{
    Wait wait;
    wait.what = step::kReset;
    // common/autoboot.c: "Hit any key to stop autoboot:  3", counting in
    // place; other boards: "... autoboot in 3 seconds".
    Answer countdown = answer("Hit any key to stop autoboot|autoboot in\\b", Answer::Meaning::Reply, true);
    countdown.reply = QByteArray();
    wait.answers.push_back(countdown);
    wait.prompt = Wait::PromptMeans::Success;
    wait.fallbackReplyAfter = fallbackAfter;
    wait.fallbackReply = QByteArray();
    wait.timeLimit = timeLimit;
    wait.timeLimitFailure = QStringLiteral("no autoboot countdown and no prompt came from the board within %1 s "
                                           "after the reset")
                                .arg(seconds(timeLimit));
    return wait;
}

} // namespace provisioning
