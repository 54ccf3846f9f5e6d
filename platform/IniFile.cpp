#include "IniFile.h"

#include "UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Settings files are small; anything bigger is not one of ours. Reads use
// what fits, writes refuse rather than rewrite a file they could not hold.
constexpr qsizetype kMaxFileBytes = 4 * 1024 * 1024;
// As many symbolic links in a row as the system itself follows.
constexpr int kMaxLinkHops = 40;
const QByteArray kLineEnd = QByteArrayLiteral("\r\n");

// ---------------------------------------------------------------- files

// Removes a temporary file unless it was renamed into place.
class TemporaryName
{
public:
    explicit TemporaryName(QByteArray name) : m_name(std::move(name)) { }
    ~TemporaryName()
    {
        if (!m_name.isEmpty())
            ::unlink(m_name.constData());
    }
    TemporaryName(const TemporaryName &) = delete;
    TemporaryName &operator=(const TemporaryName &) = delete;

    const char *get() const { return m_name.constData(); }
    void release() { m_name.clear(); }

private:
    QByteArray m_name;
};

QString systemReason(int error)
{
    return qt_error_string(error);
}

base::Failure systemFailure(int error)
{
    return Failed(systemReason(error), error);
}

struct FileContent
{
    enum class Status { Ok, Missing, Failed };
    Status status = Status::Missing;
    QByteArray bytes;
    bool truncated = false; // the file is bigger than kMaxFileBytes
    base::Failure failure;  // Failed: why
};

FileContent readFile(const QByteArray &nativePath)
{
    FileContent content;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    UniqueFd fd(::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.isOpen()) {
        const int error = errno;
        content.status = error == ENOENT ? FileContent::Status::Missing : FileContent::Status::Failed;
        content.failure = systemFailure(error);
        return content;
    }
    struct stat info
    { };
    if (::fstat(fd.get(), &info) != 0) {
        content.status = FileContent::Status::Failed;
        content.failure = systemFailure(errno);
        return content;
    }
    if (S_ISDIR(info.st_mode)) {
        content.status = FileContent::Status::Failed;
        content.failure = systemFailure(EISDIR);
        return content;
    }
    if (!S_ISREG(info.st_mode)) {
        content.status = FileContent::Status::Failed;
        content.failure = Failed(QStringLiteral("Not a regular file"));
        return content;
    }

    // st_size is only a hint (files under /proc report 0): read to the end.
    QByteArray bytes;
    bytes.resize(qBound<qsizetype>(4096, qsizetype(info.st_size) + 1, kMaxFileBytes + 1));
    qsizetype used = 0;
    while (used <= kMaxFileBytes) {
        if (used == bytes.size())
            bytes.resize(qMin(bytes.size() * 2, kMaxFileBytes + 1));
        const ssize_t got = ::read(fd.get(), bytes.data() + used, size_t(bytes.size() - used));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            content.status = FileContent::Status::Failed;
            content.failure = systemFailure(errno);
            return content;
        }
        if (got == 0)
            break;
        used += got;
    }
    content.truncated = used > kMaxFileBytes;
    bytes.truncate(qMin(used, kMaxFileBytes));
    content.status = FileContent::Status::Ok;
    content.bytes = std::move(bytes);
    return content;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

QByteArray folderOf(const QByteArray &nativePath)
{
    const qsizetype slash = nativePath.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return nativePath.left(slash);
}

QByteArray baseNameOf(const QByteArray &nativePath)
{
    return nativePath.mid(nativePath.lastIndexOf('/') + 1);
}

std::optional<QByteArray> linkText(const QByteArray &path)
{
    char text[PATH_MAX];
    const ssize_t length = ::readlink(path.constData(), text, sizeof text);
    if (length <= 0 || length >= ssize_t(sizeof text))
        return std::nullopt;
    return QByteArray(text, length);
}

