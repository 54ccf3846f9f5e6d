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

// U-Boot (2020.07 and later) asks the server for RFC 7440 windows of this
// many blocks while its environment holds the variable; older ones and
// servers without windows fall back to one block at a time.
inline constexpr const char *kTftpWindowVariable = "tftpwindowsize";
// "setenv tftpwindowsize 16" (the sender ends it with a CR)
QByteArray TftpWindowLine(int blocks);
// "setenv tftpwindowsize": deletes it; it says nothing, set or not.
QByteArray TftpWindowUnsetLine();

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
    // The window the board asks for during this download; 0 (or 1) leaves
    // its environment alone.
    int tftpWindow = 0;
};

// The two address lines, then the download and, once the board proved it
// got exactly the image (its size, and with `verify` its CRC-32), the
// erase and write, and with `verify` the read-back of a raw image and its
// CRC-32. A board without crc32 keeps the size as the only proof. A board
// index without a template gets the address lines only. With a window, its
// variable is set on a line of its own before the download and deleted on
// one after it, so neither line of the image changes, and the write never
// saves it.
Sequence FlashSequence(const FlashRequest &request);
// The two address lines and the bare "nand erase".
Sequence EraseSequence(quint32 serverIp, quint32 boardIp);
// The lines below save the board's environment. With unsetTftpWindow, the
// window variable is deleted on a line before: a download that failed or
// was stopped left it set, and the board must not keep it.
// "setenv model <model>; saveenv", read until the environment is saved.
Sequence BoardTypeSequence(const QString &model, bool unsetTftpWindow = false);
// "setenv ethaddr <mac>; saveenv", read until the environment is saved or
// the board refuses the address.
Sequence NewMacSequence(const QString &macAddress, bool unsetTftpWindow = false);
// "printenv", read until the board's prompt is back: for a caller that
// must know when the board has printed it all.
Sequence PrintEnvironmentSequence();
// "reset", and with enterUBoot the CR that stops the board in U-Boot.
Sequence ResetSequence(bool enterUBoot);

} // namespace provisioning
