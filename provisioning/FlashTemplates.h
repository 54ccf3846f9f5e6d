#pragma once

#include "provisioning/ImageKind.h"

#include <QByteArray>
#include <QtGlobal>

namespace provisioning {

// The U-Boot line that downloads an image by TFTP and writes it to NAND, with
// "%s" for the file name and, where the image's own length is written,
// "0x%08x" for it. Made from the board's row of the board table; nullptr
// when boardIndex is not a board index (-1 included).
const char *FlashTemplate(ImageKind kind, int boardIndex);

// Erases the whole NAND, whatever the board.
inline constexpr const char *kEraseLine = "nand erase\n";

// Replaces "%s" with fileName (its bytes, verbatim) and "%08x" with the low 32
// bits of the length as eight lower-case hex digits. Only the template is
// scanned for placeholders, never the file name. nullptr gives an empty line.
QByteArray FillTemplate(const char *tmpl, const QByteArray &fileName, quint32 length = 0);

struct NandRegion
{
    quint64 nandOffset;
    quint64 eraseLength;
    quint64 writeLength; // kImageLength (0): the image's own length is written
};

// Where the image lands in NAND: the numbers of the table row its line is
// made from, so the size checks and the line the board gets can't
// disagree. All zero when boardIndex is not a board index.
NandRegion ImageRegion(ImageKind kind, int boardIndex);

// A filled template as the two lines the board gets one after the other:
// the download (the optional fill of RAM and the tftp command), and, only
// once the download is proven, the program (erase, write and whatever
// follows). Each keeps its commands byte for byte and ends in the
// template's line end. Empty parts when the line holds no tftp command.
struct FlashLines
{
    QByteArray download;
    QByteArray program;
};
FlashLines SplitFlashLine(const QByteArray &filledLine);

// The board's own proofs of an image of `length` bytes, its numbers
// spelled as on the image's line: "crc32 ADDR LEN" sums the image in RAM,
// "nand read ADDR OFFSET LEN" brings what was written back into RAM.
// Empty when boardIndex is not a board index.
QByteArray Crc32Line(ImageKind kind, int boardIndex, quint32 length);
QByteArray ReadBackLine(ImageKind kind, int boardIndex, quint32 length);

// The largest image that fits: an image written with its own length → the
// erase length; the others → their write length. 0 when boardIndex is not a
// board index.
quint64 MaxImageSize(ImageKind kind, int boardIndex);

} // namespace provisioning
