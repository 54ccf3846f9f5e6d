#pragma once

// What U-Boot prints when its commands succeed or fail, as waits for the
// sequence runner. The texts follow U-Boot's own sources (net/net.c,
// net/tftp.c, cmd/nand.c, env/, common/cli*.c, common/autoboot.c) across
// the versions boards ship with; answers match whole lines, so the board's
// echo of our own line and the way its output is cut into chunks do not
// matter.

#include "provisioning/SequenceRunner.h"

#include <QtGlobal>

#include <functional>
#include <optional>

namespace provisioning {

// How each wait names its step in messages.
namespace step {
inline const QString kDownload = QStringLiteral("the download");
inline const QString kProgram = QStringLiteral("the erase and write");
inline const QString kSaveEnvironment = QStringLiteral("saving the environment");
inline const QString kErase = QStringLiteral("the erase");
inline const QString kReset = QStringLiteral("the restart");
inline const QString kDownloadCheck = QStringLiteral("the check of the download");
inline const QString kReadBack = QStringLiteral("reading NAND back");
inline const QString kReadBackCheck = QStringLiteral("the check of NAND");
} // namespace step

// Every wait ends at the board's prompt, once the command is over: a line
// sent while a command still runs could be eaten by its Ctrl-C polling.

// The tftp command's answer. expectedSize is the image's size when
// Velmora knows it (-1 when not): "Bytes transferred" must say exactly
// that. Nothing larger than maxSize passes either way. The time limits
// grow with the size.
Wait DownloadWait(qint64 expectedSize, quint64 maxSize);
// The nand erase and write of one image. With thenSaveEnvironment, saveenv
// follows on the same line and a second wait, SaveEnvironmentWait, reads
// its answer. `length` is what is erased and written, for the time limit.
Wait ProgramWait(quint64 length, bool thenSaveEnvironment);
// saveenv, and any setenv before it on the same line: U-Boot's setenv says
// nothing when it works, so the saved environment is the proof.
Wait SaveEnvironmentWait();
// The board's words of a failed SaveEnvironmentWait: true when the board
// refused the variable itself (write-once "ethaddr", no setenv at all),
// so the value never took effect.
bool IsVariableRefusal(const QString &boardWords);
// The bare "nand erase" of NAND ERASE.
Wait EraseWait();
// After "reset": a CR as soon as the board counts down to autoboot, or
// after fallbackAfter when no countdown was recognised by then; done when
// the board's prompt shows, failed when neither came within timeLimit.
Wait ResetWait(std::chrono::milliseconds fallbackAfter, std::chrono::milliseconds timeLimit);

// crc32 of the downloaded image in the board's RAM (common/hash.c):
// proven when the board's CRC-32 is fileCrc() (asked when the board
// answers). A board without the command
// answers "Unknown command 'crc32'", which ends the wait well too (see
// LacksCrc32): its download keeps the size as its only proof. `image`
// names the image in messages ("kernel uImage"); `length` is what is
// summed, for the time limit.
Wait DownloadCrcWait(std::function<quint32()> fileCrc, quint64 length, const QString &image);
// "nand read" of `length` bytes of the written region back into RAM.
Wait ReadBackWait(quint64 length);
// crc32 of what was read back: proven when it is fileCrc; otherwise NAND
// at nandOffset holds other bytes than the image.
Wait ReadBackCrcWait(std::function<quint32()> fileCrc, quint64 length, quint64 nandOffset, const QString &image);

// True for the line of a board that has no crc32 command.
bool LacksCrc32(const QString &line);
// The CRC-32 a "crc32 for ADDR ... END ==> CRC" line names.
std::optional<quint32> Crc32Answer(const QString &line);
// As U-Boot's crc32 writes a CRC: eight lower-case hex digits.
QString Crc32Text(quint32 crc);

// Signs in the board's output that it started again: a reset, its boot
// loader's banner, the autoboot countdown.
const QRegularExpression &RestartSigns();

// The number a "Bytes transferred = N" line names; -1 for other lines.
qint64 TransferredBytes(const QString &line);

} // namespace provisioning
