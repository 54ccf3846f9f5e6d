#include "provisioning/RecordFile.h"

#include "platform/ResultText.h"
#include "platform/UserFolders.h"

#include <QDir>
#include <QFile>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace provisioning {

namespace {

constexpr std::array kColumns = {
    "time",       "host",         "port", "device", "board_type", "model",    "action", "image",
    "image_size", "image_sha256", "mac",  "result", "reason",     "verified", "crc32",
};

// Excel reads a CSV file without a byte order mark in the machine's ANSI
// code page, which turns Hangul board type labels and board messages into
// garbage; with it, Excel and LibreOffice both take the file as UTF-8.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

constexpr char kLineEnd[] = "\r\n";

// What makes a spreadsheet take a cell for a formula. Only the free text
// columns (names, labels, file names, the board's reason) can start with
// one; times, sizes, hashes, addresses and our own words never do.
constexpr std::string_view kFormulaStarts("=+-@\t\r");

QByteArray JoinCells(const QString *begin, const QString *end)
{
    QByteArray line;
    for (const QString *cell = begin; cell != end; ++cell) {
        if (cell != begin)
            line += ',';
        line += RecordCsvCell(*cell);
    }
    return line + kLineEnd;
}

base::Failure SystemFailure(const QString &what, int error)
{
    return platform::Failed(QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error))), error);
}

base::Result<void> LockExclusive(int fd, const QString &path)
{
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return SystemFailure(path, errno);
    }
    return {};
}

} // namespace

QByteArray RecordCsvCell(const QString &value)
{
    QByteArray cell = value.toUtf8();
    if (!cell.isEmpty() && kFormulaStarts.find(cell.front()) != std::string_view::npos)
        cell.prepend('\'');
    if (cell.contains(',') || cell.contains('"') || cell.contains('\r') || cell.contains('\n'))
        cell = '"' + cell.replace('"', "\"\"") + '"';
    return cell;
}

QByteArray RecordCsvHeader()
{
    std::array<QString, kColumns.size()> names;
    for (std::size_t i = 0; i < kColumns.size(); ++i)
        names[i] = QLatin1StringView(kColumns[i]);
    return JoinCells(names.data(), names.data() + names.size());
}

QByteArray RecordCsvRow(const RecordEntry &entry)
{
    const std::array<QString, kColumns.size()> cells = {
        entry.time.isValid() ? entry.time.toUTC().toString(Qt::ISODate) : QString(),
        entry.host,
        entry.port,
        entry.device,
        entry.boardType,
        entry.model,
        entry.action,
        entry.imageFile,
        entry.imageSize >= 0 ? QString::number(entry.imageSize) : QString(),
        entry.imageSha256,
        entry.macAddress,
        entry.ok ? QStringLiteral("ok") : QStringLiteral("failed"),
        entry.reason,
        entry.verified,
        entry.imageCrc32,
    };
    return JoinCells(cells.data(), cells.data() + cells.size());
}

QString DefaultRecordPath()
{
    return QDir::cleanPath(platform::XdgBaseFolder("XDG_DATA_HOME", ".local/share")
                           + QLatin1StringView("/velmora/provisioning.csv"));
}

base::Result<platform::UniqueFd> OpenRecordFile(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
    return platform::OpenPrivateFile(folder, path.mid(slash + 1), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK, 0666);
}

base::Result<void> AppendRecord(const QString &path, const RecordEntry &entry)
{
    base::Result<platform::UniqueFd> opened = OpenRecordFile(path);
    if (!opened)
        return opened.failure();
    const platform::UniqueFd &file = opened.value();

    // Every writer holds the lock from looking at the file's size until its
    // row is written, so two processes that find the file empty at the same
    // moment cannot both write the header.
    if (base::Result<void> locked = LockExclusive(file.get(), path); !locked)
        return locked;
    struct stat info
    { };
    if (::fstat(file.get(), &info) != 0)
        return SystemFailure(path, errno);

    QByteArray bytes;
    if (info.st_size == 0) {
        bytes = kByteOrderMark + RecordCsvHeader();
    } else {
        // A hand-edited file may end without a line break; our row still
        // starts a line of its own.
        char last = '\n';
        if (::pread(file.get(), &last, 1, info.st_size - 1) < 0)
            return SystemFailure(path, errno);
        if (last != '\n')
            bytes = kLineEnd;
    }
    bytes += RecordCsvRow(entry);

    const ssize_t written = ::write(file.get(), bytes.constData(), static_cast<size_t>(bytes.size()));
    if (written != bytes.size()) {
        // A full disk may take part of the row: take it back, so the next
        // row does not continue a broken one.
        const int error = written < 0 ? errno : ENOSPC;
        if (written > 0 && ::ftruncate(file.get(), info.st_size) != 0)
            return SystemFailure(path, errno);
        return SystemFailure(path, error);
    }
    if (::fdatasync(file.get()) != 0)
        return SystemFailure(path, errno);
    return {};
}

} // namespace provisioning
