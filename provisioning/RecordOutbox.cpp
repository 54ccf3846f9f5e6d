/*
 * Keeps rows that the line's database has not taken yet in a file beside the record, one JSON
 * object per line, and sends them later, oldest first. RecordOrQueue() is the way in for a new
 * row: it tries to empty the outbox, then sends the row or adds it at the end. FlushOutbox() only
 * empties. Appending and replacing the file both happen under the lock on the record file, while
 * reading and sending do without it; that is why dropSent() reads the file again before it
 * rewrites it.
 */
#include "provisioning/RecordOutbox.h"

#include "platform/ResultText.h"
#include "platform/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace provisioning {

namespace {

constexpr char kOutboxName[] = "provisioning-outbox.jsonl";
// Larger outboxes are read all the same; this only bounds one read() call.
constexpr qsizetype kReadChunk = 64 * 1024;

base::Failure systemFailure(const QString &what, int error)
{
    return platform::Failed(QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error))), error);
}

// "/data/a.csv" gives "/data", and a bare "a.csv" gives the current folder.
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.left(slash) : QStringLiteral(".");
}

// The record's lock: the exclusive flock every writer of the CSV file
// holds. It is taken on the record itself so the outbox can be replaced by
// a rename while the lock stays in place.
class RecordLock
{
public:
    // Makes the folders first, since open() creates only the file itself. The flock belongs to
    // this open descriptor and lasts as long as it stays open. A second RecordLock on the same
    // record waits for the first even within one process, so code that holds one must not call
    // add() or dropSent().
    base::Result<void> take(const QString &recordPath)
    {
        if (const base::Result<void> made = platform::MakePrivateFolders(folderOf(recordPath)); !made)
            return made;
        m_fd.reset(::open(QFile::encodeName(recordPath).constData(),
                          O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0666));
        if (m_fd.get() < 0)
            return systemFailure(recordPath, errno);
        // A signal can interrupt the wait without the lock being granted, so EINTR means asking
        // again.
        while (::flock(m_fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return systemFailure(recordPath, errno);
        }
        return {};
    }

private:
    platform::UniqueFd m_fd;
};

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// One row as one line. Compact JSON escapes line breaks inside strings, so a reason of several
// lines from the board still takes a single line here, which completeLines() depends on. A new key
// has to be read back in rowFromLine() as well.
QByteArray rowLine(const PoolRecordRow &row)
{
    const RecordEntry &entry = row.entry;
    QJsonObject object;
    object.insert(QStringLiteral("id"), row.id);
    object.insert(QStringLiteral("pool"), textOrNull(row.pool));
    object.insert(QStringLiteral("time"),
                  entry.time.isValid() ? QJsonValue(entry.time.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue());
    object.insert(QStringLiteral("host"), entry.host);
    object.insert(QStringLiteral("port"), entry.port);
    object.insert(QStringLiteral("device"), entry.device);
    object.insert(QStringLiteral("board_type"), entry.boardType);
    object.insert(QStringLiteral("model"), entry.model);
    object.insert(QStringLiteral("action"), entry.action);
    object.insert(QStringLiteral("image"), entry.imageFile);
    // JSON numbers are doubles, which hold byte counts exactly up to 2^53. An unknown size (-1) is
    // written as null and comes back as -1.
    object.insert(QStringLiteral("image_size"),
                  entry.imageSize >= 0 ? QJsonValue(double(entry.imageSize)) : QJsonValue());
    object.insert(QStringLiteral("image_sha256"), entry.imageSha256);
    object.insert(QStringLiteral("mac"), entry.macAddress);
    object.insert(QStringLiteral("ok"), entry.ok);
    object.insert(QStringLiteral("reason"), entry.reason);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// The reverse of rowLine(). A row without an id is refused, because the id is what dropSent()
// matches on. Other missing or null fields are no error: they read as empty text, false or an
// unknown size.
std::optional<PoolRecordRow> rowFromLine(const QByteArray &line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    PoolRecordRow row;
    row.id = object.value(QStringLiteral("id")).toString();
    if (row.id.isEmpty())
        return std::nullopt;
    row.pool = object.value(QStringLiteral("pool")).toString();
    RecordEntry &entry = row.entry;
    // A row written without a valid time gets an invalid QDateTime again.
    const QString time = object.value(QStringLiteral("time")).toString();
    if (!time.isEmpty())
        entry.time = QDateTime::fromString(time, Qt::ISODateWithMs);
    entry.host = object.value(QStringLiteral("host")).toString();
    entry.port = object.value(QStringLiteral("port")).toString();
    entry.device = object.value(QStringLiteral("device")).toString();
    entry.boardType = object.value(QStringLiteral("board_type")).toString();
    entry.model = object.value(QStringLiteral("model")).toString();
    entry.action = object.value(QStringLiteral("action")).toString();
    entry.imageFile = object.value(QStringLiteral("image")).toString();
    const QJsonValue size = object.value(QStringLiteral("image_size"));
    entry.imageSize = size.isDouble() ? qint64(size.toDouble()) : -1;
    entry.imageSha256 = object.value(QStringLiteral("image_sha256")).toString();
    entry.macAddress = object.value(QStringLiteral("mac")).toString();
    entry.ok = object.value(QStringLiteral("ok")).toBool();
    entry.reason = object.value(QStringLiteral("reason")).toString();
    return row;
}

// The whole file; nullopt with errno set when it can't be read. A missing
// file is empty.
std::optional<QByteArray> readAll(const QString &path)
{
    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO stands at the path; the check
    // for a regular file below then turns it away.
    const platform::UniqueFd fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0)
        return errno == ENOENT ? std::optional<QByteArray>(QByteArray()) : std::nullopt;
    struct stat info
    { };
    if (::fstat(fd.get(), &info) != 0)
        return std::nullopt;
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    QByteArray bytes;
    for (;;) {
        const qsizetype at = bytes.size();
        // Grows by one chunk, reads into it and cuts back to what arrived. A file of 100,000 bytes
        // comes as 65,536, then 34,464, then 0, which ends the loop.
        bytes.resize(at + kReadChunk);
        const ssize_t got = ::read(fd.get(), bytes.data() + at, size_t(kReadChunk));
        if (got < 0) {
            if (errno == EINTR) {
                bytes.resize(at);
                continue;
            }
            return std::nullopt;
        }
        bytes.resize(at + got);
        if (got == 0)
            return bytes;
    }
}

// Complete lines only: a row still being appended is not one yet.
QList<QByteArray> completeLines(const QByteArray &bytes)
{
    // split() returns at least one item, even for empty input, so removeLast() has something to
    // remove. "a\nb\nc" gives a and b; "a\nb\n" gives the same, as the item dropped is then the
    // empty one after the last break.
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast(); // what follows the last line break
    lines.removeIf([](const QByteArray &line) { return line.trimmed().isEmpty(); });
    return lines;
}

// write() may take fewer bytes than asked, so each round goes on from where the last one stopped.
// A result of zero is treated as a full disk, as retrying it could loop forever.
base::Result<void> writeAll(int fd, const QByteArray &bytes, const QString &path)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return systemFailure(path, errno);
        }
        if (written == 0)
            return systemFailure(path, ENOSPC);
        done += written;
    }
    return {};
}

