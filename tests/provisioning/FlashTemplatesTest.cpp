#include "provisioning/FlashTemplates.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include <string>

using namespace provisioning;

namespace {

struct TemplateCase
{
    ImageKind kind;
    int board;
    const char *text;
};

// Written out in full for every board, not built from shared pieces, so a
// slip in one cell of the product's table shows up here.
const TemplateCase kTemplateCases[] = {
    {ImageKind::UBoot, 0, "mw.b 0x82000000 ff 0x100000; tftp 0x82000000 %s; nand erase 0 0x080000; nand write.i 0x82000000 0 0x80000; saveenv\n"},
    {ImageKind::UBoot, 1, "mw.b 0x82000000 ff 0x100000; tftp 0x82000000 %s; nand erase 0 0x080000; nand write.i 0x82000000 0 0x80000; saveenv\n"},
    {ImageKind::UBoot, 2, "mw.b 0x42000000 ff 0x100000; tftp 0x42000000 %s; nand erase 0 0x080000; nand write.i 0x42000000 0 0x80000; saveenv\n"},
    {ImageKind::UBoot, 3, "mw.b 0x82000000 ff 0x100000; tftp 0x82000000 %s; nand erase 0 0x080000; nand write.i 0x82000000 0 0x80000; saveenv\n"},
    {ImageKind::UBoot, 4, "mw.b 0x82000000 ff 0x100000; tftp 0x82000000 %s; nand erase 0 0x080000; nand write.i 0x82000000 0 0x80000; saveenv\n"},
    {ImageKind::UBoot, 5, "mw.b 0x82000000 ff 0x100000; tftp 0x82000000 %s; nand erase 0 0x080000; nand write.i 0x82000000 0 0x80000; saveenv\n"},
    {ImageKind::UBoot, 6, "mw.b 0x42000000 ff 0x100000; tftp 0x42000000 %s; nand erase 0 0x080000; nand write.i 0x42000000 0 0x80000; saveenv\n"},

    {ImageKind::Kernel, 0, "mw.b 82000000 ff f00000; tftp 82000000 %s; nand erase 100000 500000; nand write.i 82000000 100000 400000\n"},
    {ImageKind::Kernel, 1, "mw.b 82000000 ff f00000; tftp 82000000 %s; nand erase 100000 500000; nand write.i 82000000 100000 400000\n"},
    {ImageKind::Kernel, 2, "mw.b 42000000 ff f00000; tftp 42000000 %s; nand erase 100000 500000; nand write.i 42000000 100000 400000\n"},
    {ImageKind::Kernel, 3, "mw.b 82000000 ff f00000; tftp 82000000 %s; nand erase 100000 500000; nand write.i 82000000 100000 400000\n"},
    {ImageKind::Kernel, 4, "mw.b 82000000 ff f00000; tftp 82000000 %s; nand erase 100000 500000; nand write.i 82000000 100000 400000\n"},
    {ImageKind::Kernel, 5, "mw.b 82000000 ff f00000; tftp 82000000 %s; nand erase 100000 500000; nand write.i 82000000 100000 500000\n"},
    {ImageKind::Kernel, 6, "mw.b 42000000 ff f00000; tftp 42000000 %s; nand erase 100000 500000; nand write.i 42000000 100000 500000\n"},

    {ImageKind::Logo, 0, "tftp 82000000 %s; nand erase b00000 80000; nand write.i 82000000 b00000 80000\n"},
    {ImageKind::Logo, 1, "tftp 82000000 %s; nand erase b00000 80000; nand write.i 82000000 b00000 80000\n"},
    {ImageKind::Logo, 2, "tftp 42000000 %s; nand erase b00000 80000; nand write.i 42000000 b00000 80000\n"},
    {ImageKind::Logo, 3, "tftp 82000000 %s; nand erase b00000 80000; nand write.i 82000000 b00000 80000\n"},
    {ImageKind::Logo, 4, "tftp 82000000 %s; nand erase b00000 80000; nand write.i 82000000 b00000 80000\n"},
    {ImageKind::Logo, 5, "tftp 82000000 %s; nand erase b00000 80000; nand write.i 82000000 b00000 80000\n"},
    {ImageKind::Logo, 6, "tftp 42000000 %s; nand erase b00000 80000; nand write.i 42000000 b00000 80000\n"},

    {ImageKind::Rootfs, 0, "tftp 0x82000000 %s; nand erase 1000000 f000000; nand write.i 0x82000000 0x1000000 0x%08x\n"},
    {ImageKind::Rootfs, 1, "tftp 0x82000000 %s; nand erase 1000000 7000000; nand write.i 0x82000000 0x1000000 0x%08x\n"},
    {ImageKind::Rootfs, 2, "tftp 0x42000000 %s; nand erase 1000000 f000000; nand write.yaffs 0x42000000 0x1000000 0x%08x\n"},
    {ImageKind::Rootfs, 3, "tftp 0x82000000 %s; nand erase 1000000 f000000; nand write.yaffs 0x82000000 0x1000000 0x%08x\n"},
    {ImageKind::Rootfs, 4, "tftp 0x82000000 %s; nand erase 1000000 f000000; nand write.yaffs 0x82000000 0x1000000 0x%08x\n"},
    {ImageKind::Rootfs, 5, "tftp 0x82000000 %s; nand erase 1000000 f000000; nand write.yaffs 0x82000000 0x1000000 0x%08x\n"},
    {ImageKind::Rootfs, 6, "tftp 0x42000000 %s; nand erase 1000000 f000000; nand write.yaffs 0x42000000 0x1000000 0x%08x\n"},
};

const ImageKind kAllKinds[] = {ImageKind::UBoot, ImageKind::Kernel, ImageKind::Logo, ImageKind::Rootfs};

const char *KindName(ImageKind kind)
{
    switch (kind) {
    case ImageKind::UBoot: return "U-Boot";
    case ImageKind::Kernel: return "Kernel";
    case ImageKind::Logo: return "LOGO";
    case ImageKind::Rootfs: return "RootFS";
    }
    return "?";
}

std::string Trace(ImageKind kind, int board)
{
    return std::string(KindName(kind)) + " board " + std::to_string(board);
}

std::string Fill(ImageKind kind, int board, const QByteArray &name, quint32 length = 0)
{
    return FillTemplate(FlashTemplate(kind, board), name, length).toStdString();
}

} // namespace

