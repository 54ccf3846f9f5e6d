#include "platform/UserFolders.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace platform {

namespace {

QString SystemReason(const QString &what, int error)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

bool MakeFolder(const QString &folder)
{
    return ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 || errno == EEXIST;
}

} // namespace

QString XdgBaseFolder(const char *variable, const char *fallbackBelowHome)
{
    const QString folder = qEnvironmentVariable(variable);
    if (QDir::isAbsolutePath(folder))
        return QDir::cleanPath(folder);
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + QLatin1StringView(fallbackBelowHome));
}

Result<void> MakePrivateFolders(const QString &folder)
{
    if (MakeFolder(folder))
        return {};
    if (errno != ENOENT)
        return Failure{SystemReason(folder, errno)};
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return Failure{SystemReason(folder, ENOENT)};
    if (Result<void> above = MakePrivateFolders(folder.left(slash)); !above)
        return above;
    if (MakeFolder(folder))
        return {};
    return Failure{SystemReason(folder, errno)};
}

} // namespace platform