// The file that a path names, through any symbolic links: settings reached
// through a link stay where it points, and a link that points at no file yet
// gets that file. The folder comes in canonical form, so every way to one
// file shares its lock.
QByteArray resolvedTarget(const QByteArray &path)
{
    QByteArray target = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat info
        { };
        if (::lstat(target.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            break;
        const std::optional<QByteArray> link = linkText(target);
        if (!link)
            break;
        target = link->startsWith('/') ? *link : folderOf(target) + '/' + *link;
    }
    // A loop of links stays a link here; opening it then fails with ELOOP.
    char folder[PATH_MAX];
    if (!::realpath(folderOf(target).constData(), folder))
        return target; // a missing folder: the write fails and says so
    QByteArray resolved(folder);
    if (!resolved.endsWith('/'))
        resolved += '/';
    return resolved + baseNameOf(target);
}

// Writes the new content beside the file and renames it over the old one, so
// readers see either the old file or the new one, never a part of either.
base::Result<void> replaceFile(const QByteArray &target, const QByteArray &content)
{
    struct stat info
    { };
    bool exists = false;
    if (::stat(target.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return systemFailure(EISDIR);
        if (!S_ISREG(info.st_mode))
            return Failed(QStringLiteral("Not a regular file"));
        exists = true;
    } else if (errno != ENOENT) {
        return systemFailure(errno);
    }

    const QByteArray folder = folderOf(target);
    const QByteArray prefix = folder + '/' + '.' + baseNameOf(target) + ".tmp-";
    // Until the old file's mode is copied, keep the new one private.
    const mode_t createMode = exists ? 0600 : 0666;
    UniqueFd fd;
    QByteArray temporaryPath;
    for (int attempt = 0; attempt < 100 && !fd.isOpen(); ++attempt) {
        temporaryPath = prefix + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd.reset(::open(temporaryPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode));
        if (!fd.isOpen() && errno != EEXIST)
            return systemFailure(errno);
    }
    if (!fd.isOpen())
        return systemFailure(EEXIST);
    TemporaryName temporary(temporaryPath);

    if (exists) {
        if (::fchmod(fd.get(), info.st_mode & 07777) != 0)
            return systemFailure(errno);
        // Keep owner and group when root edits someone else's file; for
        // anyone else this fails harmlessly.
        if (info.st_uid != ::geteuid() || info.st_gid != ::getegid())
            (void)!::fchown(fd.get(), info.st_uid, info.st_gid);
    }
    if (!writeAll(fd.get(), content) || ::fsync(fd.get()) != 0 || fd.close() != 0)
        return systemFailure(errno);
    if (::rename(temporary.get(), target.constData()) != 0)
        return systemFailure(errno);
    temporary.release();

    // Make the rename itself durable. Some file systems cannot sync a
    // folder; the new content is in place either way.
    UniqueFd folderFd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.isOpen())
        (void)::fsync(folderFd.get());
    return {};
}

// Temporary files replaceFile() left when its process was killed (kill -9,
// a power cut) between making one and renaming it. Only a holder of the
// lock makes them, so once we hold it, every one already there is stale;
// one dated after the lock was taken (a clock set back, another host on a
// shared folder) is left alone.
void removeStaleTemporaries(const QByteArray &target)
{
    const QByteArray prefix = '.' + baseNameOf(target) + ".tmp-";
    const time_t lockedAt = ::time(nullptr);
    DIR *folder = ::opendir(folderOf(target).constData());
    if (!folder)
        return;
    while (const dirent *entry = ::readdir(folder)) {
        if (std::strncmp(entry->d_name, prefix.constData(), size_t(prefix.size())) != 0)
            continue;
        struct stat info
        { };
        if (::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_mtime <= lockedAt)
            ::unlinkat(::dirfd(folder), entry->d_name, 0);
    }
    ::closedir(folder);
}

// ---------------------------------------------------------------- lock

using Deadline = std::chrono::steady_clock::time_point;
using LockFileId = std::pair<dev_t, ino_t>;

// The lock files this thread holds. flock() conflicts between two open
// descriptions even in one process, so a nested lock would wait for itself.
thread_local std::set<LockFileId> t_heldLocks;

bool heldByThisThread(const QByteArray &path)
{
    struct stat info
    { };
    return ::lstat(path.constData(), &info) == 0 && t_heldLocks.count({info.st_dev, info.st_ino}) != 0;
}

// An exclusive flock() by the deadline: a blocked flock() can't be given
// up, so it is tried again every few milliseconds. Returns 0, EWOULDBLOCK
// at the deadline, or the system's error.
int lockBefore(int fd, Deadline deadline)
{
    constexpr std::chrono::milliseconds kRetry{2};
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return errno;
        if (std::chrono::steady_clock::now() >= deadline)
            return EWOULDBLOCK;
        std::this_thread::sleep_for(kRetry);
    }
}

// An exclusive flock() on a file that exists only while it is held. The
// holder removes it before letting go, so the folder keeps no trace; whoever
// then wins the old, unlinked file sees that it is no longer the one in place
// and locks the new one.
class LockFile
{
public:
    LockFile() = default;
    ~LockFile() { release(); }
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;

