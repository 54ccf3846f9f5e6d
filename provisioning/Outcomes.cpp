#include "provisioning/Outcomes.h"

#include "platform/ResultText.h"
#include "provisioning/BoardAnswers.h"
#include "provisioning/ImageChecks.h"

#include <algorithm>

namespace provisioning {

namespace {

QString stepFailure(const SequenceResult &result)
{
    if (!result.sendFailure.ok())
        return QStringLiteral("a line could not be sent to the board (%1)")
            .arg(platform::ReasonText(result.sendFailure));
    if (result.outcome == SequenceResult::Outcome::Aborted)
        return result.reason;
    const QString step = result.what.isEmpty() ? QStringLiteral("the sequence") : result.what;
    QString text = QStringLiteral("%1 failed").arg(step);
    if (!result.reason.isEmpty())
        text += QStringLiteral(": %1").arg(result.reason);
    if (!result.boardWords.isEmpty())
        text +=
            QStringLiteral("%1 the board said \"%2\"")
                .arg(result.reason.isEmpty() ? QStringLiteral(":") : QStringLiteral(";"), result.boardWords.trimmed());
    return text;
}

// Changes only the first letter, for a failure text that opens a sentence. The empty check is
// needed because an empty string has no character at index 0.
QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// Builds the Outcome of a failure; ok keeps its default of false. The reason is filled in even
// when the message is held back, so the record still tells why.
Outcome failed(const SequenceResult &result, const QString &paneLine, const QString &message)
{
    Outcome outcome;
    outcome.reason = FailureText(result);
    outcome.paneLine = paneLine;
    // A line that could not be sent is told by the port's own message, and
    // a stop the user asked for needs no message at all.
    if (result.sendFailure.ok() && result.outcome != SequenceResult::Outcome::Aborted)
        outcome.message = message;
    return outcome;
}

} // namespace

QString GroupedNumber(qint64 number)
{
    // The sign is set aside first, or -100 would become "-,100". Commas go in from the right, so
    // the positions still to come do not shift: 2500000 has 7 digits, gets one at 4, then at 1,
    // and the loop stops at -2.
    QString digits = QString::number(number < 0 ? -number : number);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return number < 0 ? QLatin1Char('-') + digits : digits;
}

QString FailureText(const SequenceResult &result)
{
    return stepFailure(result);
}

QString NoCrc32Notice()
{
    return QStringLiteral("The board has no crc32 command: its images are verified by their size only.");
}

bool BoardLacksCrc32(const SequenceResult &result)
{
    return std::any_of(result.answers.cbegin(), result.answers.cend(), LacksCrc32);
}

// Tells three endings apart: success, a failure while reading NAND back after the write, and a
// failure before that. The last two need different advice about what the board holds now.
Outcome FlashOutcome(const FlashRequest &request, const SequenceResult &result)
{
    const ImageKind kind = request.kind;
    const QString fileName = QString::fromUtf8(request.fileName);
    const QString image = QStringLiteral("%1 %2").arg(ImageShortName(kind), fileName);
    const NandRegion region = ImageRegion(kind, request.boardIndex);
    const QString where = QStringLiteral("0x%1").arg(region.nandOffset, 0, 16);
    if (result.ok()) {
        Outcome outcome;
        outcome.ok = true;
        // The byte count is read from the first answer only, so the download has to be the first
        // step that leaves an answer. A negative count means nothing was transferred; the outcome
        // is then still ok, but verified and crc32 stay empty.
        const qint64 bytes = result.answers.isEmpty() ? -1 : TransferredBytes(result.answers.first());
        if (bytes < 0) {
            outcome.paneLine = QStringLiteral("%1: the board's address lines were sent; %2 has no %3 layout, so "
                                              "nothing was written")
                                   .arg(image, QStringLiteral("this board type"), ImageShortName(kind));
            return outcome;
        }
        outcome.paneLine = QStringLiteral("%1: %2 bytes written to NAND at %3").arg(image, GroupedNumber(bytes), where);
        // The board's sums, in order: of the download, then of what NAND
        // gave back.
        QStringList sums;
        for (const QString &answer : result.answers) {
            if (const std::optional<quint32> crc = Crc32Answer(answer))
                sums << Crc32Text(*crc);
        }
        // The number of sums found tells how far the proof went. The sums are not compared here: a
        // successful result is taken to mean that they matched.
        if (sums.size() >= 2) {
            outcome.verified = QLatin1StringView(verification::kReadBack);
            outcome.crc32 = sums.last();
            outcome.paneLine += QStringLiteral(", read back and verified (crc32 %1)").arg(outcome.crc32);
        } else if (sums.size() == 1) {
            outcome.verified = QLatin1StringView(verification::kCrc32);
            outcome.crc32 = sums.first();
            outcome.paneLine +=
                QStringLiteral(", verified in the board's RAM before the write (crc32 %1)").arg(outcome.crc32);
        } else if (request.imageSize >= 0) {
            // Reached when no answer held a sum. With a negative image size there was nothing to
            // hold the count against, so verified stays empty.
            outcome.verified = QLatin1StringView(verification::kSize);
            outcome.paneLine += QStringLiteral(", verified by size");
        }
        return outcome;
    }

    // These two steps run after the write, so neither text further down would fit: the image is in
    // NAND but could not be confirmed.
    if (result.what == step::kReadBack || result.what == step::kReadBackCheck) {
        const QString consequence = QStringLiteral("NAND at %1 was written, but does not show the file: do not ship "
                                                   "this board; write the %2 again.")
                                        .arg(where, ImageName(kind));
        return failed(result, QStringLiteral("%1: written, but %2. %3").arg(image, stepFailure(result), consequence),
                      QStringLiteral("The %1 %2 was written to the board, but %3.\n\n%4")
                          .arg(ImageName(kind), fileName, stepFailure(result), consequence));
    }
    // Once a destructive step has started, the old contents can no longer be relied on, whichever
    // step failed. Before that the board is unchanged, and the text says so.
    const QString consequence = result.destructiveStepStarted
        ? QStringLiteral("The NAND region at %1 may hold a partial image now: write the %2 again before the board "
                         "starts.")
              .arg(where, ImageName(kind))
        : QStringLiteral("Nothing was erased or written.");
    const QString paneLine = QStringLiteral("%1: not written, %2. %3").arg(image, stepFailure(result), consequence);
    const QString message = QStringLiteral("The %1 %2 was not written to the board: %3.\n\n%4")
                                .arg(ImageName(kind), fileName, stepFailure(result), consequence);
    return failed(result, paneLine, message);
}

Outcome EraseOutcome(const SequenceResult &result)
{
    if (result.ok()) {
        Outcome outcome;
        outcome.ok = true;
        outcome.paneLine = QStringLiteral("NAND ERASE: the board erased its NAND");
        return outcome;
    }
    const QString text = QStringLiteral("The NAND was not erased: %1.").arg(stepFailure(result));
    return failed(result, QStringLiteral("NAND ERASE: %1").arg(stepFailure(result)), text);
}

Outcome ResetOutcome(bool enterUBoot, const SequenceResult &result)
{
    Outcome outcome;
    if (result.ok()) {
        outcome.ok = true;
        // A plain reset that worked leaves the pane line empty, which means no line is shown.
        if (enterUBoot)
            outcome.paneLine = QStringLiteral("Reset: the board stopped in U-Boot");
        return outcome;
    }
    // The message is the failure text alone, so it needs a capital and a period; the pane line has
    // a prefix and takes the text as it is.
    return failed(result, QStringLiteral("Reset: %1").arg(stepFailure(result)),
                  QStringLiteral("%1.").arg(capitalised(stepFailure(result))));
}

Outcome BoardTypeOutcome(const QString &model, const SequenceResult &result)
{
    if (result.ok()) {
        Outcome outcome;
        outcome.ok = true;
        outcome.paneLine = QStringLiteral("Board Type: the board is a \"%1\" now").arg(model);
        return outcome;
    }
    return failed(result, QStringLiteral("Board Type: %1").arg(stepFailure(result)),
                  QStringLiteral("The board did not take the model name \"%1\": %2.").arg(model, stepFailure(result)));
}

// Only words what became of the address; nothing is returned to a pool here. The refused flag
// counts only when the sequence failed, since success is checked first.
Outcome NewMacOutcome(const QString &macAddress, bool refused, const SequenceResult &result)
{
    if (result.ok()) {
        Outcome outcome;
        outcome.ok = true;
        outcome.paneLine = QStringLiteral("New MAC: the board has the address %1").arg(macAddress);
        return outcome;
    }
    if (refused)
        return failed(result,
                      QStringLiteral("New MAC: %1 was not given (%2); the address stays free")
                          .arg(macAddress, stepFailure(result)),
                      QStringLiteral("The board refused the MAC address %1: %2.\n\nThe address was not used and "
                                     "stays in the MAC field.")
                          .arg(macAddress, stepFailure(result)));
    // Failed without a refusal: the board may have stored the address already, so it is told as
    // spent. Offering it again could put one address on two boards.
    return failed(result, QStringLiteral("New MAC: %1 counts as given, but %2").arg(macAddress, stepFailure(result)),
                  QStringLiteral("The board may not keep the MAC address %1: %2.\n\nThe address counts as given and "
                                 "will not be handed out again.")
                      .arg(macAddress, stepFailure(result)));
}

} // namespace provisioning
