/*
 * Sums a file's CRC-32 through a lookup table, reading 1 MiB at a time so that a large image is
 * never held in memory whole.
 */
#include "provisioning/ImageCrc.h"

#include <QFile>

#include <array>

namespace provisioning {

namespace {

const std::array<quint32, 256> &crcTable()
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> made{};
        for (quint32 n = 0; n < 256; ++n) {
            // For n = 128, seven shifts leave 1 and the eighth gives 0xEDB88320.
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            made[n] = c;
        }
        return made;
    }();
    return table;
}

} // namespace

std::optional<quint32> ImageCrc32(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::array<quint32, 256> &table = crcTable();
    quint32 crc = 0xFFFFFFFFu;
    QByteArray chunk;
    while (!(chunk = file.read(1 << 20)).isEmpty()) {
        for (const char byte : chunk)
            crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    }
    // An empty chunk ends the loop at the end of the file and on a read error alike; only error()
    // tells them apart.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return ~crc;
}

} // namespace provisioning
