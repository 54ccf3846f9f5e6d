/*
 * Checks the U-Boot lines that put an image into NAND, from two sides. A written-out table pins
 * the exact text of each line, and a small parser splits the lines back into commands and compares
 * their numbers with ImageRegion, MaxImageSize and Layout. The BoardTable tests then check the
 * layout numbers themselves for size, overlap, alignment and RAM range. FillTemplate is tested on
 * the same templates, so a changed template shows up in its tests too.
 */
#include "provisioning/FlashTemplates.h"

#include "provisioning/BoardTypes.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace provisioning;

namespace {

// text is the unfilled template, with %s for the file name and, in root file system rows, %08x for
// the image length. The test loop visits only the rows listed, so a new board needs one row per
// kind here.
struct TemplateCase
{
    ImageKind kind;
    int board;
    const char *text;
};

// Written out in full for every board, not built from shared pieces, so a
// slip in one cell of the product's table shows up here.
const TemplateCase kTemplateCases[] = {
    {ImageKind::UBoot, 0,
     "mw.b 0x82000000 ff 0x100000; tftp 0x82000000 %s; nand erase 0 0x080000; nand write.i 0x82000000 0 0x80000; "
     "saveenv\n"},
    {ImageKind::UBoot, 1,
     "mw.b 0x82000000 ff 0x100000; tftp 0x82000000 %s; nand erase 0 0x080000; nand write.i 0x82000000 0 0x80000; "
     "saveenv\n"},
    {ImageKind::UBoot, 2,
     "mw.b 0x42000000 ff 0x100000; tftp 0x42000000 %s; nand erase 0 0x080000; nand write.i 0x42000000 0 0x80000; "
     "saveenv\n"},
    {ImageKind::UBoot, 3,
     "mw.b 0x82000000 ff 0x100000; tftp 0x82000000 %s; nand erase 0 0x080000; nand write.i 0x82000000 0 0x80000; "
     "saveenv\n"},
    {ImageKind::UBoot, 4,
     "mw.b 0x82000000 ff 0x100000; tftp 0x82000000 %s; nand erase 0 0x080000; nand write.i 0x82000000 0 0x80000; "
     "saveenv\n"},
    {ImageKind::UBoot, 5,
     "mw.b 0x82000000 ff 0x100000; tftp 0x82000000 %s; nand erase 0 0x080000; nand write.i 0x82000000 0 0x80000; "
     "saveenv\n"},
    {ImageKind::UBoot, 6,
     "mw.b 0x42000000 ff 0x100000; tftp 0x42000000 %s; nand erase 0 0x080000; nand write.i 0x42000000 0 0x80000; "
     "saveenv\n"},

    {ImageKind::Kernel, 0,
     "mw.b 82000000 ff f00000; tftp 82000000 %s; nand erase 100000 500000; nand write.i 82000000 100000 400000\n"},
    {ImageKind::Kernel, 1,
     "mw.b 82000000 ff f00000; tftp 82000000 %s; nand erase 100000 500000; nand write.i 82000000 100000 400000\n"},
    {ImageKind::Kernel, 2,
     "mw.b 42000000 ff f00000; tftp 42000000 %s; nand erase 100000 500000; nand write.i 42000000 100000 400000\n"},
    {ImageKind::Kernel, 3,
     "mw.b 82000000 ff f00000; tftp 82000000 %s; nand erase 100000 500000; nand write.i 82000000 100000 400000\n"},
    {ImageKind::Kernel, 4,
     "mw.b 82000000 ff f00000; tftp 82000000 %s; nand erase 100000 500000; nand write.i 82000000 100000 400000\n"},
    {ImageKind::Kernel, 5,
     "mw.b 82000000 ff f00000; tftp 82000000 %s; nand erase 100000 500000; nand write.i 82000000 100000 500000\n"},
    {ImageKind::Kernel, 6,
     "mw.b 42000000 ff f00000; tftp 42000000 %s; nand erase 100000 500000; nand write.i 42000000 100000 500000\n"},

    {ImageKind::Logo, 0, "tftp 82000000 %s; nand erase b00000 80000; nand write.i 82000000 b00000 80000\n"},
    {ImageKind::Logo, 1, "tftp 82000000 %s; nand erase b00000 80000; nand write.i 82000000 b00000 80000\n"},
    {ImageKind::Logo, 2, "tftp 42000000 %s; nand erase b00000 80000; nand write.i 42000000 b00000 80000\n"},
    {ImageKind::Logo, 3, "tftp 82000000 %s; nand erase b00000 80000; nand write.i 82000000 b00000 80000\n"},
    {ImageKind::Logo, 4, "tftp 82000000 %s; nand erase b00000 80000; nand write.i 82000000 b00000 80000\n"},
    {ImageKind::Logo, 5, "tftp 82000000 %s; nand erase b00000 80000; nand write.i 82000000 b00000 80000\n"},
    {ImageKind::Logo, 6, "tftp 42000000 %s; nand erase b00000 80000; nand write.i 42000000 b00000 80000\n"},

    {ImageKind::Rootfs, 0,
     "tftp 0x82000000 %s; nand erase 1000000 f000000; nand write.i 0x82000000 0x1000000 0x%08x\n"},
    {ImageKind::Rootfs, 1,
     "tftp 0x82000000 %s; nand erase 1000000 7000000; nand write.i 0x82000000 0x1000000 0x%08x\n"},
    {ImageKind::Rootfs, 2,
     "tftp 0x42000000 %s; nand erase 1000000 f000000; nand write.yaffs 0x42000000 0x1000000 0x%08x\n"},
    {ImageKind::Rootfs, 3,
     "tftp 0x82000000 %s; nand erase 1000000 f000000; nand write.yaffs 0x82000000 0x1000000 0x%08x\n"},
    {ImageKind::Rootfs, 4,
     "tftp 0x82000000 %s; nand erase 1000000 f000000; nand write.yaffs 0x82000000 0x1000000 0x%08x\n"},
    {ImageKind::Rootfs, 5,
     "tftp 0x82000000 %s; nand erase 1000000 f000000; nand write.yaffs 0x82000000 0x1000000 0x%08x\n"},
    {ImageKind::Rootfs, 6,
     "tftp 0x42000000 %s; nand erase 1000000 f000000; nand write.yaffs 0x42000000 0x1000000 0x%08x\n"},
};

// The loops over kinds use this list, so a new ImageKind has to be added here and in KindName
// before they cover it.
const ImageKind kAllKinds[] = {ImageKind::UBoot, ImageKind::Kernel, ImageKind::Logo, ImageKind::Rootfs};

const char *KindName(ImageKind kind)
{
    switch (kind) {
    case ImageKind::UBoot:
        return "U-Boot";
    case ImageKind::Kernel:
        return "Kernel";
    case ImageKind::Logo:
        return "LOGO";
    case ImageKind::Rootfs:
        return "RootFS";
    }
    return "?";
}

// Builds the label for SCOPED_TRACE, such as "Kernel board 5"; without it a failure inside the
// nested loops would not tell which pair it came from.
std::string Trace(ImageKind kind, int board)
{
    return std::string(KindName(kind)) + " board " + std::to_string(board);
}

// Takes the two steps from kind and board to a finished line: look up the template, then fill it.
// Only root file system lines have a place for length, so calls for the other kinds leave it at 0.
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
        // Has to be an ASSERT: the next line builds a std::string from the pointer, which is
        // undefined for null.
        ASSERT_NE(actual, nullptr);
        EXPECT_EQ(std::string(actual), c.text);
    }
}

