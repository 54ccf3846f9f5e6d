#include "provisioning/FlashTemplates.h"

#include "provisioning/BoardTypes.h"

#include <QByteArrayList>

#include <array>
#include <cstring>

namespace provisioning {

namespace {

constexpr char kFileNamePlaceholder[] = "%s";
constexpr char kLengthPlaceholder[] = "%08x";
constexpr char kCommandSeparator[] = "; ";

// How a number is written on a line. U-Boot reads each of them as
// hexadecimal, with or without "0x"; every image's line keeps the spelling
// the boards have always been given.
struct Hex
{
    bool prefix;   // "0x" in front
    int minDigits; // leading zeros up to this many digits
};
constexpr Hex kBare{false, 0};
constexpr Hex kPrefixed{true, 0};

// How one image's line is written: the spelling of each of its numbers,
// and whether it ends by saving the board's environment.
struct LineForm
{
    Hex ramAddress;
    Hex fillLength;
    Hex eraseOffset;
    Hex eraseLength;
    Hex writeOffset;
    Hex writeLength;
    bool savesEnvironment;
};

constexpr PerImage<LineForm> kLineForms{{{
    {kPrefixed, kPrefixed, kBare, Hex{true, 6}, kBare, kPrefixed, true}, // U-Boot
    {kBare, kBare, kBare, kBare, kBare, kBare, false},                   // kernel
    {kBare, kBare, kBare, kBare, kBare, kBare, false},                   // logo
    {kPrefixed, kPrefixed, kBare, kBare, kPrefixed, kPrefixed, false},   // root file system
}}};

QByteArray Prefix(Hex hex)
{
    return hex.prefix ? QByteArray("0x") : QByteArray();
}

QByteArray Number(quint64 value, Hex hex)
{
    return Prefix(hex) + QByteArray::number(value, 16).rightJustified(hex.minDigits, '0');
}

const char *WriteCommand(ImageFormat format)
{
    // A YAFFS2 image holds each page's spare bytes, which only write.yaffs
    // puts into the spare area.
    return format == ImageFormat::Yaffs2 ? "nand write.yaffs" : "nand write.i";
}

// Fills RAM (optionally), downloads, erases the region and writes it.
QByteArray MakeFlashTemplate(const LineForm &form, const ImageLayout &image)
{
    const QByteArray ram = Number(image.ramAddress, form.ramAddress);
    const QByteArray writeLength = image.writeLength == kImageLength ? Prefix(form.writeLength) + kLengthPlaceholder
                                                                     : Number(image.writeLength, form.writeLength);
    QByteArrayList commands;
    if (image.fillLength != 0)
        commands << "mw.b " + ram + " ff " + Number(image.fillLength, form.fillLength);
    commands << "tftp " + ram + ' ' + kFileNamePlaceholder;
    commands << "nand erase " + Number(image.nandOffset, form.eraseOffset) + ' '
            + Number(image.eraseLength, form.eraseLength);
    commands << WriteCommand(image.format) + (' ' + ram) + ' ' + Number(image.nandOffset, form.writeOffset) + ' '
            + writeLength;
    if (form.savesEnvironment)
        commands << "saveenv";
    return commands.join(kCommandSeparator) + '\n';
}

using TemplateTable = std::array<PerImage<QByteArray>, kBoardTypeCount>;

const TemplateTable &FlashTemplates()
{
    static const TemplateTable templates = [] {
        TemplateTable made;
        for (int board = 0; board < kBoardTypeCount; ++board) {
            for (const ImageKind kind : kImageKinds)
                made[board][kind] = MakeFlashTemplate(kLineForms[kind], kBoards[board].images[kind]);
        }
        return made;
    }();
    return templates;
}

bool StartsWith(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

const char *FlashTemplate(ImageKind kind, int boardIndex)
{
    if (!IsBoardIndex(boardIndex))
        return nullptr;
    return FlashTemplates()[boardIndex][kind].constData();
}

QByteArray FillTemplate(const char *tmpl, const QByteArray &fileName, quint32 length)
{
    QByteArray line;
    if (!tmpl)
        return line;
    const QByteArray lengthText = QByteArray::number(length, 16).rightJustified(8, '0');
    line.reserve(int(std::strlen(tmpl)) + fileName.size() + lengthText.size());
    // Placeholders are looked for in the template only; what is inserted is
    // never scanned again, so a "%" in a file name stays as it is.
    for (const char *p = tmpl; *p;) {
        if (StartsWith(p, kFileNamePlaceholder)) {
            line += fileName;
            p += sizeof(kFileNamePlaceholder) - 1;
        } else if (StartsWith(p, kLengthPlaceholder)) {
            line += lengthText;
            p += sizeof(kLengthPlaceholder) - 1;
        } else {
            line += *p++;
        }
    }
    return line;
}

NandRegion ImageRegion(ImageKind kind, int boardIndex)
{
    const ImageLayout *const image = Layout(kind, boardIndex);
    if (!image)
        return {0, 0, 0};
    return {image->nandOffset, image->eraseLength, image->writeLength};
}

FlashLines SplitFlashLine(const QByteArray &filledLine)
{
    // The program starts with the command after the tftp command.
    const qsizetype tftp = filledLine.startsWith("tftp ") ? 0 : filledLine.indexOf("; tftp ");
    if (tftp < 0)
        return {};
    const qsizetype end = filledLine.indexOf(kCommandSeparator, tftp + 2);
    if (end < 0)
        return {};
    const QByteArray lineEnd = filledLine.endsWith('\n') ? QByteArray("\n") : QByteArray();
    return {filledLine.left(end) + lineEnd, filledLine.mid(end + qsizetype(sizeof(kCommandSeparator)) - 1)};
}

QByteArray Crc32Line(ImageKind kind, int boardIndex, quint32 length)
{
    const ImageLayout *const image = Layout(kind, boardIndex);
    if (!image)
        return {};
    const LineForm &form = kLineForms[kind];
    return "crc32 " + Number(image->ramAddress, form.ramAddress) + ' '
        + Number(length, Hex{form.writeLength.prefix, 0});
}

QByteArray ReadBackLine(ImageKind kind, int boardIndex, quint32 length)
{
    const ImageLayout *const image = Layout(kind, boardIndex);
    if (!image)
        return {};
    const LineForm &form = kLineForms[kind];
    return "nand read " + Number(image->ramAddress, form.ramAddress) + ' ' + Number(image->nandOffset, form.writeOffset)
        + ' ' + Number(length, Hex{form.writeLength.prefix, 0});
}

quint64 MaxImageSize(ImageKind kind, int boardIndex)
{
    const NandRegion region = ImageRegion(kind, boardIndex);
    return region.writeLength == kImageLength ? region.eraseLength : region.writeLength;
}

} // namespace provisioning
