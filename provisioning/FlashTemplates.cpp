#include "provisioning/FlashTemplates.h"

#include "provisioning/BoardTypes.h"

#include <QList>

#include <cstring>

namespace provisioning {

namespace {

// Boards 2 and 6 have their RAM at 0x40000000, the others at 0x80000000.
constexpr const char *kUBoot82 =
    "mw.b 0x82000000 ff 0x100000; tftp 0x82000000 %s; nand erase 0 0x080000; "
    "nand write.i 0x82000000 0 0x80000; saveenv\n";
constexpr const char *kUBoot42 =
    "mw.b 0x42000000 ff 0x100000; tftp 0x42000000 %s; nand erase 0 0x080000; "
    "nand write.i 0x42000000 0 0x80000; saveenv\n";

constexpr const char *kKernel82Short =
    "mw.b 82000000 ff f00000; tftp 82000000 %s; nand erase 100000 500000; "
    "nand write.i 82000000 100000 400000\n";
constexpr const char *kKernel42Short =
    "mw.b 42000000 ff f00000; tftp 42000000 %s; nand erase 100000 500000; "
    "nand write.i 42000000 100000 400000\n";
constexpr const char *kKernel82Long =
    "mw.b 82000000 ff f00000; tftp 82000000 %s; nand erase 100000 500000; "
    "nand write.i 82000000 100000 500000\n";
constexpr const char *kKernel42Long =
    "mw.b 42000000 ff f00000; tftp 42000000 %s; nand erase 100000 500000; "
    "nand write.i 42000000 100000 500000\n";

constexpr const char *kLogo82 =
    "tftp 82000000 %s; nand erase b00000 80000; nand write.i 82000000 b00000 80000\n";
constexpr const char *kLogo42 =
    "tftp 42000000 %s; nand erase b00000 80000; nand write.i 42000000 b00000 80000\n";

// UBI images (boards 0, 1) go with write.i, YAFFS2 images with write.yaffs.
constexpr const char *kRootfsUbi240 =
    "tftp 0x82000000 %s; nand erase 1000000 f000000; nand write.i 0x82000000 0x1000000 0x%08x\n";
constexpr const char *kRootfsUbi112 =
    "tftp 0x82000000 %s; nand erase 1000000 7000000; nand write.i 0x82000000 0x1000000 0x%08x\n";
constexpr const char *kRootfsYaffs42 =
    "tftp 0x42000000 %s; nand erase 1000000 f000000; nand write.yaffs 0x42000000 0x1000000 0x%08x\n";
constexpr const char *kRootfsYaffs82 =
    "tftp 0x82000000 %s; nand erase 1000000 f000000; nand write.yaffs 0x82000000 0x1000000 0x%08x\n";

// Rows follow ImageKind, columns the board index.
constexpr const char *kFlashTemplates[kImageKindCount][kBoardTypeCount] = {
    {kUBoot82, kUBoot82, kUBoot42, kUBoot82, kUBoot82, kUBoot82, kUBoot42},
    {kKernel82Short, kKernel82Short, kKernel42Short, kKernel82Short, kKernel82Short,
     kKernel82Long, kKernel42Long},
    {kLogo82, kLogo82, kLogo42, kLogo82, kLogo82, kLogo82, kLogo42},
    {kRootfsUbi240, kRootfsUbi112, kRootfsYaffs42, kRootfsYaffs82, kRootfsYaffs82,
     kRootfsYaffs82, kRootfsYaffs42},
};

constexpr int Row(ImageKind kind)
{
    return static_cast<int>(kind);
}

bool IsImageKind(ImageKind kind)
{
    return Row(kind) >= 0 && Row(kind) < int(kImageKindCount);
}

constexpr char kFileNamePlaceholder[] = "%s";
constexpr char kCommandSeparator[] = "; ";

// The commands of a template, each as its words.
QList<QList<QByteArray>> Commands(const char *tmpl)
{
    QList<QList<QByteArray>> commands;
    for (const QByteArray &command : QByteArray(tmpl).trimmed().split(';'))
        commands << command.simplified().split(' ');
    return commands;
}

// U-Boot reads these numbers as hexadecimal, with or without "0x".
quint64 HexNumber(const QByteArray &text)
{
    return text.toULongLong(nullptr, 16);
}
constexpr char kLengthPlaceholder[] = "%08x";

bool StartsWith(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

const char *FlashTemplate(ImageKind kind, int boardIndex)
{
    if (!IsImageKind(kind) || !IsBoardIndex(boardIndex))
        return nullptr;
    return kFlashTemplates[Row(kind)][boardIndex];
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
    const char *const tmpl = FlashTemplate(kind, boardIndex);
    if (!tmpl)
        return {0, 0, 0};
    NandRegion region{0, 0, 0};
    for (const QList<QByteArray> &words : Commands(tmpl)) {
        if (words.size() == 4 && words[0] == "nand" && words[1] == "erase") {
            region.nandOffset = HexNumber(words[2]);
            region.eraseLength = HexNumber(words[3]);
        } else if (words.size() == 5 && words[0] == "nand" && words[1].startsWith("write")) {
            // A placeholder there stands for the image's own length.
            region.writeLength = words[4].contains('%') ? 0 : HexNumber(words[4]);
        }
    }
    return region;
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

quint64 MaxImageSize(ImageKind kind, int boardIndex)
{
    const NandRegion region = ImageRegion(kind, boardIndex);
    return kind == ImageKind::Rootfs ? region.eraseLength : region.writeLength;
}

} // namespace provisioning