    // 0; EWOULDBLOCK when the deadline passed; EDEADLK when this thread holds
    // it already; or the system's error.
    int acquire(const QByteArray &path, Deadline deadline)
    {
        for (;;) {
            // Open for writing: NFS lends exclusive locks only to writers.
            // O_NONBLOCK: a FIFO planted in its place must not stop us.
            UniqueFd fd(::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
            struct stat opened
            { };
            if (!fd.isOpen() || ::fstat(fd.get(), &opened) != 0)
                return errno;
            const LockFileId id{opened.st_dev, opened.st_ino};
            if (t_heldLocks.count(id) != 0)
                return EDEADLK;
            if (const int error = lockBefore(fd.get(), deadline); error != 0)
                return error;
            struct stat linked
            { };
            if (::lstat(path.constData(), &linked) == 0 && linked.st_dev == id.first && linked.st_ino == id.second) {
                m_fd = std::move(fd);
                m_path = path;
                m_id = id;
                t_heldLocks.insert(id);
                return 0;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return EWOULDBLOCK;
        }
    }

    void release()
    {
        if (!m_fd.isOpen())
            return;
        // Remove it while still holding it, so nobody locks a file that is
        // about to go.
        ::unlink(m_path.constData());
        m_fd.reset();
        t_heldLocks.erase(m_id);
    }

private:
    UniqueFd m_fd;
    QByteArray m_path;
    LockFileId m_id{};
};

// The lock of one INI file, on ".<name>.lock" beside it (the file itself
// is replaced by rename, so it cannot carry a lock). flock() alone is not
// fair: a busy holder that comes straight back gets it before a waiter
// looks again, again and again. So a waiter holds a second lock,
// ".<name>.queue", while it waits, and everyone passes through that one
// first: a holder that comes back waits its turn.
class IniLock
{
public:
    base::Result<void> acquire(const QByteArray &target, std::chrono::milliseconds wait)
    {
        const QByteArray hidden = folderOf(target) + '/' + '.' + baseNameOf(target);
        const QByteArray lockPath = hidden + ".lock";
        int error = EDEADLK;
        // A nested attempt must not take its place in the queue first.
        if (!heldByThisThread(lockPath)) {
            const Deadline deadline = std::chrono::steady_clock::now() + wait;
            LockFile queue;
            error = queue.acquire(hidden + ".queue", deadline);
            if (error == 0)
                error = m_lock.acquire(lockPath, deadline);
        }
        if (error == 0)
            return {};
        if (error == EWOULDBLOCK)
            return Failed(QStringLiteral("Another program kept it locked for more than %1 s.")
                              .arg(double(wait.count()) / 1000.0));
        if (error == EDEADLK)
            return Failed(QStringLiteral("This program is already changing it."));
        return systemFailure(error);
    }

    void release() { m_lock.release(); }

private:
    LockFile m_lock;
};

// ---------------------------------------------------------------- lines

struct Line
{
    QByteArray text; // without its line end
    QByteArray end;  // "\r\n", "\n", or empty for an unterminated last line
};

std::vector<Line> splitLines(const QByteArray &bytes)
{
    std::vector<Line> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype newline = bytes.indexOf('\n', start);
        if (newline < 0) {
            lines.push_back({bytes.mid(start), QByteArray()});
            break;
        }
        if (newline > start && bytes.at(newline - 1) == '\r')
            lines.push_back({bytes.mid(start, newline - 1 - start), kLineEnd});
        else
            lines.push_back({bytes.mid(start, newline - start), QByteArrayLiteral("\n")});
        start = newline + 1;
    }
    return lines;
}

QByteArray joinLines(const std::vector<Line> &lines)
{
    QByteArray bytes;
    for (const Line &line : lines)
        bytes += line.text + line.end;
    return bytes;
}

struct ParsedLine
{
    enum class Kind { Other, Section, Key };
    Kind kind = Kind::Other;
    QByteArray name;
    QByteArray value;
};

ParsedLine parseLine(const QByteArray &text, bool firstLine)
{
    QByteArray line = text;
    // Editors on Windows like to start UTF-8 files with a byte order mark.
    if (firstLine && line.startsWith("\xEF\xBB\xBF"))
        line.remove(0, 3);
    line = line.trimmed();

    ParsedLine parsed;
    if (line.startsWith('[')) {
        const qsizetype close = line.indexOf(']');
        parsed.kind = ParsedLine::Kind::Section;
        parsed.name = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
        return parsed;
    }
    if (line.isEmpty() || line.startsWith(';'))
        return parsed;
    const qsizetype equals = line.indexOf('=');
    if (equals <= 0)
        return parsed;
    parsed.name = line.left(equals).trimmed();
    if (parsed.name.isEmpty())
        return parsed;
    parsed.kind = ParsedLine::Kind::Key;
    parsed.value = line.mid(equals + 1).trimmed();
    return parsed;
}

bool sameName(const QByteArray &inFile, const QString &wanted)
{
    return QString::fromUtf8(inFile).compare(wanted, Qt::CaseInsensitive) == 0;
}

// The value of the first matching key in any matching section: a later
// section of the same name is searched too when the first lacks the key.
std::optional<QByteArray> findValue(const std::vector<Line> &lines, const QString &section, const QString &key)
{
    bool inSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const ParsedLine parsed = parseLine(lines[i].text, i == 0);
        if (parsed.kind == ParsedLine::Kind::Section)
            inSection = sameName(parsed.name, section);
        else if (parsed.kind == ParsedLine::Kind::Key && inSection && sameName(parsed.name, key))
            return parsed.value;
    }
    return std::nullopt;
}

