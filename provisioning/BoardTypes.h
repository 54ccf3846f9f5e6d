#pragma once

// What Velmora knows about each board type: its name and where each image
// goes in its RAM and NAND. The lines the board gets, the size limits and
// the file pickers are all made from this one table.

#include "provisioning/ImageKind.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <iterator>

namespace provisioning {

// How an image is laid out in flash, which decides how it is written.
enum class ImageFormat {
    Raw,    // plain data, written with "nand write.i"
    Ubi,    // a UBI image: also plain data to the write
    Yaffs2, // pages followed by their spare bytes: "nand write.yaffs"
};

// Written instead of a fixed write length: as many bytes as the image has.
inline constexpr quint32 kImageLength = 0;

// Where one image goes on one board. Every number is in bytes.
struct ImageLayout
{
    quint32 ramAddress; // where the fill starts, the download lands and the write reads
    quint32 fillLength; // RAM set to ff before the download, so a fixed-length write
                        // pads with erased bytes; 0 for no fill
    quint32 nandOffset; // start of the erased and written region
    quint32 eraseLength;
    quint32 writeLength; // or kImageLength
    ImageFormat format;
};

struct BoardType
{
    const char *name; // the combo row's label, also the model name given to the board
    PerImage<ImageLayout> images;
};

// Rows in the order of the board-type combo box: the row index is the board
// index.
inline constexpr BoardType kBoards[] = {
    // One line per image, U-Boot, kernel, logo, root file system:
    // RAM address, fill, NAND offset, erase length, write length, format
    {"Series A",
     {{{{0x82000000, 0x100000, 0x0000000, 0x0080000, 0x080000, ImageFormat::Raw},
        {0x82000000, 0xf00000, 0x0100000, 0x0500000, 0x400000, ImageFormat::Raw},
        {0x82000000, 0, 0x0b00000, 0x0080000, 0x080000, ImageFormat::Raw},
        {0x82000000, 0, 0x1000000, 0xf000000, kImageLength, ImageFormat::Ubi}}}}},
    {"Series B",
     {{{{0x82000000, 0x100000, 0x0000000, 0x0080000, 0x080000, ImageFormat::Raw},
        {0x82000000, 0xf00000, 0x0100000, 0x0500000, 0x400000, ImageFormat::Raw},
        {0x82000000, 0, 0x0b00000, 0x0080000, 0x080000, ImageFormat::Raw},
        {0x82000000, 0, 0x1000000, 0x7000000, kImageLength, ImageFormat::Ubi}}}}},
    {"Series C",
     {{{{0x42000000, 0x100000, 0x0000000, 0x0080000, 0x080000, ImageFormat::Raw},
        {0x42000000, 0xf00000, 0x0100000, 0x0500000, 0x400000, ImageFormat::Raw},
        {0x42000000, 0, 0x0b00000, 0x0080000, 0x080000, ImageFormat::Raw},
        {0x42000000, 0, 0x1000000, 0xf000000, kImageLength, ImageFormat::Yaffs2}}}}},
    {"Series D",
     {{{{0x82000000, 0x100000, 0x0000000, 0x0080000, 0x080000, ImageFormat::Raw},
        {0x82000000, 0xf00000, 0x0100000, 0x0500000, 0x400000, ImageFormat::Raw},
        {0x82000000, 0, 0x0b00000, 0x0080000, 0x080000, ImageFormat::Raw},
        {0x82000000, 0, 0x1000000, 0xf000000, kImageLength, ImageFormat::Yaffs2}}}}},
    {"Series E(Hi3536C)",
     {{{{0x82000000, 0x100000, 0x0000000, 0x0080000, 0x080000, ImageFormat::Raw},
        {0x82000000, 0xf00000, 0x0100000, 0x0500000, 0x400000, ImageFormat::Raw},
        {0x82000000, 0, 0x0b00000, 0x0080000, 0x080000, ImageFormat::Raw},
        {0x82000000, 0, 0x1000000, 0xf000000, kImageLength, ImageFormat::Yaffs2}}}}},
    {"265 Series F",
     {{{{0x82000000, 0x100000, 0x0000000, 0x0080000, 0x080000, ImageFormat::Raw},
        {0x82000000, 0xf00000, 0x0100000, 0x0500000, 0x500000, ImageFormat::Raw},
        {0x82000000, 0, 0x0b00000, 0x0080000, 0x080000, ImageFormat::Raw},
        {0x82000000, 0, 0x1000000, 0xf000000, kImageLength, ImageFormat::Yaffs2}}}}},
    {"265 Series G",
     {{{{0x42000000, 0x100000, 0x0000000, 0x0080000, 0x080000, ImageFormat::Raw},
        {0x42000000, 0xf00000, 0x0100000, 0x0500000, 0x500000, ImageFormat::Raw},
        {0x42000000, 0, 0x0b00000, 0x0080000, 0x080000, ImageFormat::Raw},
        {0x42000000, 0, 0x1000000, 0xf000000, kImageLength, ImageFormat::Yaffs2}}}}},
};

inline constexpr int kBoardTypeCount = int(std::size(kBoards));

namespace detail {
constexpr std::array<const char *, kBoardTypeCount + 1> BoardTypeLabels()
{
    std::array<const char *, kBoardTypeCount + 1> labels{};
    for (int row = 0; row < kBoardTypeCount; ++row)
        labels[row] = kBoards[row].name;
    labels[kBoardTypeCount] = "";
    return labels;
}
} // namespace detail

// The labels of the combo rows, ended by the empty string.
inline constexpr std::array<const char *, kBoardTypeCount + 1> kBoardTypes = detail::BoardTypeLabels();

// -1 (no selection) and anything past the last row are not board indices.
constexpr bool IsBoardIndex(int boardIndex)
{
    return boardIndex >= 0 && boardIndex < kBoardTypeCount;
}

// The label of a row, which is also the model name given to the board;
// empty when boardIndex is not a board index.
QString BoardTypeName(int boardIndex);

// Where the image goes on the board; nullptr when boardIndex is not a
// board index.
const ImageLayout *Layout(ImageKind kind, int boardIndex);

// The format of the board's root file system image, which its file picker
// offers first. Without a board: YAFFS2, the format of most of them.
ImageFormat RootfsFormat(int boardIndex);

} // namespace provisioning
