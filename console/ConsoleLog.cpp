#include "console/ConsoleLog.h"

#include "console/LocalLines.h"
#include "platform/ResultText.h"
#include "platform/UserFolders.h"
#include "provisioning/BoardLines.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace console {

namespace {

// A burst this large is written without waiting for the interval.
constexpr qsizetype kWakeBytes = 256 * 1024;
// Names tried for one connection's log before it gives up.
constexpr int kNameAttempts = 100;

QString SystemReason(const QString &what, int error)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

base::Failure CantWrite(const QString &reason, int systemError = 0)
{
    return platform::Failed(
        QStringLiteral("The console log can't be written (%1). The console goes on without it.").arg(reason),
        systemError);
}

base::Failure CantWrite(const base::Failure &failure)
{
    return CantWrite(platform::ReasonText(failure), failure.systemError);
}

// Deletes the log at path unless a log still writes it (it holds a lock
// on the file). Tells whether the file is gone.
bool DeleteUnusedLog(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT;
    const bool unused = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool deleted = unused && ::unlink(name.constData()) == 0;
    ::close(fd);
    return deleted;
}

} // namespace

// Turns entries into time-stamped lines and keeps the file and the folder.
class ConsoleLog::Writer
{
public:
    Writer(QString folder, QString path, qint64 maxFolderBytes)
        : m_folder(std::move(folder)), m_path(std::move(path)), m_maxBytes(maxFolderBytes)
    { }
    // The file written: the path given, or one with a number when that
    // name was taken.
    const QString &path() const { return m_path; }
    ~Writer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Makes the folder, makes room and opens the file; the trouble if not.
    base::Result<void> open();
    // Writes the entries' complete lines, at the end the unfinished one too.
    base::Result<void> write(const std::vector<Entry> &entries, bool atEnd);

private:
    void appendLine(QByteArray &out, qint64 msecs, const QString &text);
    base::Result<void> append(const QByteArray &bytes);
    // Deletes other logs, oldest first, until `incoming` more bytes fit.
    void keepBound(qint64 incoming);

    const QString m_folder;
    QString m_path;
    const qint64 m_maxBytes;
    int m_fd = -1;

    provisioning::BoardLines m_reader{provisioning::BoardLines::BlankLines::Keep};
    qint64 m_lineStart = 0; // when the board's unfinished line began

    qint64 m_stampSecond = -1;
    QByteArray m_stampPrefix; // the time stamp of m_stampSecond up to the milliseconds

    qint64 m_fileBytes = 0;
    qint64 m_otherBytes = 0;       // the other logs in the folder, when last looked at
    qint64 m_writtenSinceLook = 0; // other windows' logs grow too: look again now and then
};

base::Result<void> ConsoleLog::Writer::open()
{
    const base::Result<platform::UniqueFd> folder = platform::OpenPrivateFolder(m_folder);
    if (!folder)
        return CantWrite(folder.failure());
    keepBound(0);
    // Always a new file: a name that exists (a reconnect within the same
    // second, or a link someone planted) gets a number instead.
    const QFileInfo given(m_path);
    const QString stem = given.completeBaseName();
    const QString suffix = given.suffix();
    for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
        const QString name =
            attempt == 1 ? given.fileName() : QStringLiteral("%1-%2.%3").arg(stem).arg(attempt).arg(suffix);
        base::Result<platform::UniqueFd> file = platform::OpenInFolder(
            folder.value().get(), m_folder, name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NONBLOCK, 0600);
        if (!file && file.systemError() == EEXIST)
            continue;
        m_path = QDir::cleanPath(m_folder + QLatin1Char('/') + name);
        if (!file)
            return CantWrite(file.failure());
        m_fd = std::move(file).value().release();
        // The lock tells other logs' bounds that this file is in use.
        ::flock(m_fd, LOCK_EX | LOCK_NB);
        return {};
    }
    return CantWrite(QStringLiteral("%1: this name and %2 numbered ones are taken").arg(m_path).arg(kNameAttempts - 1));
}

base::Result<void> ConsoleLog::Writer::write(const std::vector<Entry> &entries, bool atEnd)
{
    QByteArray out;
    for (const Entry &entry : entries) {
        if (entry.local) {
            for (const QString &line : LocalLines(entry.localText))
                appendLine(out, entry.msecs, line);
            continue;
        }
        // Of the lines a chunk completes, only the first can have begun
        // in an earlier chunk.
        const bool begun = m_reader.lineBegun();
        const QStringList lines = m_reader.add(entry.boardBytes);
        for (qsizetype i = 0; i < lines.size(); ++i)
            appendLine(out, i == 0 && begun ? m_lineStart : entry.msecs, lines.at(i));
        if (!begun || !lines.isEmpty())
            m_lineStart = entry.msecs;
    }
    if (atEnd && m_reader.lineBegun() && !m_reader.unfinished().isEmpty())
        appendLine(out, m_lineStart, m_reader.unfinished());
    return append(out);
}

void ConsoleLog::Writer::appendLine(QByteArray &out, qint64 msecs, const QString &text)
{
    // Formatting a local time costs far more than a line; once a second will do.
    const qint64 second = msecs / 1000;
    if (second != m_stampSecond) {
        m_stampSecond = second;
        m_stampPrefix =
            QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.")).toLatin1();
    }
    const int milliseconds = int(msecs % 1000);
    out += m_stampPrefix;
    out += char('0' + milliseconds / 100);
    out += char('0' + milliseconds / 10 % 10);
    out += char('0' + milliseconds % 10);
    if (!text.isEmpty()) {
        out += ' ';
        out += text.toUtf8();
    }
    out += '\n';
}