void terminate(Line &line)
{
    if (line.end.isEmpty())
        line.end = kLineEnd;
}

void storeValue(std::vector<Line> &lines, const QString &section, const QString &key, const QByteArray &value)
{
    std::optional<size_t> insertAfter; // last key line of the first matching section, or its header
    bool inSection = false;
    bool inFirstSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const ParsedLine parsed = parseLine(lines[i].text, i == 0);
        if (parsed.kind == ParsedLine::Kind::Section) {
            inSection = sameName(parsed.name, section);
            inFirstSection = inSection && !insertAfter;
            if (inFirstSection)
                insertAfter = i;
        } else if (parsed.kind == ParsedLine::Kind::Key && inSection) {
            if (sameName(parsed.name, key)) {
                // Keep the key's spelling as the file has it.
                lines[i] = {parsed.name + '=' + value, kLineEnd};
                return;
            }
            if (inFirstSection)
                insertAfter = i;
        }
    }

    const Line keyLine{key.toUtf8() + '=' + value, kLineEnd};
    if (insertAfter) {
        terminate(lines[*insertAfter]);
        lines.insert(lines.begin() + std::ptrdiff_t(*insertAfter + 1), keyLine);
        return;
    }
    if (!lines.empty())
        terminate(lines.back());
    lines.push_back({'[' + section.toUtf8() + ']', kLineEnd});
    lines.push_back(keyLine);
}

// ---------------------------------------------------------------- names

bool hasLineBreakOrNul(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

// Names that would not read back as written (or would break the file).
QString sectionProblem(const QString &section)
{
    if (section.isEmpty())
        return QStringLiteral("Empty section name");
    if (hasLineBreakOrNul(section) || section.contains(QLatin1Char(']')))
        return QStringLiteral("Invalid section name \"%1\"").arg(section);
    return QString();
}

QString keyProblem(const QString &key)
{
    if (key.isEmpty())
        return QStringLiteral("Empty key name");
    if (hasLineBreakOrNul(key) || key.contains(QLatin1Char('=')) || key.startsWith(QLatin1Char(';'))
        || key.startsWith(QLatin1Char('[')))
        return QStringLiteral("Invalid key name \"%1\"").arg(key);
    return QString();
}

QString valueProblem(const QString &key, const QString &value)
{
    if (hasLineBreakOrNul(value))
        return QStringLiteral("The value of \"%1\" contains a line break or NUL").arg(key);
    return QString();
}

std::optional<QByteArray> lookUp(const std::vector<Line> &lines, const QString &section, const QString &key)
{
    const QString sectionName = section.trimmed();
    const QString keyName = key.trimmed();
    if (sectionName.isEmpty() || keyName.isEmpty())
        return std::nullopt;
    std::optional<QByteArray> value = findValue(lines, sectionName, keyName);
    // A NUL in the file ends the value there.
    if (value && value->contains('\0'))
        value->truncate(value->indexOf('\0'));
    return value;
}

std::optional<QByteArray> readValue(const QString &section, const QString &key, const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    // A file too big is still read as far as it fits.
    const FileContent content = readFile(QFile::encodeName(path));
    if (content.status != FileContent::Status::Ok)
        return std::nullopt;
    return lookUp(splitLines(content.bytes), section, key);
}

int parseIniInt(const QByteArray &text)
{
    qsizetype i = 0;
    while (i < text.size() && (text.at(i) == ' ' || text.at(i) == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == '+' || text.at(i) == '-')) {
        negative = text.at(i) == '-';
        ++i;
    }
    // Unsigned arithmetic wraps, which keeps exactly the low 32 bits.
    quint32 magnitude = 0;
    for (; i < text.size() && text.at(i) >= '0' && text.at(i) <= '9'; ++i)
        magnitude = magnitude * 10u + quint32(text.at(i) - '0');
    return qint32(negative ? 0u - magnitude : magnitude);
}

QString entryProblem(const QString &section, const QString &key, const QString &value)
{
    if (QString problem = sectionProblem(section.trimmed()); !problem.isEmpty())
        return problem;
    if (QString problem = keyProblem(key.trimmed()); !problem.isEmpty())
        return problem;
    return valueProblem(key, value);
}

base::Result<void> writeIniTexts(const QString &section, const std::vector<std::pair<QString, QString>> &keyValues,
                                 const QString &path)
{
    if (path.isEmpty())
        return systemFailure(ENOENT);
    // A bad name is reported before the file is even locked.
    if (const QString problem = sectionProblem(section.trimmed()); !problem.isEmpty())
        return Failed(problem);
    for (const auto &[key, value] : keyValues) {
        if (const QString problem = entryProblem(section, key, value); !problem.isEmpty())
            return Failed(problem);
    }

    IniTransaction transaction(path);
    for (const auto &[key, value] : keyValues) {
        if (base::Result<void> stored = transaction.setValue(section, key, value); !stored)
            return stored;
    }
    return transaction.commit();
}

} // namespace

