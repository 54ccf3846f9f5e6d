/*
 * Computes an image's SHA-256 and CRC-32 in one pass of reads of up to 1 MiB, on the calling
 * thread or on a worker. Hash does the reading for both; the direct functions give it a stop flag
 * that stays false. A job's worker posts the digest as an event to the job, whose event() passes
 * it to deliver(), which joins the worker, schedules the deletion and calls back last. The stop
 * flag and the byte counter are atomic because both threads use them.
 */
#include "provisioning/ImageHash.h"

#include "platform/ResultText.h"
#include "platform/ThreadHandOver.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace provisioning {

namespace {

// Also how often a cancelled worker looks up.
constexpr size_t kReadSize = 1 << 20;

// The digest on its way from the worker to the job's thread.
class DigestEvent : public platform::HandedOverEvent
{
public:
    explicit DigestEvent(base::Result<ImageDigest> result) : HandedOverEvent(type()), digest(std::move(result)) { }

    static QEvent::Type type()
    {
        // registerEventType returns a new number on each call, so it is asked once. The worker and
        // the job's thread may both get here first; a static local is initialised safely in that
        // case.
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }

    const base::Result<ImageDigest> digest;
};

base::Failure hashFailure(const QString &path, const QString &reason, int error = 0)
{
    return platform::Failed(QStringLiteral("%1: %2").arg(path, reason), error);
}

base::Failure hashFailure(const QString &path, int error)
{
    return hashFailure(path, QString::fromLocal8Bit(std::strerror(error)), error);
}

// The file could not be opened.
base::Failure openFailure(const QString &path, const base::Failure &failure)
{
    return hashFailure(path, platform::ReasonText(failure), failure.systemError);
}

// Slicing by eight: eight tables, eight bytes a step.
using CrcTables = std::array<std::array<quint32, 256>, 8>;

// Table 0 holds the CRC step of a single byte; table n holds the effect of that byte followed by n
// zero bytes. That lets Crc32::add look up eight bytes separately and combine them with XOR.
const CrcTables &crcTables()
{
    static const CrcTables tables = [] {
        CrcTables made{};
        for (quint32 byte = 0; byte < 256; ++byte) {
            // The subtraction below makes a mask of all ones when the low bit is set, else zero.
            // Byte 0x80 is shifted seven times to 1, and the eighth step then leaves 0xEDB88320.
            quint32 crc = byte;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
            made[0][byte] = crc;
        }
        // Each table is derived from the one before it and from table 0, which must therefore be
        // complete.
        for (quint32 byte = 0; byte < 256; ++byte)
            for (std::size_t slice = 1; slice < made.size(); ++slice)
                made[slice][byte] = (made[slice - 1][byte] >> 8) ^ made[0][made[slice - 1][byte] & 0xFF];
        return made;
    }();
    return tables;
}

base::Result<ImageDigest> Hash(const tftp::OpenFile &file, const std::atomic<bool> &stop, std::atomic<qint64> &progress)
{
    const QString path = QFile::decodeName(QByteArray::fromStdString(file.path()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    Crc32 crc;
    std::vector<std::uint8_t> buffer(kReadSize);
    const std::uint64_t size = file.size();
    std::uint64_t done = 0;
    while (done < size) {
        if (stop.load())
            return hashFailure(path, ECANCELED);
        // The last read is cut to what remains, so bytes appended after the opening are left out:
        // 2.5 MiB are read as 1, 1 and 0.5 MiB if no read falls short.
        const std::size_t wanted = std::size_t(std::min<std::uint64_t>(buffer.size(), size - done));
        const long long n = file.read(done, buffer.data(), wanted);
        if (n < 0)
            return hashFailure(path, errno);
        if (n == 0)
            return hashFailure(path, QStringLiteral("it became %1 bytes shorter while it was read").arg(size - done));
        const QByteArrayView bytes(buffer.data(), qsizetype(n));
        hash.addData(bytes);
        crc.add(bytes);
        // Advances by what was really read, so a short read is simply continued at the right
        // offset.
        done += std::uint64_t(n);
        progress.store(qint64(done));
    }
    // An empty file skips the loop and gets the digest of no bytes, with a CRC-32 of 0.
    return ImageDigest{qint64(size), QString::fromLatin1(hash.result().toHex()), crc.value()};
}

} // namespace

// Continues from m_state, so data added in pieces gives the same sum as in one go. The final
// inversion is left to value(), which does not change the state.
void Crc32::add(QByteArrayView bytes)
{
    const CrcTables &t = crcTables();
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.data());
    std::size_t left = std::size_t(bytes.size());
    quint32 crc = m_state;
    while (left >= 8) {
        // Put together low byte first by shifts, so the result does not depend on the host's byte
        // order.
        const quint32 low =
            crc ^ (quint32(data[0]) | quint32(data[1]) << 8 | quint32(data[2]) << 16 | quint32(data[3]) << 24);
        // The table number is the count of bytes still to follow in the block: seven after
        // data[0], none after data[7].
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^ t[3][data[4]]
            ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
        data += 8;
        left -= 8;
    }
    // The up to seven bytes left over go through table 0 one at a time.
    while (left-- > 0)
        crc = (crc >> 8) ^ t[0][(crc ^ *data++) & 0xFF];
    m_state = crc;
}

base::Result<ImageDigest> HashImage(const tftp::OpenFile &file)
{
    const std::atomic<bool> never{false};
    std::atomic<qint64> progress{0};
    return Hash(file, never, progress);
}

base::Result<ImageDigest> HashImageFile(const QString &path)
{
    const base::Result<std::shared_ptr<const tftp::OpenFile>> opened =
        tftp::OpenFile::open(QFile::encodeName(path).toStdString());
    if (!opened)
        return openFailure(path, opened.failure());
    return HashImage(*opened.value());
}

// The work holds a share of the file, which keeps it open for as long as the worker may read.
ImageHashJob::ImageHashJob(std::shared_ptr<const tftp::OpenFile> file, QObject *context, Done done)
    : ImageHashJob([file = std::move(file)](const std::atomic<bool> &stop,
                                            std::atomic<qint64> &progress) { return Hash(*file, stop, progress); },
                   context, std::move(done))
{ }

ImageHashJob::ImageHashJob(const QString &path, QObject *context, Done done)
    : ImageHashJob(
        [path](const std::atomic<bool> &stop, std::atomic<qint64> &progress) -> base::Result<ImageDigest> {
            const base::Result<std::shared_ptr<const tftp::OpenFile>> opened =
                tftp::OpenFile::open(QFile::encodeName(path).toStdString());
            if (!opened)
                return openFailure(path, opened.failure());
            return Hash(*opened.value(), stop, progress);
        },
        context, std::move(done))
{ }

ImageHashJob::ImageHashJob(Work work, QObject *context, Done done)
    : QObject(context), m_done(std::move(done)), m_worker([this, work = std::move(work)] {
        base::Result<ImageDigest> digest = work(m_stop, m_bytesHashed);
        // Safe while the job exists: its destructor waits for this thread.
        // A result still queued when the job goes away is dropped with it.
        if (!m_stop.load())
            platform::PostHandedOver(this, std::make_unique<DigestEvent>(std::move(digest)));
    })
{ }

ImageHashJob::~ImageHashJob()
{
    // Must come before the join, which would otherwise wait for the whole file to be read. After
    // deliver() the worker is already joined and no longer joinable.
    m_stop.store(true);
    if (m_worker.joinable())
        m_worker.join();
}

bool ImageHashJob::event(QEvent *event)
{
    platform::TakeOver(event); // the digest comes from the worker
    // Other events must reach QObject, among them the deferred deletion that deliver() asks for.
    if (event->type() != DigestEvent::type())
        return QObject::event(event);
    deliver(static_cast<const DigestEvent *>(event)->digest);
    return true;
}

void ImageHashJob::deliver(const base::Result<ImageDigest> &digest)
{
    // Posting the digest is the worker's last act, so this wait is short.
    m_worker.join();
    // The callback moves to a local so that it outlives the job if it causes the job's deletion.
    const Done done = std::move(m_done);
    deleteLater();
    // May delete the context, and the job with it: touch no member after.
    done(digest);
}

} // namespace provisioning
