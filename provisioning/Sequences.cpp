#include "provisioning/Sequences.h"

#include "provisioning/BoardAnswers.h"
#include "provisioning/BoardTypes.h"
#include "provisioning/ImageChecks.h"

#include "platform/HostAddress.h"

#include <algorithm>

namespace provisioning {

namespace {

constexpr std::chrono::milliseconds kPrintEnvironmentBound{10000};

void addAddressLines(Sequence &sequence, quint32 serverIp, quint32 boardIp)
{
    sequence.push_back(Step::send(ServerAddressLine(serverIp)));
    sequence.push_back(Step::pauseFor(kLinePause));
    sequence.push_back(Step::send(BoardAddressLine(boardIp)));
    sequence.push_back(Step::pauseFor(kLinePause));
}

// A line sent for its effect alone: setenv says nothing when it works.
void addQuietLine(Sequence &sequence, const QByteArray &line)
{
    sequence.push_back(Step::send(line));
    sequence.push_back(Step::pauseFor(kLinePause));
}

// A line that saves the environment, with the window variable deleted first.
Sequence savingSequence(const QByteArray &line, bool unsetTftpWindow)
{
    Sequence sequence;
    if (unsetTftpWindow)
        addQuietLine(sequence, TftpWindowUnsetLine());
    sequence.push_back(Step::send(line));
    sequence.push_back(Step::waitFor(SaveEnvironmentWait()));
    return sequence;
}

} // namespace

QByteArray TftpWindowLine(int blocks)
{
    return QByteArray("setenv ") + kTftpWindowVariable + ' ' + QByteArray::number(blocks);
}

QByteArray TftpWindowUnsetLine()
{
    return QByteArray("setenv ") + kTftpWindowVariable;
}

QByteArray AddressLine(const char *variable, quint32 address)
{
    return QByteArray("setenv ") + variable + ' ' + platform::DottedQuad(address).toLatin1() + '\n';
}

QByteArray ServerAddressLine(quint32 address)
{
    return AddressLine("serverip", address);
}

QByteArray BoardAddressLine(quint32 address)
{
    return AddressLine("ipaddr", address);
}

Sequence LineSequence(const QByteArray &line)
{
    return {Step::send(line)};
}

Sequence FlashSequence(const FlashRequest &request)
{
    Sequence sequence;
    addAddressLines(sequence, request.serverIp, request.boardIp);
    const char *const flashTemplate = FlashTemplate(request.kind, request.boardIndex);
    if (!flashTemplate)
        return sequence;

    const quint32 length = request.imageSize >= 0 ? quint32(request.imageSize) : 0;
    const FlashLines lines = SplitFlashLine(FillTemplate(flashTemplate, request.fileName, length));
    const NandRegion region = ImageRegion(request.kind, request.boardIndex);
    const std::shared_ptr<const ImageCrc> crc = request.verify && request.imageSize > 0 ? request.imageCrc : nullptr;
    const QString image =
        QStringLiteral("%1 %2").arg(ImageShortName(request.kind), QString::fromUtf8(request.fileName));
    // One block a window is what the board does without the variable.
    const bool windowed = request.tftpWindow > 1;
    if (windowed)
        addQuietLine(sequence, TftpWindowLine(request.tftpWindow));
    sequence.push_back(Step::send(lines.download));
    sequence.push_back(Step::waitFor(DownloadWait(request.imageSize, MaxImageSize(request.kind, request.boardIndex))));
    // Deleted once the board is back at its prompt with the image proven,
    // before the line that may save the environment.
    if (windowed)
        addQuietLine(sequence, TftpWindowUnsetLine());
    // The file's CRC-32 comes from its digest, taken while the board
    // downloaded; a file that could not be read keeps the size as proof.
    const auto crcKnown = [crc](const SequenceResult &) { return crc->value.has_value(); };
    const auto fileCrc = [crc] { return crc->value.value_or(0); };
    if (crc) {
        Wait limit;
        limit.what = step::kDownloadCheck;
        limit.timeLimit = kImageCrcBound;
        limit.timeLimitFailure = QStringLiteral("the CRC-32 of %1 was not known within %2 s; nothing was erased")
                                     .arg(image)
                                     .arg(std::chrono::duration_cast<std::chrono::seconds>(kImageCrcBound).count());
        sequence.push_back(Step::holdUntil([crc] { return crc->known; }, std::move(limit)));
        Sequence proof{Step::send(Crc32Line(request.kind, request.boardIndex, length)),
                       Step::waitFor(DownloadCrcWait(fileCrc, length, image))};
        for (Step &step : proof) {
            step.when = crcKnown;
            sequence.push_back(std::move(step));
        }
    }
    const bool savesEnvironment = lines.program.contains("saveenv");
    sequence.push_back(Step::send(lines.program, true));
    sequence.push_back(Step::waitFor(ProgramWait(region.eraseLength, savesEnvironment)));
    if (savesEnvironment)
        sequence.push_back(Step::waitFor(SaveEnvironmentWait()));
    // A YAFFS2 image holds spare bytes that the write puts beside the
    // pages: NAND's pages never read back as the file.
    const ImageLayout *const layout = Layout(request.kind, request.boardIndex);
    if (crc && layout->format != ImageFormat::Yaffs2) {
        // Only where the board summed its download: a board without crc32
        // has nothing to sum what it reads back with either.
        const auto boardSummed = [crcKnown](const SequenceResult &result) {
            return crcKnown(result) && std::none_of(result.answers.cbegin(), result.answers.cend(), LacksCrc32);
        };
        Sequence readBack{Step::send(ReadBackLine(request.kind, request.boardIndex, length)),
                          Step::waitFor(ReadBackWait(length)),
                          Step::send(Crc32Line(request.kind, request.boardIndex, length)),
                          Step::waitFor(ReadBackCrcWait(fileCrc, length, region.nandOffset, image))};
        for (Step &step : readBack) {
            step.when = boardSummed;
            sequence.push_back(std::move(step));
        }
    }
    return sequence;
}

Sequence EraseSequence(quint32 serverIp, quint32 boardIp)
{
    Sequence sequence;
    addAddressLines(sequence, serverIp, boardIp);
    sequence.push_back(Step::send(kEraseLine, true));
    sequence.push_back(Step::waitFor(EraseWait()));
    return sequence;
}

Sequence BoardTypeSequence(const QString &model, bool unsetTftpWindow)
{
    return savingSequence("setenv model " + model.toUtf8() + "; saveenv", unsetTftpWindow);
}

Sequence NewMacSequence(const QString &macAddress, bool unsetTftpWindow)
{
    return savingSequence("setenv ethaddr " + macAddress.toUtf8() + "; saveenv", unsetTftpWindow);
}

Sequence PrintEnvironmentSequence()
{
    Wait wait;
    wait.what = QStringLiteral("printing the environment");
    wait.prompt = Wait::PromptMeans::Success;
    wait.timeLimit = kPrintEnvironmentBound;
    wait.timeLimitFailure = QStringLiteral("the board's prompt did not come back");
    return {Step::send("printenv"), Step::waitFor(std::move(wait))};
}

Sequence ResetSequence(bool enterUBoot)
{
    Sequence sequence{Step::send("reset")};
    if (enterUBoot)
        sequence.push_back(Step::waitFor(ResetWait(kResetFallbackCr, kResetBound)));
    return sequence;
}

} // namespace provisioning