// Temporary files of our own that a process killed while it replaced the
// outbox left behind. Only the lock's holder makes one, and we hold it.
void removeStaleTemporaries(const QString &outboxPath)
{
    const QByteArray folder = QFile::encodeName(folderOf(outboxPath));
    // Must match the template dropSent() gives to mkostemp(). The outbox itself does not start
    // with the dot and so is not matched.
    const QByteArray prefix = '.' + QByteArray(kOutboxName) + ".tmp-";
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const dirent *each = ::readdir(dir)) {
        if (std::strncmp(each->d_name, prefix.constData(), size_t(prefix.size())) == 0)
            ::unlinkat(::dirfd(dir), each->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace

QString OutboxPathFor(const QString &recordPath)
{
    return QDir::cleanPath(folderOf(recordPath) + QLatin1Char('/') + QLatin1String(kOutboxName));
}

RecordOutbox::RecordOutbox(QString recordPath)
    : m_recordPath(std::move(recordPath)), m_outboxPath(OutboxPathFor(m_recordPath))
{ }

// The lock is taken before the outbox is opened. Otherwise dropSent() could rename a new file into
// place between the open and the write, and the row would go into the old file that no longer has
// a name.
base::Result<void> RecordOutbox::add(const PoolRecordRow &row) const
{
    RecordLock lock;
    if (const base::Result<void> locked = lock.take(m_recordPath); !locked)
        return locked;
    const platform::UniqueFd fd(::open(QFile::encodeName(m_outboxPath).constData(),
                                       O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW,
                                       0600));
    if (fd.get() < 0)
        return systemFailure(m_outboxPath, errno);
    struct stat info
    { };
    if (::fstat(fd.get(), &info) != 0)
        return systemFailure(m_outboxPath, errno);
    if (!S_ISREG(info.st_mode))
        return platform::Failed(QStringLiteral("%1: not a regular file").arg(m_outboxPath));

    QByteArray line = rowLine(row);
    // What a crash left without its line break must not swallow this row.
    char last = '\n';
    // An empty file skips the read and leaves `last` as a line break, so nothing is put in front
    // of the first row.
    if (info.st_size > 0 && ::pread(fd.get(), &last, 1, info.st_size - 1) < 0)
        return systemFailure(m_outboxPath, errno);
    if (last != '\n')
        line.prepend('\n');
    const ssize_t written = ::write(fd.get(), line.constData(), size_t(line.size()));
    if (written != line.size()) {
        // A full disk may take part of the line: take it back, so the next
        // row does not continue a broken one.
        const int error = written < 0 ? errno : ENOSPC;
        if (written > 0)
            (void)!::ftruncate(fd.get(), info.st_size);
        return systemFailure(m_outboxPath, error);
    }
    // A row that may not be on disk is reported as failed and taken back out, so the caller's
    // failure and the file agree. The error is saved first because ftruncate() can overwrite
    // errno.
    if (::fdatasync(fd.get()) != 0) {
        const int error = errno;
        (void)!::ftruncate(fd.get(), info.st_size);
        return systemFailure(m_outboxPath, error);
    }
    return {};
}

// Works without the lock: a row that is half appended has no line break yet and is left out, and a
// replacement by rename shows either the old file or the new one. Lines that don't parse are
// counted, not dropped, so callers can report them.
base::Result<RecordOutbox::Contents> RecordOutbox::read() const
{
    const std::optional<QByteArray> bytes = readAll(m_outboxPath);
    if (!bytes)
        return systemFailure(m_outboxPath, errno);
    Contents contents;
    for (const QByteArray &line : completeLines(*bytes)) {
        if (std::optional<PoolRecordRow> row = rowFromLine(line))
            contents.rows.push_back(std::move(*row));
        else
            ++contents.unreadable;
    }
    return contents;
}

// Sends rows in file order and stops at the first one refused, so later rows don't overtake it.
// The result carries two separate failures: `failure` for the sending, which stays Done when no
// row was refused, and `outboxChanged` for reading or rewriting the file.
RecordOutbox::Flush RecordOutbox::flush(const std::function<PoolReply(const PoolRecordRow &)> &send) const
{
    Flush result;
    result.failure.outcome = PoolOutcome::Done;
    const base::Result<Contents> waiting = read();
    if (!waiting) {
        result.outboxChanged = waiting.failure();
        return result;
    }
    const Contents &contents = waiting.value();
    // The lock is not held while rows travel: a server that does not
    // answer must not stop other stations' record rows. A row another
    // process sends meanwhile is stored once all the same (by its id).
    std::vector<QString> sent;
    for (const PoolRecordRow &row : contents.rows) {
        const PoolReply reply = send(row);
        if (!reply.ok()) {
            result.failure = reply;
            break;
        }
        sent.push_back(row.id);
    }
    result.sent = int(sent.size());
    // Unreadable lines count as left, as they stay in the file. With 5 rows, the third refused and
    // 1 unreadable line, sent is 2 and left is 5 - 2 + 1 = 4.
    result.left = int(contents.rows.size()) - result.sent + contents.unreadable;
    if (!sent.empty())
        result.outboxChanged = dropSent(sent);
    return result;
}

// Takes the rows just sent out of the outbox by id, working from the file as it is now and not
// from what flush() read, since other processes may have added or removed rows while the sending
// went on.
base::Result<void> RecordOutbox::dropSent(const std::vector<QString> &sentIds) const
{
    RecordLock lock;
    if (const base::Result<void> locked = lock.take(m_recordPath); !locked)
        return locked;
    removeStaleTemporaries(m_outboxPath);
    const std::optional<QByteArray> bytes = readAll(m_outboxPath);
    if (!bytes)
        return systemFailure(m_outboxPath, errno);

    // Rows added since the read stay, and so do lines that are no row.
    const std::set<QString> sent(sentIds.begin(), sentIds.end());
    QByteArray kept;
    for (const QByteArray &line : completeLines(*bytes)) {
        const std::optional<PoolRecordRow> row = rowFromLine(line);
        if (!row || sent.count(row->id) == 0)
            kept += line + '\n';
    }
    // Nobody appends while we hold the lock: an unfinished last line is
    // what a crash left. It stays, as every line that is no row does.
    if (!bytes->endsWith('\n'))
        kept += bytes->mid(bytes->lastIndexOf('\n') + 1);
    // With nothing left to keep, the file is removed instead of replaced by an empty one. A file
    // that is already missing also ends up here, and ENOENT then counts as success.
    if (kept.isEmpty()) {
        if (::unlink(QFile::encodeName(m_outboxPath).constData()) != 0 && errno != ENOENT)
            return systemFailure(m_outboxPath, errno);
        return {};
    }

    // A new file renamed over the old one: a crash leaves either outbox
    // whole, and rows sent again are stored once.
    QByteArray temporary = QFile::encodeName(folderOf(m_outboxPath)) + "/." + kOutboxName + ".tmp-XXXXXX";
    // The temporary file lies in the outbox's own folder because rename() cannot move a file to
    // another file system. mkostemp() writes the real name over the X's, so `temporary` names the
    // new file from here on.
    platform::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return systemFailure(m_outboxPath, errno);
    base::Result<void> written = writeAll(fd.get(), kept, m_outboxPath);
    // The data has to be on disk before the rename; otherwise a power cut could leave the outbox's
    // name on a file whose contents were not written.
    if (written && ::fsync(fd.get()) != 0)
        written = systemFailure(m_outboxPath, errno);
    fd.reset();
    if (written && ::rename(temporary.constData(), QFile::encodeName(m_outboxPath).constData()) != 0)
        written = systemFailure(m_outboxPath, errno);
    // The old outbox is still in place at this point, so the sent rows stay in it and only the
    // temporary file has to go.
    if (!written)
        ::unlink(temporary.constData());
    return written;
}

// Puts the counts first, then the reason the sending stopped, then the trouble with the file. Each
// of the last two appears only when it happened, so a message can hold both.
QString DescribeFlush(const RecordOutbox::Flush &flush, const QString &outboxPath)
{
    QString text = QStringLiteral("%1 record row(s) from %2 went to the line's database; %3 wait.")
                       .arg(flush.sent)
                       .arg(outboxPath)
                       .arg(flush.left);
    if (!flush.failure.ok())
        text += QLatin1Char(' ') + flush.failure.message;
    if (!flush.outboxChanged)
        text += QStringLiteral(" The outbox could not be changed (rows sent again are stored once): %1")
                    .arg(platform::ReasonText(flush.outboxChanged));
    return text;
}

PoolReply FlushOutbox(MacPool &pool, const RecordOutbox &outbox)
{
    PoolReply reply;
    const base::Result<RecordOutbox::Contents> waiting = outbox.read();
    if (!waiting) {
        reply.outcome = PoolOutcome::ServerError;
        reply.message = QStringLiteral("The outbox can't be read: %1").arg(platform::ReasonText(waiting));
        return reply;
    }
    // Nothing waiting gives Done with an empty message. An outbox of unreadable lines alone goes
    // on to the flush, which sends nothing but reports those lines as waiting.
    if (waiting.value().rows.empty() && waiting.value().unreadable == 0) {
        reply.outcome = PoolOutcome::Done;
        return reply;
    }
    const RecordOutbox::Flush flushed = outbox.flush([&pool](const PoolRecordRow &row) { return pool.record(row); });
    reply.message = DescribeFlush(flushed, outbox.path());
    // A refusal by the pool outranks trouble with the file, since its outcome says more than the
    // general ServerError. The message describes both in either case.
    if (!flushed.failure.ok())
        reply.outcome = flushed.failure.outcome;
    else if (!flushed.ok())
        reply.outcome = PoolOutcome::ServerError;
    else
        reply.outcome = PoolOutcome::Done;
    return reply;
}

// Sends the row now if no older row is left waiting, and otherwise adds it to the outbox. The
// outcome tells the caller which it was: the pool's own successful reply when the row was stored,
// Queued when it waits in the file.
PoolReply RecordOrQueue(MacPool &pool, const RecordOutbox &outbox, const PoolRecordRow &row)
{
    PoolReply reply;
    bool waitBehind = false;
    // Oldest first: while older rows wait, a new one waits behind them. An
    // outbox that can't be read does not hold the new row back.
    if (const base::Result<RecordOutbox::Contents> waiting = outbox.read(); waiting && !waiting.value().rows.empty()) {
        const RecordOutbox::Flush flushed =
            outbox.flush([&pool](const PoolRecordRow &each) { return pool.record(each); });
        // Compared with the rows that could be parsed, so unreadable lines don't hold new rows
        // back. With 3 waiting, 3 sent lets the new row go straight to the pool; 2 sent puts it
        // behind the third, and the pool is not asked about it now.
        if (flushed.sent < int(waiting.value().rows.size())) {
            waitBehind = true;
            reply = flushed.failure;
        }
    }
    if (!waitBehind) {
        reply = pool.record(row);
        if (reply.ok())
            return reply;
    }
    // Reached when older rows still wait or the pool did not take this one; `reply` holds the
    // reason, which both messages below begin with.
    const base::Result<void> kept = outbox.add(row);
    PoolReply queued;
    queued.address = row.entry.macAddress;
    if (kept) {
        queued.outcome = PoolOutcome::Queued;
        queued.message = QStringLiteral("%1 The row waits in %2 and goes to the database at the next action, at "
                                        "start-up or with velmora-cli pool flush.")
                             .arg(reply.message, outbox.path());
        return queued;
    }
    // Queued is reported only when add() succeeded, so here the earlier outcome is passed on and
    // the message gives both reasons.
    queued.outcome = reply.outcome;
    queued.message =
        QStringLiteral("%1 It could not be kept for later either: %2").arg(reply.message, platform::ReasonText(kept));
    return queued;
}

} // namespace provisioning