TEST(FlashTemplate, EveryBoardAndImageHasItsExactLine)
{
    for (const TemplateCase &c : kTemplateCases) {
        SCOPED_TRACE(Trace(c.kind, c.board));
        const char *actual = FlashTemplate(c.kind, c.board);
        ASSERT_NE(actual, nullptr);
        EXPECT_EQ(std::string(actual), c.text);
    }
}

TEST(FlashTemplate, NoTemplateOutsideTheBoardRange)
{
    for (ImageKind kind : kAllKinds) {
        for (int board : {-1, 7, 8, -2147483647 - 1, 2147483647}) {
            SCOPED_TRACE(Trace(kind, board));
            EXPECT_EQ(FlashTemplate(kind, board), nullptr);
        }
    }
}

TEST(FlashTemplate, EraseLineIsTheBareCommand)
{
    EXPECT_STREQ(kEraseLine, "nand erase\n");
}

TEST(FillTemplate, InsertsTheFileNameAndKeepsTheRest)
{
    EXPECT_EQ(Fill(ImageKind::UBoot, 2, "u-boot.bin"),
              "mw.b 0x42000000 ff 0x100000; tftp 0x42000000 u-boot.bin; nand erase 0 0x080000; "
              "nand write.i 0x42000000 0 0x80000; saveenv\n");
    EXPECT_EQ(Fill(ImageKind::Logo, 0, "logo.jpg"),
              "tftp 82000000 logo.jpg; nand erase b00000 80000; nand write.i 82000000 b00000 80000\n");
    // A path ending in a separator gives an empty name: nothing is inserted.
    EXPECT_EQ(Fill(ImageKind::Kernel, 5, ""),
              "mw.b 82000000 ff f00000; tftp 82000000 ; nand erase 100000 500000; "
              "nand write.i 82000000 100000 500000\n");
}

TEST(FillTemplate, WritesTheRootfsLengthAsEightLowerCaseHexDigits)
{
    struct Case
    {
        quint32 length;
        const char *written;
    };
    const Case cases[] = {
        {5u * 1024 * 1024, "0x00500000"},
        {0, "0x00000000"},
        {0xf000000, "0x0f000000"},
        {0xabcdef, "0x00abcdef"},
        {0xffffffff, "0xffffffff"},
        {1, "0x00000001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(Fill(ImageKind::Rootfs, 3, "rootfs.yaffs2", c.length),
                  std::string("tftp 0x82000000 rootfs.yaffs2; nand erase 1000000 f000000; "
                              "nand write.yaffs 0x82000000 0x1000000 ")
                      + c.written + "\n");
    }
}

