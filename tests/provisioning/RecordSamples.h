#pragma once

// Entries for the record file tests, shared with the helper that appends
// from a process of its own: one per (writer, index), each different, with
// quotes, commas, line breaks, a formula and Hangul in the free text.

#include "provisioning/ImageKind.h"
#include "provisioning/ProvisioningRecord.h"

#include <QDate>
#include <QTime>

namespace provisioning::samples {

inline RecordEntry Entry(const QString &writer, int index)
{
    RecordEntry entry;
    entry.time = QDateTime(QDate(2026, 12, 16), QTime(4, 5, 6), Qt::UTC).addSecs(index);
    entry.host = QStringLiteral("bench-%1").arg(writer);
    entry.port = QStringLiteral("COM%1").arg(index % 4 + 1);
    entry.device = QStringLiteral("/dev/ttyUSB%1").arg(index % 4);
    entry.boardType = QString::fromUtf8("시리즈 A");
    entry.model = QStringLiteral("M-%1, \"rev\" %2").arg(writer).arg(index);
    entry.action = QLatin1StringView(Describe(ImageKind::Rootfs).action);
    entry.imageFile = QStringLiteral("rootfs %1.ubi").arg(index);
    entry.imageSize = index % 2 == 0 ? qint64(index) * 4096 : -1;
    entry.imageSha256 = QStringLiteral("%1").arg(index, 64, 16, QLatin1Char('0'));
    entry.macAddress = QStringLiteral("00:11:22:33:%1:%2")
                           .arg(index / 256, 2, 16, QLatin1Char('0'))
                           .arg(index % 256, 2, 16, QLatin1Char('0'))
                           .toUpper();
    entry.ok = index % 3 != 0;
    if (!entry.ok)
        entry.reason = QStringLiteral("=HYPERLINK(\"x\") %1/%2\r\nnand write, \"failed\"").arg(writer).arg(index);
    if (entry.ok && index % 2 == 0) {
        entry.verified = QStringLiteral("crc32+readback");
        entry.imageCrc32 = QStringLiteral("%1").arg(quint32(index) * 2654435761u, 8, 16, QLatin1Char('0'));
    }
    return entry;
}

} // namespace provisioning::samples
