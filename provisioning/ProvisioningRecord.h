#pragma once

// One line of the provisioning record: what Velmora did to which board,
// with which image and address, and how it ended. Every sequence that
// reaches the board leaves one.

#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace provisioning {

// The action column: one fixed word per button that reaches the board
// (those that write an image have theirs in ImageKind.h).
namespace action {
inline constexpr const char *kServerIp = "server-ip";
inline constexpr const char *kBoardIp = "board-ip";
inline constexpr const char *kBoardType = "board-type";
inline constexpr const char *kNewMac = "new-mac";
inline constexpr const char *kReset = "reset";
inline constexpr const char *kNandErase = "nand-erase";
} // namespace action

struct RecordEntry
{
    QDateTime time;        // when the sequence ended, UTC
    QString host;          // the PC's host name
    QString port;          // "COM1"
    QString device;        // "/dev/ttyUSB0"
    QString boardType;     // label of the selected board type, e.g. "Series A"
    QString model;         // the model name given to the board (Board Type), else empty
    QString action;        // one of action::k...
    QString imageFile;     // bare file name the board fetched; empty when none
    qint64 imageSize = -1; // bytes; -1 when not known
    QString imageSha256;   // lower-case hex; empty when not known
    QString macAddress;    // the address given (New MAC); empty otherwise
    bool ok = false;
    QString reason; // why it failed, in the board's or Velmora's words; empty when ok
    // How a written image was proven: "crc32+readback", "crc32" or "size";
    // empty for other actions, a failed step or an image of unknown size.
    QString verified;
    QString imageCrc32; // the CRC-32 the board confirmed, 8 lower-case hex digits; else empty
};

} // namespace provisioning
