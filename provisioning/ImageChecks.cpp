/*
 * Decides whether an image may go to the board. CheckImage works through a fixed order: path, bare
 * name, name length, file type, opening, name clashes, size against the NAND region; the first
 * test that fails returns its refusal as text. The name tests need only the path, while the size
 * test and the later hashing and serving rely on the descriptor opened here, which travels on in
 * the result. The small helpers word the refusals or look up the texts of an image kind.
 */
#include "provisioning/ImageChecks.h"

#include "platform/ResultText.h"
#include "provisioning/BoardTypes.h"
#include "provisioning/ImageFileName.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>

namespace provisioning {

namespace {

QString notFound(const QString &path)
{
    return QStringLiteral("%1 was not found.").arg(QFileInfo(path).absoluteFilePath());
}

// What a path is when it is no regular file.
struct FileTypeText
{
    mode_t type;
    const char *what;
};

// These types are values of one field, not separate bits: S_IFBLK (060000) contains the bits of
// both S_IFDIR (040000) and S_IFCHR (020000). They must be compared whole, after masking with
// S_IFMT.
constexpr FileTypeText kNotImageFiles[] = {
    {S_IFDIR, "a folder"}, {S_IFCHR, "a device"}, {S_IFBLK, "a device"}, {S_IFIFO, "a FIFO"}, {S_IFSOCK, "a socket"},
};

QString cannotOpen(const QString &path, const std::string &reason)
{
    // Both values go in through one arg call, so a "%2" inside the path is not taken for the
    // second placeholder.
    return QStringLiteral("%1 can't be opened: %2.")
        .arg(QFileInfo(path).absoluteFilePath(), QString::fromLocal8Bit(reason.c_str()));
}

// Two paths that reach one file (a link, "..", a second hard link) are
// one image.
bool sameFile(const QString &a, const QString &b)
{
    struct stat first
    { };
    struct stat second
    { };
    // stat follows symbolic links, so a link and its target give the same numbers. If either path
    // can't be examined there is nothing to compare but the absolute paths as text.
    if (::stat(QFile::encodeName(a).constData(), &first) != 0 || ::stat(QFile::encodeName(b).constData(), &second) != 0)
        return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
    // An inode number is unique only within its device, so both must agree.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

QString unsafeCharacterRefusal(const QString &fileName, QChar bad)
{
    // A character that would be invisible in the message is shown by its code, padded to four
    // digits: a space becomes U+0020, a tab U+0009.
    const QString shown = bad.isPrint() && !bad.isSpace()
        ? QStringLiteral("\"%1\"").arg(bad)
        : QStringLiteral("U+%1").arg(bad.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("The file name \"%1\" can't be sent to the board: its character %2 would change the "
                          "board's command line. Rename the file (letters, digits, '.', '-', '_' and '+' are safe).")
        .arg(fileName, shown);
}

} // namespace

// Makes the same two name tests as CheckImage but applies no length limit and does not look at the
// file, so a name of 200 bytes comes back whole.
QByteArray BootFileName(const QString &path)
{
    const QString fileName = GetImageFileName(path);
    if (fileName.isEmpty() || UnsafeFileNameCharacter(fileName))
        return {};
    return fileName.toUtf8();
}

QString NotAnImageFile(const QString &path)
{
    struct stat info
    { };
    // A path that can't be examined gives no message here; in CheckImage the open that follows
    // finds the reason.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return {};
    const char *what = "no regular file";
    for (const FileTypeText &type : kNotImageFiles)
        if ((info.st_mode & S_IFMT) == type.type)
            what = type.what;
    return QStringLiteral("%1 is %2, not an image file.")
        .arg(QFileInfo(path).absoluteFilePath(), QString::fromLatin1(what));
}

QString ImageName(ImageKind kind)
{
    return QString::fromUtf8(Describe(kind).name);
}

QString ImageShortName(ImageKind kind)
{
    return QString::fromUtf8(Describe(kind).shortName);
}

QString EmptyPathMessage(ImageKind kind)
{
    return QString::fromUtf8(Describe(kind).emptyPathMessage);
}

base::Result<ImageCheck> CheckImage(ImageKind kind, const ImagePaths &paths, int boardIndex, bool servedHere)
{
    using platform::Failed;
    const QString &path = paths[kind];
    if (path.isEmpty())
        return Failed(EmptyPathMessage(kind));

    const QString fileName = GetImageFileName(path);
    if (fileName.isEmpty())
        return Failed(QStringLiteral("\"%1\" names a folder, not a %2 file.").arg(path, ImageName(kind)));
    // The name goes verbatim into a U-Boot command line: a blank, ';' or a
    // quote would split it or run other commands on the board.
    if (const std::optional<QChar> bad = UnsafeFileNameCharacter(fileName))
        return Failed(unsafeCharacterRefusal(fileName, *bad));
    ImageCheck check;
    check.fileName = fileName.toUtf8();
    // The limit counts UTF-8 bytes, not characters: 50 Hangul syllables take 150 bytes and are
    // refused. A name of exactly 127 bytes passes.
    if (check.fileName.size() > kMaxBootFileNameBytes)
        return Failed(QStringLiteral("The file name \"%1\" is %2 bytes long. U-Boot asks for at most %3 bytes of a "
                                     "name and would fetch another file: rename the file.")
                          .arg(fileName)
                          .arg(check.fileName.size())
                          .arg(kMaxBootFileNameBytes));

    // Asked before the open, because opening a FIFO for reading can wait for a writer.
    if (const QString notAnImage = NotAnImageFile(path); !notAnImage.isEmpty())
        return Failed(notAnImage);
    const base::Result<std::shared_ptr<const tftp::OpenFile>> opened =
        tftp::OpenFile::open(QFile::encodeName(path).toStdString());
    if (opened) {
        check.file = opened.value();
        check.size = qint64(check.file->size());
    } else if (servedHere || kind == ImageKind::Rootfs) {
        // A missing file gets its own wording; other errors, such as a lack of permission, keep
        // the system's reason. The error number goes along in both cases.
        const int error = opened.systemError();
        return Failed(error == ENOENT ? notFound(path) : cannotOpen(path, opened.reason()), error);
    } else if (!QFileInfo::exists(path)) {
        check.warning = QStringLiteral("The %1 %2 is not on this PC; the board fetches it from its TFTP server.")
                            .arg(ImageName(kind), QFileInfo(path).absoluteFilePath());
    }

    // Paths with equal bare names pass if they reach the same file, since either one yields the
    // same bytes. A kernel at /a/img and a logo at /b/img are refused.
    if (servedHere) {
        for (const ImageKind other : kImageKinds) {
            const QString &otherPath = paths[other];
            if (other == kind || otherPath.isEmpty() || GetImageFileName(otherPath) != fileName
                || sameFile(path, otherPath))
                continue;
            return Failed(QStringLiteral("The %1 and the %2 are both called \"%3\" but are different files: the "
                                         "board asks for the name only and could get the wrong one. Rename one "
                                         "of them.")
                              .arg(ImageName(kind), ImageName(other), fileName));
        }
    }

    // The test for a negative size must come first: -1 means no local file, and cast to quint64 it
    // would exceed any region. An image exactly as large as the limit passes.
    if (check.size >= 0 && IsBoardIndex(boardIndex)) {
        const quint64 limit = MaxImageSize(kind, boardIndex);
        if (quint64(check.size) > limit)
            return Failed(QStringLiteral("The %1 %2 is %3 bytes (0x%4), larger than its NAND region on %5 "
                                         "(%6 bytes, 0x%7). Nothing was sent.")
                              .arg(ImageName(kind), fileName)
                              .arg(check.size)
                              .arg(check.size, 0, 16)
                              .arg(BoardTypeName(boardIndex))
                              .arg(limit)
                              .arg(limit, 0, 16));
    }
    return check;
}

} // namespace provisioning
