/*
 * Holds one open entry per running sequence and appends it to the record file once two things have
 * happened, in either order: end() has given the result, and the image's hash job has reported.
 * begin() hands out the number that ties both to the entry. Each of the two sets its flag and then
 * asks writeIfComplete(), so whichever comes second does the writing. Entries still open when the
 * keeper is destroyed are written there as they stand.
 */
#include "provisioning/RecordKeeper.h"

#include "platform/ResultText.h"
#include "provisioning/RecordFile.h"

#include <QDateTime>
#include <QSysInfo>

namespace provisioning {

RecordEntry StationEntry(const QString &port, const QString &device, const QString &boardType, const char *action)
{
    RecordEntry entry;
    entry.host = QSysInfo::machineHostName();
    entry.port = port;
    entry.device = device;
    entry.boardType = boardType;
    entry.action = QString::fromLatin1(action);
    return entry;
}

RecordKeeper::RecordKeeper(QString recordPath, QObject *parent) : QObject(parent), m_path(std::move(recordPath))
{ }

// Calls AppendRecord() directly rather than write(), so no signal leaves a keeper that is being
// destroyed. An entry whose sequence has ended keeps its time and result and lacks only the
// digest.
RecordKeeper::~RecordKeeper()
{
    // A board that was worked on leaves its line, digest or not.
    for (auto &[id, pending] : m_pending) {
        delete pending.job.data();
        if (!pending.ended) {
            pending.entry.ok = false;
            pending.entry.reason = QStringLiteral("Velmora ended before the board answered");
        }
        if (!pending.entry.time.isValid())
            pending.entry.time = QDateTime::currentDateTimeUtc();
        (void)AppendRecord(m_path, pending.entry); // nobody is left to be told of a failure
    }
}

int RecordKeeper::begin(const RecordEntry &entry, std::shared_ptr<const tftp::OpenFile> image,
                        std::function<void(const base::Result<ImageDigest> &)> onDigest)
{
    const int id = m_nextId++;
    Pending &pending = m_pending[id];
    pending.entry = entry;
    // Without an image digestKnown keeps its default of true, so end() alone completes the entry.
    if (image) {
        pending.digestKnown = false;
        pending.job =
            new ImageHashJob(std::move(image), this, [this, id, onDigest](const base::Result<ImageDigest> &digest) {
                if (onDigest)
                    onDigest(digest);
                // Looked up by number only after onDigest has run, because that callback is the
                // caller's code and the entry may be gone by then.
                const auto found = m_pending.find(id);
                if (found == m_pending.end())
                    return;
                if (digest) {
                    found->second.entry.imageSha256 = digest.value().sha256;
                    found->second.entry.imageSize = digest.value().size;
                }
                // Set for a failed digest too: the entry is then written with the hash and size
                // that begin() was given, instead of waiting for good.
                found->second.digestKnown = true;
                writeIfComplete(id);
            });
    }
    return id;
}

void RecordKeeper::end(int id, bool ok, const QString &reason, const QString &verified, const QString &crc32)
{
    const auto found = m_pending.find(id);
    if (found == m_pending.end())
        return;
    Pending &pending = found->second;
    pending.ended = true;
    pending.entry.time = QDateTime::currentDateTimeUtc();
    pending.entry.ok = ok;
    pending.entry.reason = ok ? QString() : reason;
    pending.entry.verified = ok ? verified : QString();
    pending.entry.imageCrc32 = ok ? crc32 : QString();
    writeIfComplete(id);
}

void RecordKeeper::writeIfComplete(int id)
{
    const auto found = m_pending.find(id);
    if (found == m_pending.end() || !found->second.ended || !found->second.digestKnown)
        return;
    // Copied and erased before writing, so a slot that calls back into the keeper no longer finds
    // the entry and the destructor cannot write it a second time.
    const RecordEntry entry = found->second.entry;
    m_pending.erase(found);
    write(id, entry);
}

void RecordKeeper::write(int id, const RecordEntry &entry)
{
    if (const base::Result<void> written = AppendRecord(m_path, entry); !written)
        emit writeFailed(platform::ReasonText(written));
    emit recorded(id, entry);
}

} // namespace provisioning
