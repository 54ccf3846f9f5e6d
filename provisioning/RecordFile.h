#pragma once

// The provisioning record on disk: a CSV file that a spreadsheet opens as it
// is. UTF-8 with a byte order mark, RFC 4180 quoting, CR LF line ends, one
// header line, then one row per entry. Rows are only ever appended, one
// write() each, so several windows and processes can share the file.

#include "platform/UserFolders.h"
#include "provisioning/ProvisioningRecord.h"

#include <QByteArray>
#include <QString>

namespace provisioning {

// The header line, CR LF included, without the byte order mark.
QByteArray RecordCsvHeader();

// The row for entry, CR LF included.
QByteArray RecordCsvRow(const RecordEntry &entry);

// One cell. A value starting with = + - @, tab or CR gets an apostrophe in
// front, so a spreadsheet shows it as text instead of running it as a
// formula (a board's reason is text we do not control). Other readers who
// want the exact value drop that one apostrophe. A value holding a comma, a
// double quote, CR or LF is quoted, with its double quotes doubled.
QByteArray RecordCsvCell(const QString &value);

// $XDG_DATA_HOME/velmora/provisioning.csv, or under ~/.local/share when
// XDG_DATA_HOME is unset or not absolute.
QString DefaultRecordPath();

// Opens (and creates, 0666 less the umask) a file of the record's kind at
// path for reading and appending: its folder is made and checked as a
// private folder (platform::OpenPrivateFolder), and a link at path is
// refused, never followed. The record and the files kept beside it all
// open this way.
base::Result<platform::UniqueFd> OpenRecordFile(const QString &path);

// Appends entry's row to the file at path and waits until it is on disk.
// A missing file is created with its header (and missing folders with it).
// An existing file is appended to whatever its first line says: rows keep
// our column order, and what the technician changed above them stays as it
// is. A failure names the file or folder and gives the system's reason.
base::Result<void> AppendRecord(const QString &path, const RecordEntry &entry);

} // namespace provisioning