// ---------------------------------------------------------------- transaction

struct IniTransaction::State
{
    QByteArray target; // the file itself, where a symbolic link points
    IniLock lock;
    std::vector<Line> lines;
    base::Result<void> opened; // why the transaction is not open
};

IniTransaction::IniTransaction(const QString &path, std::chrono::milliseconds lockWait)
    : m_state(std::make_unique<State>())
{
    State &state = *m_state;
    if (path.isEmpty()) {
        state.opened = systemFailure(ENOENT);
        return;
    }
    state.target = resolvedTarget(QFile::encodeName(path));
    if (base::Result<void> locked = state.lock.acquire(state.target, lockWait); !locked) {
        state.opened = std::move(locked);
        return;
    }
    removeStaleTemporaries(state.target);
    const FileContent content = readFile(state.target);
    if (content.status == FileContent::Status::Failed)
        state.opened = content.failure;
    else if (content.truncated) // a write would lose the part not read
        state.opened = systemFailure(EFBIG);
    if (!state.opened) {
        state.lock.release();
        return;
    }
    state.lines = splitLines(content.bytes);
}

IniTransaction::~IniTransaction() = default;

base::Result<void> IniTransaction::opened() const
{
    return m_state->opened;
}

std::optional<QString> IniTransaction::value(const QString &section, const QString &key) const
{
    if (!m_state->opened)
        return std::nullopt;
    const std::optional<QByteArray> value = lookUp(m_state->lines, section, key);
    return value ? std::optional<QString>(QString::fromUtf8(*value)) : std::nullopt;
}

base::Result<void> IniTransaction::setValue(const QString &section, const QString &key, const QString &value)
{
    if (!m_state->opened)
        return m_state->opened;
    if (const QString problem = entryProblem(section, key, value); !problem.isEmpty())
        return Failed(problem);
    storeValue(m_state->lines, section.trimmed(), key.trimmed(), value.toUtf8());
    return {};
}

base::Result<void> IniTransaction::commit()
{
    if (!m_state->opened)
        return m_state->opened;
    return replaceFile(m_state->target, joinLines(m_state->lines));
}

// ---------------------------------------------------------------- functions

int ReadIniInt(const QString &section, const QString &key, int defaultValue, const QString &path)
{
    const std::optional<QByteArray> value = readValue(section, key, path);
    return value ? parseIniInt(*value) : defaultValue;
}

QString ReadIniText(const QString &section, const QString &key, const QString &defaultValue, const QString &path)
{
    const std::optional<QByteArray> value = readValue(section, key, path);
    return value ? QString::fromUtf8(*value) : defaultValue;
}

base::Result<void> WriteIniText(const QString &section, const QString &key, const QString &value, const QString &path)
{
    return writeIniTexts(section, {{key, value}}, path);
}

base::Result<void> WriteIniTexts(const QString &section, const std::vector<std::pair<QString, QString>> &keyValues,
                                 const QString &path)
{
    return writeIniTexts(section, keyValues, path);
}

QString UserConfigPath(const QString &fileName)
{
    QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
        QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            home = QDir::homePath();
        folder = home + QStringLiteral("/.config");
    }
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + fileName);
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

} // namespace platform
