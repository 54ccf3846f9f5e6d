// The hint given when opening a port was refused for lack of permission:
// it names the group that owns the device, read from the device itself.

#include "console/PortMap.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// A group this process may give its own file: one other than the file's
// group now and other than the hint's fallback where there is one, so the
// hint can only have read it from the file.
gid_t GroupToGive(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return ::getegid();
    std::vector<gid_t> candidates;
    if (::geteuid() == 0) {
        ::setgrent();
        while (const group *entry = ::getgrent())
            candidates.push_back(entry->gr_gid);
        ::endgrent();
    } else {
        candidates.resize(std::size_t(::getgroups(0, nullptr)));
        candidates.resize(std::size_t(::getgroups(int(candidates.size()), candidates.data())));
    }
    for (const gid_t gid : candidates) {
        const group *entry = ::getgrgid(gid);
        if (gid != info.st_gid && entry && QLatin1String(entry->gr_name) != QLatin1String("dialout"))
            return gid;
    }
    return info.st_gid;
}

TEST(OpenPermissionHint, NamesTheGroupThatOwnsTheDevice)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString device = dir.filePath(QStringLiteral("ttyUSB0"));
    QFile file(device);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const gid_t gid = GroupToGive(device);
    ASSERT_EQ(::chown(QFile::encodeName(device).constData(), uid_t(-1), gid), 0) << std::strerror(errno);
    const group *entry = ::getgrgid(gid);
    ASSERT_NE(entry, nullptr);
    const QString name = QString::fromLocal8Bit(entry->gr_name);

    const QString hint = console::OpenPermissionHint(device);
    EXPECT_TRUE(hint.contains(QStringLiteral("(%1)").arg(name))) << hint.toStdString();
    if (name != QLatin1String("dialout")) {
        EXPECT_FALSE(hint.contains(QStringLiteral("dialout"))) << hint.toStdString();
    }
}

TEST(OpenPermissionHint, ADeviceThatIsNotThereGetsTheUsualGroup)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString hint = console::OpenPermissionHint(dir.filePath(QStringLiteral("ttyUSB9")));
    EXPECT_TRUE(hint.contains(QStringLiteral("(usually dialout)"))) << hint.toStdString();
}

} // namespace