TEST(FlashTemplate, NoTemplateOutsideTheBoardRange)
{
    for (ImageKind kind : kAllKinds) {
        // 7 is the first index past the table. The two int limits would expose index arithmetic
        // done before the range check.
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
    // Board 2 loads at 0x42000000 where board 0 uses 0x82000000, so the address also shows that
    // the requested row was taken.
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
    // 5 MiB is 5 * 0x100000 = 0x500000, padded to eight digits as 00500000. 0xabcdef shows the
    // lower case, and 0xffffffff fills all eight places. The 0x in front comes from the template,
    // not from the filling.
    const Case cases[] = {
        {5u * 1024 * 1024, "0x00500000"}, {0, "0x00000000"},          {0xf000000, "0x0f000000"},
        {0xabcdef, "0x00abcdef"},         {0xffffffff, "0xffffffff"}, {1, "0x00000001"},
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
    // 0x100000010 is 4 GiB plus 16 bytes. The cast keeps the low 32 bits, 0x10, before Fill is
    // called, so the line ends in 0x00000010.
    EXPECT_EQ(Fill(ImageKind::Rootfs, 0, "big.ubi", quint32(size)),
              "tftp 0x82000000 big.ubi; nand erase 1000000 f000000; nand write.i 0x82000000 0x1000000 0x00000010\n");
}

TEST(FillTemplate, FormatLikeTextInTheFileNameIsInsertedLiterally)
{
    // These names would break a filler that replaces one placeholder after the other or uses its
    // own output as a format. With the name "%08x", the length 0x1234 must still land in the
    // template's placeholder, leaving "%08x" after tftp, and "%%" must stay two signs.
    const char *names[] = {"%s", "%08x", "%n", "a%s%n%08x%%b", "%", "100%"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Fill(ImageKind::Rootfs, 2, name, 0x1234),
                  std::string("tftp 0x42000000 ") + name
                      + "; nand erase 1000000 f000000; nand write.yaffs 0x42000000 0x1000000 0x00001234\n");
        EXPECT_EQ(Fill(ImageKind::Logo, 6, name),
                  std::string("tftp 42000000 ") + name
                      + "; nand erase b00000 80000; nand write.i 42000000 b00000 80000\n");
    }
}

TEST(FillTemplate, SpacesSemicolonsAndNonAsciiBytesPassUnchanged)
{
    // Refusing such names is the caller's business; the filling itself is
    // verbatim.
    EXPECT_EQ(Fill(ImageKind::Logo, 1, "my logo;reset"),
              "tftp 82000000 my logo;reset; nand erase b00000 80000; nand write.i 82000000 b00000 80000\n");
    // Each of the two syllables takes three UTF-8 bytes, so with ".jpg" the name is ten bytes
    // long, and all ten must reach the line unchanged.
    const QByteArray korean = QString::fromUtf8("로고.jpg").toUtf8();
    EXPECT_EQ(Fill(ImageKind::Logo, 1, korean),
              "tftp 82000000 " + korean.toStdString()
                  + "; nand erase b00000 80000; nand write.i 82000000 b00000 80000\n");
}

TEST(FillTemplate, NoTemplateGivesNoLine)
{
    // Covers a null pointer passed directly and the one FlashTemplate returns for board 7. A
    // caller can therefore chain the two functions and test only the final line for being empty.
    EXPECT_TRUE(FillTemplate(nullptr, "u-boot.bin", 5).isEmpty());
    EXPECT_TRUE(FillTemplate(FlashTemplate(ImageKind::UBoot, 7), "u-boot.bin").isEmpty());
}

TEST(FillTemplate, EraseLineHasNoPlaceholder)
{
    EXPECT_EQ(FillTemplate(kEraseLine, "ignored", 42).toStdString(), "nand erase\n");
}

TEST(ImageRegion, NothingFitsOutsideTheBoardRange)
{
    for (ImageKind kind : kAllKinds) {
        for (int board : {-1, 7}) {
            SCOPED_TRACE(Trace(kind, board));
            // A zero writeLength alone does not mean "no board": root file system regions have it
            // as well, because their line carries the image's own length. There eraseLength is
            // above 0, while here it is 0 too.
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
        // The length goes into the line as a quint32, so a larger limit would let through an image
        // whose length is cut. The biggest region erased is 0xf000000 bytes, 240 MiB, far below
        // that.
        EXPECT_LE(MaxImageSize(ImageKind::Rootfs, board), quint64(0xffffffffu));
    }
}

namespace {

// One U-Boot command of a line; "nand" keeps its sub-command in the name.
struct Command
{
    // For "nand write.i 82000000 b00000 80000" this is "nand write.i", and args holds the three
    // words after it.
    std::string name;
    std::vector<std::string> args;
};

// The commands a flash line may use, with the number of arguments each
// takes there.
const std::map<std::string, std::size_t> kKnownCommands = {
    {"mw.b", 3}, {"tftp", 2}, {"nand erase", 2}, {"nand write.i", 3}, {"nand write.yaffs", 3}, {"saveenv", 0},
};

// Splits a line as U-Boot's parser does: commands at ';', words at blanks.
// A blank too many shows up as an empty word.
std::vector<Command> ParseCommands(const std::string &line)
{
    std::vector<Command> commands;
    std::istringstream text(line);
    std::string part;
    while (std::getline(text, part, ';')) {
        // Every command but the first follows "; ", so its part starts with a blank. That blank is
        // checked and then removed, or the word split below would give an empty first word. An
        // empty part, as from ";;", fails the check without throwing, since substr and erase
        // accept position 0 of an empty string.
        if (!commands.empty()) {
            EXPECT_EQ(part.substr(0, 1), " ") << "\"" << part << "\" does not follow \"; \"";
            part.erase(0, 1);
        }
        std::vector<std::string> words;
        std::istringstream wordText(part);
        // getline is used because >> would swallow runs of blanks. Two blanks between a and b give
        // "a", "" and "b", and the argument count in the calling test then fails.
        for (std::string word; std::getline(wordText, word, ' ');)
            words.push_back(word);
        Command command;
        if (!words.empty()) {
            command.name = words[0];
            words.erase(words.begin());
        }
        // Moving the sub-command into the name keeps it out of the count: "nand erase 100000
        // 500000" becomes "nand erase" with two arguments, the number kKnownCommands lists.
        if (command.name == "nand" && !words.empty()) {
            command.name += ' ' + words[0];
            words.erase(words.begin());
        }
        command.args = words;
        commands.push_back(command);
    }
    return commands;
}

// U-Boot reads these arguments as hexadecimal, with or without "0x".
bool IsHexNumber(const std::string &text)
{
    // rfind with position 0 can match only at the start, so this is a prefix test. A bare "0x"
    // leaves no digits and is refused, and so are capital digits.
    const std::string digits = text.rfind("0x", 0) == 0 ? text.substr(2) : text;
    return !digits.empty() && digits.find_first_not_of("0123456789abcdef") == std::string::npos;
}

quint64 HexValue(const std::string &text)
{
    // Base 16 accepts the prefix but does not need it: "100000" and "0x100000" both give 1048576,
    // so the two spellings used in the templates compare as equal.
    return std::stoull(text, nullptr, 16);
}

constexpr char kLengthArgument[] = "0x%08x"; // filled with the image's length

} // namespace

TEST(FlashTemplate, EveryLineIsUBootCommandsThatWriteItsRegion)
{
    for (ImageKind kind : kAllKinds) {
        for (int board = 0; board < kBoardTypeCount; ++board) {
            SCOPED_TRACE(Trace(kind, board));
            std::string line = FlashTemplate(kind, board);
            ASSERT_EQ(line.back(), '\n');
            line.pop_back();
            // With the final newline removed no other may remain, since U-Boot runs what it has
            // received at each line end and would start on half a line.
            ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos);

            std::vector<Command> commands = ParseCommands(line);
            for (const Command &command : commands) {
                SCOPED_TRACE(command.name);
                const auto known = kKnownCommands.find(command.name);
                // known is dereferenced on the next line, so an unknown command must end the test
                // here.
                ASSERT_NE(known, kKnownCommands.end());
                ASSERT_EQ(command.args.size(), known->second);
                for (std::size_t i = 0; i < command.args.size(); ++i) {
                    const std::string &arg = command.args[i];
                    // A placeholder is accepted in two places: the second argument of tftp and the
                    // third of a nand write. i counts from 0 and leaves out the sub-command, which
                    // is part of the name.
                    const bool placeholder = (command.name == "tftp" && i == 1 && arg == "%s")
                        || (command.name.rfind("nand write", 0) == 0 && i == 2 && arg == kLengthArgument);
                    EXPECT_TRUE(placeholder || IsHexNumber(arg)) << arg;
                }
            }

            // [mw.b] tftp, nand erase, nand write [saveenv]: the download
            // before anything is erased.
            const bool fills = commands.front().name == "mw.b";
            const bool savesEnvironment = commands.back().name == "saveenv";
            ASSERT_EQ(commands.size(), 3u + fills + savesEnvironment);
            // fills also shifts the index: tftp is command 1 behind a mw.b and command 0
            // otherwise. The size check above keeps fills + 2 in range.
            const Command &tftp = commands[fills];
            const Command &erase = commands[fills + 1];
            const Command &write = commands[fills + 2];
            ASSERT_EQ(tftp.name, "tftp");
            ASSERT_EQ(erase.name, "nand erase");
            ASSERT_EQ(write.name.rfind("nand write.", 0), 0u) << write.name;
            EXPECT_EQ(tftp.args[1], "%s");

            // The write takes from RAM what the download put there, and
            // writes where the erase made room.
            const quint64 ram = HexValue(tftp.args[0]);
            EXPECT_EQ(HexValue(write.args[0]), ram);
            // Compared as numbers because the spelling differs: root file system lines erase at
            // 1000000 but write at 0x1000000.
            EXPECT_EQ(HexValue(write.args[1]), HexValue(erase.args[0]));
            if (fills) {
                EXPECT_EQ(HexValue(commands.front().args[0]), ram);
                EXPECT_EQ(commands.front().args[1], "ff");
            }

            // The size checks guard exactly the region the line writes.
            const NandRegion region = ImageRegion(kind, board);
            EXPECT_EQ(HexValue(erase.args[0]), region.nandOffset);
            EXPECT_EQ(HexValue(erase.args[1]), region.eraseLength);
            // Has to be tested before any conversion, because HexValue would stop at the % and
            // read the placeholder as 0. With no fixed length, the erased region itself is the
            // size limit.
            if (write.args[2] == kLengthArgument) {
                EXPECT_EQ(region.writeLength, 0u);
                EXPECT_EQ(MaxImageSize(kind, board), region.eraseLength);
            } else {
                // Board 0 erases 0x500000 bytes for the kernel but writes 0x400000, so its limit
                // is 4 MiB, not 5. Taking the erase length as the limit would let the write cut
                // off the end of an image.
                EXPECT_EQ(HexValue(write.args[2]), region.writeLength);
                EXPECT_EQ(MaxImageSize(kind, board), region.writeLength);
            }

            // A YAFFS2 image carries its spare bytes, which only write.yaffs
            // puts in place; the file picker offers the same format.
            const ImageFormat format = Layout(kind, board)->format;
            // The equality works both ways: YAFFS2 needs write.yaffs, and another format must not
            // use it. Boards 0 and 1 write their root file system with write.i, so a RootfsFormat
            // that fell back to YAFFS2 there would fail below.
            EXPECT_EQ(write.name == "nand write.yaffs", format == ImageFormat::Yaffs2);
            if (kind == ImageKind::Rootfs) {
                EXPECT_EQ(RootfsFormat(board), format);
            }
        }
    }
}

namespace {

// Large-page NAND erases blocks of 128 KiB (64 pages of 2 KiB); a region
// that starts or ends inside one would erase part of its neighbour.
constexpr quint64 kEraseBlock = 128 * 1024;
// The cast comes first, as shifting a 32-bit int by 32 is undefined. The value is one past the
// last 32-bit address, so an end address may equal it.
constexpr quint64 kAddressSpace = quint64(1) << 32;

} // namespace

TEST(BoardTable, EveryWriteFitsItsErasedRegion)
{
    for (int board = 0; board < kBoardTypeCount; ++board) {
        for (ImageKind kind : kAllKinds) {
            SCOPED_TRACE(Trace(kind, board));
            // Layout returns nullptr outside the board range; the loop bound is what makes this
            // dereference valid, here and in the tests below.
            const ImageLayout &image = *Layout(kind, board);
            EXPECT_GT(image.eraseLength, 0u);
            // kImageLength marks a write that takes the image's own length. It is not a size, so
            // it is kept out of the comparison.
            if (image.writeLength != kImageLength) {
                EXPECT_LE(image.writeLength, image.eraseLength);
            }
            EXPECT_GT(MaxImageSize(kind, board), 0u);
            EXPECT_LE(MaxImageSize(kind, board), image.eraseLength);
        }
    }
}

TEST(BoardTable, RegionsOfOneBoardDoNotOverlap)
{
    for (int board = 0; board < kBoardTypeCount; ++board) {
        std::vector<std::pair<quint64, quint64>> regions; // start, end
        for (ImageKind kind : kAllKinds) {
            const ImageLayout &image = *Layout(kind, board);
            // Widened before the addition so that the end cannot wrap. For board 0 the regions
            // are, in hexadecimal, 0 to 80000, 100000 to 600000, b00000 to b80000 and 1000000 to
            // 10000000.
            regions.emplace_back(image.nandOffset, quint64(image.nandOffset) + image.eraseLength);
        }
        std::sort(regions.begin(), regions.end());
        // Once sorted by start, comparing neighbours is enough: if none of them overlap, no other
        // pair does. The end is exclusive, so regions that just touch pass.
        for (std::size_t i = 1; i < regions.size(); ++i) {
            SCOPED_TRACE(std::to_string(board) + ": region at 0x"
                         + QByteArray::number(regions[i].first, 16).toStdString());
            EXPECT_LE(regions[i - 1].second, regions[i].first);
        }
    }
}

TEST(BoardTable, RegionsLieOnEraseBlocks)
{
    for (int board = 0; board < kBoardTypeCount; ++board) {
        for (ImageKind kind : kAllKinds) {
            SCOPED_TRACE(Trace(kind, board));
            const ImageLayout &image = *Layout(kind, board);
            // If offset and length are both multiples of the block, so is the end. 0x80000 is 4
            // blocks and 0x500000 is 40.
            EXPECT_EQ(image.nandOffset % kEraseBlock, 0u);
            EXPECT_EQ(image.eraseLength % kEraseBlock, 0u);
        }
    }
}

TEST(BoardTable, RamAddressesHoldTheWholeDownload)
{
    for (int board = 0; board < kBoardTypeCount; ++board) {
        for (ImageKind kind : kAllKinds) {
            SCOPED_TRACE(Trace(kind, board));
            const ImageLayout &image = *Layout(kind, board);
            // A number left out of a row reads as 0.
            EXPECT_NE(image.ramAddress, 0u);
            // The largest image that may go, and the fill, stay below 4 GiB.
            EXPECT_LE(image.ramAddress + MaxImageSize(kind, board), kAddressSpace);
            // The 64-bit sum keeps a fill that runs past 4 GiB from wrapping to a small address
            // and passing. For the kernel of board 0 it is 0x82000000 + 0xf00000 = 0x82f00000.
            EXPECT_LE(image.ramAddress + quint64(image.fillLength), kAddressSpace);
        }
    }
}

TEST(BoardTable, AFillCoversEveryByteTheWriteTakesFromRam)
{
    // A fixed-length write takes the RAM behind the image too: where the
    // line fills RAM first, those bytes are ff, as in erased flash.
    for (int board = 0; board < kBoardTypeCount; ++board) {
        for (ImageKind kind : kAllKinds) {
            SCOPED_TRACE(Trace(kind, board));
            const ImageLayout &image = *Layout(kind, board);
            if (image.fillLength != 0) {
                EXPECT_GE(image.fillLength, MaxImageSize(kind, board));
            }
        }
    }
}

TEST(BoardTable, OnlyTheRootFileSystemHasAFileSystemFormat)
{
    // The root file system picker knows UBI and YAFFS2; the other images
    // are written as they are.
    for (int board = 0; board < kBoardTypeCount; ++board) {
        for (ImageKind kind : kAllKinds) {
            SCOPED_TRACE(Trace(kind, board));
            const ImageFormat format = Layout(kind, board)->format;
            if (kind == ImageKind::Rootfs) {
                // Which of the two a board needs is settled by the write command, compared in
                // EveryLineIsUBootCommandsThatWriteItsRegion.
                EXPECT_TRUE(format == ImageFormat::Ubi || format == ImageFormat::Yaffs2);
            } else {
                EXPECT_EQ(format, ImageFormat::Raw);
            }
        }
    }
}
