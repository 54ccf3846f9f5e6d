#pragma once

// The command lines of every button that reaches the board, with the
// pauses between them and the answers awaited before each step that
// destroys something. Wherever the board answers as expected, the board
// gets the same bytes as a person typing them would give it.

#include "provisioning/FlashTemplates.h"
#include "provisioning/SequenceRunner.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace provisioning {

// Gives the board's line editor a moment between two lines.
inline constexpr std::chrono::milliseconds kLinePause{200};
// After "reset", a CR this late stops boards whose countdown text is not
// recognised; the countdown or the prompt must come within the bound.
inline constexpr std::chrono::milliseconds kResetFallbackCr{2000};
inline constexpr std::chrono::milliseconds kResetBound{10000};

// "setenv serverip 192.168.1.1\n" and the like.
QByteArray AddressLine(const char *variable, quint32 address);
QByteArray ServerAddressLine(quint32 address);
QByteArray BoardAddressLine(quint32 address);

// One line and nothing else (the console keys, Server IP, IP).
Sequence LineSequence(const QByteArray &line);

// The CRC-32 of an image file as U-Boot's crc32 sums it. Its digest is
// taken on a worker thread while the board downloads; the sequence holds
// the board's proof until it is known.
struct ImageCrc
{
    bool known = false;           // the digest is done
    std::optional<quint32> value; // empty when the file could not be read
};

// How long a sequence waits for the file's CRC-32 after the download at
// the most (a file some hundred MiB long on a slow disk).
inline constexpr std::chrono::milliseconds kImageCrcBound{120000};

struct FlashRequest
{
    quint32 serverIp = 0;
    quint32 boardIp = 0;
    ImageKind kind = ImageKind::Kernel;
    int boardIndex = 0;
    QByteArray fileName;
    qint64 imageSize = -1; // the local file's size; -1 when Velmora can't know it
    // The file's CRC-32 (as U-Boot's crc32 sums), known once its digest is
    // taken; none: the size is the only proof of the download.
    std::shared_ptr<const ImageCrc> imageCrc;
    // With the CRC known, the board proves its copy with its own crc32
    // before the erase, and a raw image is read back after the write.
    bool verify = true;
};

// The two address lines, then the download and, once the board proved it
// got exactly the image (its size, and with `verify` its CRC-32), the
// erase and write, and with `verify` the read-back of a raw image and its
// CRC-32. A board without crc32 keeps the size as the only proof. A board
// index without a template gets the address lines only.
Sequence FlashSequence(const FlashRequest &request);
// The two address lines and the bare "nand erase".
Sequence EraseSequence(quint32 serverIp, quint32 boardIp);
// "setenv model <model>; saveenv", read until the environment is saved.
Sequence BoardTypeSequence(const QString &model);
// "setenv ethaddr <mac>; saveenv", read until the environment is saved or
// the board refuses the address.
Sequence NewMacSequence(const QString &macAddress);
// "printenv", read until the board's prompt is back: for a caller that
// must know when the board has printed it all.
Sequence PrintEnvironmentSequence();
// "reset", and with enterUBoot the CR that stops the board in U-Boot.
Sequence ResetSequence(bool enterUBoot);

} // namespace provisioning
