#include "provisioning/ImageHash.h"

#include "platform/ThreadHandOver.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace provisioning {

namespace {

// Also how often a cancelled worker looks up.
constexpr size_t kReadSize = 1 << 20;

// The digest on its way from the worker to the job's thread.
class DigestEvent : public platform::HandedOverEvent
{
public:
    explicit DigestEvent(ImageDigest result) : HandedOverEvent(type()), digest(std::move(result)) { }

    static QEvent::Type type()
    {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }

    const ImageDigest digest;
};

ImageDigest Failure(const QString &path, const QString &reason)
{
    return {-1, {}, QStringLiteral("%1: %2").arg(path, reason)};
}

ImageDigest Failure(const QString &path, int error)
{
    return Failure(path, QString::fromLocal8Bit(std::strerror(error)));
}

ImageDigest Hash(const QString &path, const std::atomic<bool> &stop, std::atomic<qint64> &progress)
{
    // O_NONBLOCK keeps open() from waiting on a FIFO; regular files ignore it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return Failure(path, errno);
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info
    { };
    if (::fstat(fd, &info) != 0)
        return Failure(path, errno);
    if (!S_ISREG(info.st_mode))
        return Failure(path, QStringLiteral("not a regular file"));
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif

    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(kReadSize);
    qint64 size = 0;
    while (!stop.load()) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Failure(path, errno);
        }
        if (n == 0)
            return {size, QString::fromLatin1(hash.result().toHex()), {}};
        hash.addData(QByteArrayView(buffer.data(), n));
        size += n;
        progress.store(size);
    }
    return Failure(path, ECANCELED);
}

} // namespace

ImageDigest HashImageFile(const QString &path)
{
    const std::atomic<bool> never{false};
    std::atomic<qint64> progress{0};
    return Hash(path, never, progress);
}

ImageHashJob::ImageHashJob(const QString &path, QObject *context, Done done)
    : QObject(context), m_done(std::move(done)), m_worker([this, path] {
        ImageDigest digest = Hash(path, m_stop, m_bytesHashed);
        // Safe while the job exists: its destructor waits for this thread.
        // A result still queued when the job goes away is dropped with it.
        if (!m_stop.load())
            platform::PostHandedOver(this, std::make_unique<DigestEvent>(std::move(digest)));
    })
{ }

ImageHashJob::~ImageHashJob()
{
    m_stop.store(true);
    if (m_worker.joinable())
        m_worker.join();
}

bool ImageHashJob::event(QEvent *event)
{
    platform::TakeOver(event); // the digest comes from the worker
    if (event->type() != DigestEvent::type())
        return QObject::event(event);
    deliver(static_cast<const DigestEvent *>(event)->digest);
    return true;
}

void ImageHashJob::deliver(const ImageDigest &digest)
{
    m_worker.join();
    const Done done = std::move(m_done);
    deleteLater();
    // May delete the context, and the job with it: touch no member after.
    done(digest);
}

} // namespace provisioning