TEST(FillTemplate, LowBitsOfAFourGibibyteLengthWrap)
{
    // Callers hand over the low 32 bits of a larger size.
    const quint64 size = 0x100000010ull;
    EXPECT_EQ(Fill(ImageKind::Rootfs, 0, "big.ubi", quint32(size)),
              "tftp 0x82000000 big.ubi; nand erase 1000000 f000000; nand write.i 0x82000000 0x1000000 0x00000010\n");
}

TEST(FillTemplate, FormatLikeTextInTheFileNameIsInsertedLiterally)
{
    const char *names[] = {"%s", "%08x", "%n", "a%s%n%08x%%b", "%", "100%"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Fill(ImageKind::Rootfs, 2, name, 0x1234),
                  std::string("tftp 0x42000000 ") + name
                      + "; nand erase 1000000 f000000; nand write.yaffs 0x42000000 0x1000000 0x00001234\n");
        EXPECT_EQ(Fill(ImageKind::Logo, 6, name),
                  std::string("tftp 42000000 ") + name + "; nand erase b00000 80000; nand write.i 42000000 b00000 80000\n");
    }
}

TEST(FillTemplate, SpacesSemicolonsAndNonAsciiBytesPassUnchanged)
{
    // Refusing such names is the caller's business; the filling itself is
    // verbatim.
    EXPECT_EQ(Fill(ImageKind::Logo, 1, "my logo;reset"),
              "tftp 82000000 my logo;reset; nand erase b00000 80000; nand write.i 82000000 b00000 80000\n");
    const QByteArray korean = QString::fromUtf8("로고.jpg").toUtf8();
    EXPECT_EQ(Fill(ImageKind::Logo, 1, korean),
              "tftp 82000000 " + korean.toStdString() + "; nand erase b00000 80000; nand write.i 82000000 b00000 80000\n");
}

TEST(FillTemplate, NoTemplateGivesNoLine)
{
    EXPECT_TRUE(FillTemplate(nullptr, "u-boot.bin", 5).isEmpty());
    EXPECT_TRUE(FillTemplate(FlashTemplate(ImageKind::UBoot, 7), "u-boot.bin").isEmpty());
}

TEST(FillTemplate, EraseLineHasNoPlaceholder)
{
    EXPECT_EQ(FillTemplate(kEraseLine, "ignored", 42).toStdString(), "nand erase\n");
}

namespace {

struct RegionCase
{
    ImageKind kind;
    int board;
    quint64 offset;
    quint64 erase;
    quint64 write;
    quint64 maxSize;
};

const RegionCase kRegionCases[] = {
    {ImageKind::UBoot, 0, 0x0, 0x80000, 0x80000, 0x80000},
    {ImageKind::UBoot, 1, 0x0, 0x80000, 0x80000, 0x80000},
    {ImageKind::UBoot, 2, 0x0, 0x80000, 0x80000, 0x80000},
    {ImageKind::UBoot, 3, 0x0, 0x80000, 0x80000, 0x80000},
    {ImageKind::UBoot, 4, 0x0, 0x80000, 0x80000, 0x80000},
    {ImageKind::UBoot, 5, 0x0, 0x80000, 0x80000, 0x80000},
    {ImageKind::UBoot, 6, 0x0, 0x80000, 0x80000, 0x80000},

    {ImageKind::Kernel, 0, 0x100000, 0x500000, 0x400000, 0x400000},
    {ImageKind::Kernel, 1, 0x100000, 0x500000, 0x400000, 0x400000},
    {ImageKind::Kernel, 2, 0x100000, 0x500000, 0x400000, 0x400000},
    {ImageKind::Kernel, 3, 0x100000, 0x500000, 0x400000, 0x400000},
    {ImageKind::Kernel, 4, 0x100000, 0x500000, 0x400000, 0x400000},
    {ImageKind::Kernel, 5, 0x100000, 0x500000, 0x500000, 0x500000},
    {ImageKind::Kernel, 6, 0x100000, 0x500000, 0x500000, 0x500000},

    {ImageKind::Logo, 0, 0xb00000, 0x80000, 0x80000, 0x80000},
    {ImageKind::Logo, 1, 0xb00000, 0x80000, 0x80000, 0x80000},
    {ImageKind::Logo, 2, 0xb00000, 0x80000, 0x80000, 0x80000},
    {ImageKind::Logo, 3, 0xb00000, 0x80000, 0x80000, 0x80000},
    {ImageKind::Logo, 4, 0xb00000, 0x80000, 0x80000, 0x80000},
    {ImageKind::Logo, 5, 0xb00000, 0x80000, 0x80000, 0x80000},
    {ImageKind::Logo, 6, 0xb00000, 0x80000, 0x80000, 0x80000},

    {ImageKind::Rootfs, 0, 0x1000000, 0xf000000, 0, 0xf000000},
    {ImageKind::Rootfs, 1, 0x1000000, 0x7000000, 0, 0x7000000},
    {ImageKind::Rootfs, 2, 0x1000000, 0xf000000, 0, 0xf000000},
    {ImageKind::Rootfs, 3, 0x1000000, 0xf000000, 0, 0xf000000},
    {ImageKind::Rootfs, 4, 0x1000000, 0xf000000, 0, 0xf000000},
    {ImageKind::Rootfs, 5, 0x1000000, 0xf000000, 0, 0xf000000},
    {ImageKind::Rootfs, 6, 0x1000000, 0xf000000, 0, 0xf000000},
};

quint64 Hex(const QString &text)
{
    bool ok = false;
    const quint64 value = text.toULongLong(&ok, 16);
    EXPECT_TRUE(ok) << text.toStdString();
    return value;
}

} // namespace

