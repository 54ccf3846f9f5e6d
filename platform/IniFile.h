#pragma once

#include "platform/ResultText.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

// INI settings files: "[section]" headers and "key=value" lines, stored as
// UTF-8 text. Nothing is cached: every call reads the file anew,
// so edits made by other programs between calls are seen.
//
// Reading accepts LF or CR LF line ends, blanks around keys, '=' and values,
// ';' comment lines, and matches section and key names case-insensitively.
// Writing replaces the whole file atomically (temporary file beside it,
// fsync, rename), keeps every line it does not change byte for byte, and
// ends the lines it writes in CR LF. A file reached through a symbolic link
// stays a link: the file it points at is written (and made, when missing).
// Every write is a read-modify-write under an exclusive lock (see
// IniTransaction), so programs that change one file at the same time
// keep each other's keys; reads take no lock.

// The integer value of the key: leading blanks, an optional sign and the
// decimal digits up to the first non-digit, wrapped to 32 bits; 0 when the
// value has no digits. The default when the file, section or key is missing.
int ReadIniInt(const QString &section, const QString &key, int defaultValue, const QString &path);

// The text value of the key, whatever its length, or the default when the
// file, section or key is missing.
QString ReadIniText(const QString &section, const QString &key, const QString &defaultValue, const QString &path);

// Stores key=value in the section: an existing key is replaced on its own
// line, a new key goes after the section's last key, a missing section is
// appended at the end, a missing file is created (its folder must exist).
// A failure leaves the file as it was and gives the system's reason (and
// its error number), or names what would break the file.
base::Result<void> WriteIniText(const QString &section, const QString &key, const QString &value, const QString &path);

// Several keys of one section, applied in order as single writes would be,
// with one replacement of the file.
base::Result<void> WriteIniTexts(const QString &section, const std::vector<std::pair<QString, QString>> &keyValues,
                                 const QString &path);

// How long a change waits for another program's change of the same file.
inline constexpr std::chrono::milliseconds kIniLockWait{10000};

// One read-modify-write of an INI file. The constructor takes an
// exclusive lock (flock on ".<name>.lock" beside the file, the one a link
// points at; waiters queue up in turn on ".<name>.queue"; both exist only
// while held) and reads the file; value() sees that content with the
// changes made so far; commit() writes them with one atomic replacement.
// Nothing is written without commit(); the lock ends with the object.
//
// The lock belongs to the object, not to the process: a second transaction
// on the same file in the same thread while one is open would wait for
// itself, so it fails at once instead. Keep a transaction short and call
// nothing from inside it that could change the file (any INI write).
class IniTransaction
{
public:
    explicit IniTransaction(const QString &path, std::chrono::milliseconds lockWait = kIniLockWait);
    ~IniTransaction();
    IniTransaction(const IniTransaction &) = delete;
    IniTransaction &operator=(const IniTransaction &) = delete;

    // The lock is held and the file was read. When not, the failure says
    // why and every other call fails with it.
    base::Result<void> opened() const;

    // The value as ReadIniText reads it; nullopt when the
    // section or key is missing.
    std::optional<QString> value(const QString &section, const QString &key) const;
    // Changes the key as WriteIniText would, in memory only.
    // A name or value that would break the file is refused with the reason,
    // which names the key; on an open transaction that is the only failure.
    base::Result<void> setValue(const QString &section, const QString &key, const QString &value);
    // Replaces the file with the changed content. On failure the file stays
    // as it was and the changes stay pending.
    base::Result<void> commit();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Where a per-user settings file lives: $XDG_CONFIG_HOME/<fileName> when
// that variable holds an absolute path, else ~/.config/<fileName>; the
// folder is created when missing.
QString UserConfigPath(const QString &fileName);

} // namespace platform
