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
    // The window the board asks for during this download; 0 (or 1) leaves
    // its environment alone.
    int tftpWindow = 0;
};

// The two address lines, then the download and, once the board proved it
// got exactly the image, the erase and write. A board index without a
// template gets the address lines only. With a window, its variable is set
// on a line of its own before the download and deleted on one after it, so
// neither line of the image changes, and the write never saves it.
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