TEST(ImageRegion, EveryBoardAndImage)
{
    for (const RegionCase &c : kRegionCases) {
        SCOPED_TRACE(Trace(c.kind, c.board));
        const NandRegion region = ImageRegion(c.kind, c.board);
        EXPECT_EQ(region.nandOffset, c.offset);
        EXPECT_EQ(region.eraseLength, c.erase);
        EXPECT_EQ(region.writeLength, c.write);
        EXPECT_EQ(MaxImageSize(c.kind, c.board), c.maxSize);
    }
}

TEST(ImageRegion, NothingFitsOutsideTheBoardRange)
{
    for (ImageKind kind : kAllKinds) {
        for (int board : {-1, 7}) {
            SCOPED_TRACE(Trace(kind, board));
            const NandRegion region = ImageRegion(kind, board);
            EXPECT_EQ(region.nandOffset, 0u);
            EXPECT_EQ(region.eraseLength, 0u);
            EXPECT_EQ(region.writeLength, 0u);
            EXPECT_EQ(MaxImageSize(kind, board), 0u);
        }
    }
}

TEST(ImageRegion, EveryRootfsThatFitsCanBeDescribedIn32Bits)
{
    for (int board = 0; board <= 6; ++board) {
        SCOPED_TRACE(board);
        EXPECT_LE(MaxImageSize(ImageKind::Rootfs, board), quint64(0xffffffffu));
    }
}

TEST(ImageRegion, AgreesWithTheNumbersTheTemplatesSend)
{
    // The regions guard the image size; the templates are what the board
    // does. They must describe the same flash.
    const QRegularExpression erase(QStringLiteral("nand erase ([0-9a-fx]+) ([0-9a-fx]+);"));
    const QRegularExpression write(QStringLiteral("nand write\\.\\w+ \\S+ ([0-9a-fx]+) ([0-9a-fx%]+)(;|\\n$)"));
    for (ImageKind kind : kAllKinds) {
        for (int board = 0; board <= 6; ++board) {
            SCOPED_TRACE(Trace(kind, board));
            const QString line = QString::fromLatin1(FlashTemplate(kind, board));
            const NandRegion region = ImageRegion(kind, board);
            const QRegularExpressionMatch erased = erase.match(line);
            const QRegularExpressionMatch written = write.match(line);
            ASSERT_TRUE(erased.hasMatch());
            ASSERT_TRUE(written.hasMatch());
            EXPECT_EQ(Hex(erased.captured(1)), region.nandOffset);
            EXPECT_EQ(Hex(erased.captured(2)), region.eraseLength);
            EXPECT_EQ(Hex(written.captured(1)), region.nandOffset);
            if (kind == ImageKind::Rootfs)
                EXPECT_EQ(written.captured(2).toStdString(), "0x%08x");
            else
                EXPECT_EQ(Hex(written.captured(2)), region.writeLength);
        }
    }
}
