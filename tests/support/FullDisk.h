#pragma once

// A small tmpfs over a folder, filled to the last byte: files there can be
// opened and created, but take no data. Mounting needs root; missing()
// says why it could not be made. The folder is given back at the end.

#include "support/SkipRule.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testsupport {

class FullDisk
{
public:
    explicit FullDisk(const QString &folder) : m_folder(QFile::encodeName(folder))
    {
        if (::geteuid() != 0) {
            m_missing = QStringLiteral("mounting a small tmpfs needs root");
            return;
        }
        QDir().mkpath(folder);
        // Private like the folders it stands for.
        if (::mount("velmora-full", m_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0) {
            m_missing = QStringLiteral("can't mount a tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_mounted = true;
        const int filler = ::open((m_folder + "/filler").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const QByteArray block(4096, 'x');
        while (filler >= 0 && ::write(filler, block.constData(), size_t(block.size())) > 0) { }
        while (filler >= 0 && ::write(filler, block.constData(), 1) > 0) { }
        if (filler >= 0)
            ::close(filler);
    }
    ~FullDisk()
    {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    QString missing() const { return m_missing; }

private:
    QByteArray m_folder;
    QString m_missing;
    bool m_mounted = false;
};

} // namespace testsupport

// Skips when the full disk can't be made here, loudly; under CI, which
// runs as root, fails instead of passing by skipping.
#define SKIP_WITHOUT_FULL_DISK(disk)                                                                                   \
    do {                                                                                                               \
        if (!(disk).missing().isEmpty())                                                                               \
            SKIP_OR_FAIL_UNDER_CI("a full disk: " + (disk).missing().toStdString());                                   \
    } while (false)
