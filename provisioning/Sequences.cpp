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

} // namespace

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
    const bool proves = request.verify && request.imageCrc && request.imageSize > 0;
    const QString image =
        QStringLiteral("%1 %2").arg(ImageShortName(request.kind), QString::fromUtf8(request.fileName));
    sequence.push_back(Step::send(lines.download));
    sequence.push_back(Step::waitFor(DownloadWait(request.imageSize, MaxImageSize(request.kind, request.boardIndex))));
    if (proves) {
        sequence.push_back(Step::send(Crc32Line(request.kind, request.boardIndex, length)));
        sequence.push_back(Step::waitFor(DownloadCrcWait(*request.imageCrc, length, image)));
    }
    const bool savesEnvironment = lines.program.contains("saveenv");
    sequence.push_back(Step::send(lines.program, true));
    sequence.push_back(Step::waitFor(ProgramWait(region.eraseLength, savesEnvironment)));
    if (savesEnvironment)
        sequence.push_back(Step::waitFor(SaveEnvironmentWait()));
    // A YAFFS2 image holds spare bytes that the write puts beside the
    // pages: NAND's pages never read back as the file.
    const ImageLayout *const layout = Layout(request.kind, request.boardIndex);
    if (proves && layout->format != ImageFormat::Yaffs2) {
        // Only where the board summed its download: a board without crc32
        // has nothing to sum what it reads back with either.
        const auto boardSums = [](const SequenceResult &result) {
            return std::none_of(result.answers.cbegin(), result.answers.cend(), LacksCrc32);
        };
        Sequence readBack{Step::send(ReadBackLine(request.kind, request.boardIndex, length)),
                          Step::waitFor(ReadBackWait(length)),
                          Step::send(Crc32Line(request.kind, request.boardIndex, length)),
                          Step::waitFor(ReadBackCrcWait(*request.imageCrc, length, region.nandOffset, image))};
        for (Step &step : readBack) {
            step.when = boardSums;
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

Sequence BoardTypeSequence(const QString &model)
{
    return {Step::send("setenv model " + model.toUtf8() + "; saveenv"), Step::waitFor(SaveEnvironmentWait())};
}

Sequence NewMacSequence(const QString &macAddress)
{
    return {Step::send("setenv ethaddr " + macAddress.toUtf8() + "; saveenv"), Step::waitFor(SaveEnvironmentWait())};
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
