#pragma once

// SHA-256 of an image file for the provisioning record: directly for tests
// and tools, or on a worker thread so the window stays responsive while a
// root file system image of some hundred MiB is read.

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <thread>

namespace provisioning {

struct ImageDigest
{
    qint64 size = -1; // bytes hashed; -1 on error
    QString sha256;   // lower-case hex
    QString error;    // the file and the system's reason; empty on success
    bool ok() const { return error.isEmpty(); }
};

ImageDigest HashImageFile(const QString &path);

// Hashes one file on a worker thread and hands the digest to a callback on
// the thread the job lives in. The job is a child of its context: when the
// context goes away, or the owner deletes the job (keep a QPointer), the
// worker stops after at most one read and the callback is not called. After
// the callback the job deletes itself.
class ImageHashJob : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(const ImageDigest &)>;

    ImageHashJob(const QString &path, QObject *context, Done done);
    ~ImageHashJob() override;

    // Bytes read so far, for a progress display.
    qint64 bytesHashed() const { return m_bytesHashed.load(); }

protected:
    bool event(QEvent *event) override;

private:
    void deliver(const ImageDigest &digest);

    Done m_done;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_bytesHashed{0};
    std::thread m_worker; // last: starts once the members above exist
};

} // namespace provisioning
