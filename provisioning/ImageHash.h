#pragma once

// SHA-256 and CRC-32 of an image file, in one pass over the file opened
// for the step (the bytes the board is served): the SHA-256 for the
// provisioning record, the CRC-32 to hold against the board's own `crc32`.
// Directly for tests and tools, or on a worker thread so the window stays
// responsive while a root file system image of some hundred MiB is read.

#include "base/Result.h"
#include "tftp/OpenFile.h"

#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace provisioning {

// The CRC-32 U-Boot's `crc32` command prints: IEEE 802.3, as zlib has it
// (reflected polynomial 0xEDB88320, all ones in and out).
class Crc32
{
public:
    void add(QByteArrayView bytes);
    quint32 value() const { return ~m_state; }

private:
    quint32 m_state = 0xFFFFFFFFu;
};

struct ImageDigest
{
    qint64 size = -1; // bytes hashed
    QString sha256;   // lower-case hex
    quint32 crc32 = 0;
    // As U-Boot's `crc32` prints it: eight lower-case hex digits.
    QString crc32Hex() const { return QStringLiteral("%1").arg(crc32, 8, 16, QLatin1Char('0')); }
};

// Exactly the bytes a transfer of `file` sends: its size when it was opened.
// A failure names the file and gives the system's reason.
base::Result<ImageDigest> HashImage(const tftp::OpenFile &file);
base::Result<ImageDigest> HashImageFile(const QString &path);

// Hashes one file on a worker thread and hands the digest to a callback on
// the thread the job lives in. The job is a child of its context: when the
// context goes away, or the owner deletes the job (keep a QPointer), the
// worker stops after at most one read and the callback is not called. After
// the callback the job deletes itself.
class ImageHashJob : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(const base::Result<ImageDigest> &)>;

    ImageHashJob(std::shared_ptr<const tftp::OpenFile> file, QObject *context, Done done);
    // Opens `path` on the worker first.
    ImageHashJob(const QString &path, QObject *context, Done done);
    ~ImageHashJob() override;

    // Bytes read so far, for a progress display.
    qint64 bytesHashed() const { return m_bytesHashed.load(); }

protected:
    bool event(QEvent *event) override;

private:
    using Work = std::function<base::Result<ImageDigest>(const std::atomic<bool> &stop, std::atomic<qint64> &progress)>;
    ImageHashJob(Work work, QObject *context, Done done);
    void deliver(const base::Result<ImageDigest> &digest);

    Done m_done;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_bytesHashed{0};
    std::thread m_worker; // last: starts once the members above exist
};

} // namespace provisioning