base::Result<void> ConsoleLog::Writer::append(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    const auto fits = [&] { return m_otherBytes + m_fileBytes + bytes.size() <= m_maxBytes; };
    if (!fits() || m_writtenSinceLook >= std::max<qint64>(m_maxBytes / 20, 1))
        keepBound(bytes.size());
    if (!fits()) {
        return platform::Failed(
            QStringLiteral("The console log %1 stops here: the log folder has reached its size limit of %2 "
                           "(%3 in section [%4] of the settings). The console goes on.")
                .arg(m_path, QLocale::c().formattedDataSize(m_maxBytes, 0, QLocale::DataSizeTraditionalFormat),
                     QLatin1StringView(settings::kLogMaxMbKey.name),
                     QLatin1StringView(settings::kLogMaxMbKey.section)));
    }
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(left));
        if (written < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            return CantWrite(SystemReason(m_path, error), error);
        }
        data += written;
        left -= written;
        m_fileBytes += written;
        m_writtenSinceLook += written;
    }
    return {};
}

void ConsoleLog::Writer::keepBound(qint64 incoming)
{
    m_writtenSinceLook = 0;
    const QString ownName = QFileInfo(m_path).fileName();
    QFileInfoList others;
    qint64 otherBytes = 0;
    for (const QFileInfo &file : QDir(m_folder).entryInfoList(QDir::Files | QDir::NoSymLinks)) {
        if (file.fileName() == ownName || !IsLogFileName(file.fileName()))
            continue;
        others << file;
        otherBytes += file.size();
    }
    std::sort(others.begin(), others.end(), [](const QFileInfo &a, const QFileInfo &b) {
        const QDateTime aTime = a.lastModified(), bTime = b.lastModified();
        return aTime != bTime ? aTime < bTime : a.fileName() < b.fileName();
    });
    for (const QFileInfo &file : std::as_const(others)) {
        if (otherBytes + m_fileBytes + incoming <= m_maxBytes)
            break;
        if (DeleteUnusedLog(file.filePath()))
            otherBytes -= file.size();
    }
    m_otherBytes = otherBytes;
}

QString ConsoleLog::DefaultFolder()
{
    return QDir::cleanPath(platform::XdgBaseFolder("XDG_STATE_HOME", ".local/state")
                           + QLatin1StringView("/velmora/logs"));
}

QString ConsoleLog::FileName(const QString &portName, const QDateTime &connectTime)
{
    return QStringLiteral("%1-%2.log").arg(portName, connectTime.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

bool ConsoleLog::IsLogFileName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^COM[0-9]+-[0-9]{8}-[0-9]{6}(-[0-9]+)?\\.log$"));
    return pattern.match(name).hasMatch();
}

ConsoleLog::ConsoleLog(const QString &folder, const QString &portName, qint64 maxFolderBytes,
                       const QDateTime &connectTime, QObject *parent)
    : QObject(parent)
    , m_writer(std::make_unique<Writer>(QDir::cleanPath(folder),
                                        QDir::cleanPath(folder + QLatin1Char('/') + FileName(portName, connectTime)),
                                        maxFolderBytes))
    , m_path(m_writer->path())
    , m_thread([this] { run(); })
{ }

ConsoleLog::~ConsoleLog()
{
    finish();
}

void ConsoleLog::addBoardOutput(const char *data, qsizetype size)
{
    if (!data || size <= 0)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        if (m_closing || m_stopped)
            return;
        // Chunks of the same millisecond share their time stamp anyway.
        if (!m_pending.empty() && !m_pending.back().local && m_pending.back().msecs == now)
            m_pending.back().boardBytes.append(data, size);
        else
            m_pending.push_back({now, false, QByteArray(data, size), {}});
        m_pendingBytes += size;
        wake = m_pendingBytes >= kWakeBytes;
    }
    if (wake)
        m_wake.notify_one();
}

void ConsoleLog::addLocalText(const QString &text)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const std::lock_guard lock(m_mutex);
    if (m_closing || m_stopped)
        return;
    m_pending.push_back({now, true, {}, text});
    m_pendingBytes += text.size();
}

void ConsoleLog::close()
{
    finish();
    tellTrouble();
}

void ConsoleLog::finish()
{
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

QString ConsoleLog::filePath() const
{
    std::unique_lock lock(m_mutex);
    m_openedChanged.wait(lock, [this] { return m_opened; });
    return m_path;
}

void ConsoleLog::run()
{
    base::Result<void> written = m_writer->open();
    {
        const std::lock_guard lock(m_mutex);
        m_path = m_writer->path();
        m_opened = true;
    }
    m_openedChanged.notify_all();
    std::vector<Entry> entries;
    bool closing = false;
    while (!closing && written) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, kFlushInterval, [this] { return m_closing || m_pendingBytes >= kWakeBytes; });
            entries.swap(m_pending);
            m_pendingBytes = 0;
            closing = m_closing;
        }
        written = m_writer->write(entries, closing);
        entries.clear();
    }
    m_writer.reset(); // the file is closed
    if (written)
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_pending.clear();
        m_pendingBytes = 0;
        m_untoldTrouble = platform::ReasonText(written);
    }
    QMetaObject::invokeMethod(
        this, [this] { tellTrouble(); }, Qt::QueuedConnection);
}

void ConsoleLog::tellTrouble()
{
    QString text;
    {
        const std::lock_guard lock(m_mutex);
        text = std::exchange(m_untoldTrouble, QString());
    }
    if (!text.isEmpty())
        emit trouble(text);
}

} // namespace console
