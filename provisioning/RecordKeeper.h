#pragma once

// Keeps the provisioning record of one window: every sequence that reaches
// the board becomes one entry, appended to the record file once the
// sequence has ended and the image's SHA-256 (computed on a worker thread
// from the moment the sequence starts) is known.

#include "provisioning/ImageHash.h"
#include "provisioning/ProvisioningRecord.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace provisioning {

// A new entry for a sequence on the board at `port` (its `device`) of
// board type `boardType`, with this PC's host name and `action`; the
// caller adds what the action concerns (model, image, MAC address).
RecordEntry StationEntry(const QString &port, const QString &device, const QString &boardType, const char *action);

class RecordKeeper : public QObject
{
    Q_OBJECT

public:
    explicit RecordKeeper(QString recordPath, QObject *parent = nullptr);
    // Entries still waiting for their digest are written without it.
    ~RecordKeeper() override;

    QString recordPath() const { return m_path; }

    // Starts an entry; the digest of `image` (when there is one) is taken
    // now, while the board is busy, from the descriptor the board is served
    // from, and also handed to onDigest (the step's later lines may need
    // it). Returns the entry's number for end().
    int begin(const RecordEntry &entry, std::shared_ptr<const tftp::OpenFile> image = {},
              std::function<void(const base::Result<ImageDigest> &)> onDigest = {});
    // The sequence ended: the entry gets its time and result (for an image,
    // how it was proven and the CRC-32 the board confirmed) and is written
    // as soon as its digest is there.
    void end(int id, bool ok, const QString &reason, const QString &verified = QString(),
             const QString &crc32 = QString());

signals:
    // Entry `id` went to the record file (other stores may keep it too);
    // after writeFailed() when that failed.
    void recorded(int id, const provisioning::RecordEntry &entry);
    void writeFailed(const QString &error);

private:
    struct Pending
    {
        RecordEntry entry;
        bool ended = false;
        bool digestKnown = true;
        QPointer<ImageHashJob> job;
    };
    void writeIfComplete(int id);
    void write(int id, const RecordEntry &entry);

    QString m_path;
    int m_nextId = 1;
    std::map<int, Pending> m_pending;
};

} // namespace provisioning
