/*
 * Finds a user's base folder, creates missing folders and opens files in them through descriptors
 * that close themselves. OpenPrivateFile() ties the steps together: the folder is made, opened and
 * checked for owner and mode, then the file is opened relative to that same descriptor, so the
 * folder's path is not looked up a second time. A failed step returns a base::Result failure at
 * once, and descriptors opened up to then close on the way out.
 */
#include "platform/UserFolders.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QString SystemReason(const QString &what, int error)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

base::Failure SystemFailure(const QString &what, int error)
{
    return Failed(SystemReason(what, error), error);
}

bool MakeFolder(const QString &folder)
{
    // EEXIST passes for a plain file too; O_DIRECTORY in OpenPrivateFolder() then refuses it.
    return ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 || errno == EEXIST;
}

// "uid 65534 (nobody)", or the number alone when the system has no name for it.
QString UserName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QStringLiteral("uid %1 (%2)").arg(uid).arg(QString::fromLocal8Bit(found->pw_name));
    return QStringLiteral("uid %1").arg(uid);
}

} // namespace

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int UniqueFd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

int UniqueFd::close()
{
    // Given up first, so that the destructor can't close the same number again after it went to
    // another file.
    const int fd = release();
    return fd >= 0 ? ::close(fd) : 0;
}

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

QString XdgBaseFolder(const char *variable, const char *fallbackBelowHome)
{
    const QString folder = qEnvironmentVariable(variable);
    if (QDir::isAbsolutePath(folder))
        return QDir::cleanPath(folder);
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + QLatin1StringView(fallbackBelowHome));
}

base::Result<void> MakePrivateFolders(const QString &folder)
{
    if (MakeFolder(folder))
        return {};
    if (errno != ENOENT)
        return SystemFailure(folder, errno);
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    // Ends the recursion at a top-level folder (slash is 0) or a name without a slash (-1).
    if (slash <= 0)
        return SystemFailure(folder, ENOENT);
    // With only /home/u present, /home/u/a/b fails with ENOENT, the recursion makes /home/u/a, and
    // then b is tried again below.
    if (base::Result<void> above = MakePrivateFolders(folder.left(slash)); !above)
        return above;
    if (MakeFolder(folder))
        return {};
    return SystemFailure(folder, errno);
}

base::Result<UniqueFd> OpenPrivateFolder(const QString &folder)
{
    if (base::Result<void> made = MakePrivateFolders(folder); !made)
        return made.failure();
    // Checked and used through one descriptor: a folder renamed or replaced
    // after the check changes nothing.
    UniqueFd fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isOpen())
        return SystemFailure(folder, errno);
    struct stat info
    { };
    if (::fstat(fd.get(), &info) != 0)
        return SystemFailure(folder, errno);
    // Checked before the mode: root's fchmod() would succeed on someone else's folder too, and its
    // owner could open it up again.
    if (info.st_uid != ::geteuid())
        return Failed(QStringLiteral("%1 is not a private folder of yours: it belongs to %2. Nothing is written "
                                     "there; remove it, or make it yours and 0700.")
                          .arg(folder, UserName(info.st_uid)));
    // 0775 becomes 0700, while 0755 stays as it is, since others can't write there.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::fchmod(fd.get(), 0700) != 0) {
        // Kept before the message is built, whose calls may change errno.
        const int error = errno;
        return Failed(QStringLiteral("%1 can be written by others and can't be made private (%2). Nothing is "
                                     "written there.")
                          .arg(folder, QString::fromLocal8Bit(std::strerror(error))),
                      error);
    }
    return fd;
}

base::Result<UniqueFd> OpenInFolder(int folderFd, const QString &folder, const QString &name, int flags, mode_t mode)
{
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + name);
    UniqueFd fd(
        ::openat(folderFd, QFile::encodeName(name).constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
    if (!fd.isOpen()) {
        const int error = errno;
        if (error == ELOOP)
            return Failed(QStringLiteral("%1: a symbolic link, which is never followed here").arg(path), error);
        return SystemFailure(path, error);
    }
    struct stat info
    { };
    if (::fstat(fd.get(), &info) != 0)
        return SystemFailure(path, errno);
    // O_NOFOLLOW stops links only; a folder, device or pipe can still open and is turned away
    // here.
    if (!S_ISREG(info.st_mode))
        return Failed(QStringLiteral("%1: not a regular file").arg(path));
    return fd;
}

base::Result<UniqueFd> OpenPrivateFile(const QString &folder, const QString &name, int flags, mode_t mode)
{
    const base::Result<UniqueFd> opened = OpenPrivateFolder(folder);
    if (!opened)
        return opened.failure();
    // The local result keeps the folder's descriptor open until openat() is done with it.
    return OpenInFolder(opened.value().get(), folder, name, flags, mode);
}

} // namespace platform
