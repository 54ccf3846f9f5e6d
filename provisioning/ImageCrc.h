#pragma once

// The CRC-32 of an image file as U-Boot's crc32 command sums it (IEEE
// 802.3, zlib's polynomial), for the board's own proof of its copy.

#include <QString>
#include <QtGlobal>

#include <optional>

namespace provisioning {

// The file's CRC-32; none when it can't be read to its end.
std::optional<quint32> ImageCrc32(const QString &path);

} // namespace provisioning
