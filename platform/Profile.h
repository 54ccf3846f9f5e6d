#pragma once

#include <QString>

#include <utility>
#include <vector>

namespace platform {

// INI-style settings files with the Windows profile functions' behaviour,
// stored as UTF-8 text. Nothing is cached: every call reads the file anew,
// so edits made by other programs between calls are seen.
//
// Reading accepts LF or CR LF line ends, blanks around keys, '=' and values,
// ';' comment lines, and matches section and key names case-insensitively.
// Writing replaces the whole file atomically (temporary file beside it,
// fsync, rename), keeps every line it does not change byte for byte, and
// ends the lines it writes in CR LF.

// The integer value of the key: leading blanks, an optional sign and the
// decimal digits up to the first non-digit, wrapped to 32 bits; 0 when the
// value has no digits. The default when the file, section or key is missing.
int GetPrivateProfileInt(const QString &section, const QString &key, int defaultValue, const QString &path);

// The text value of the key, or the default when the file, section or key is
// missing. The result is cut to at most 255 bytes of UTF-8, on a character
// boundary.
QString GetPrivateProfileString(const QString &section, const QString &key, const QString &defaultValue,
                                const QString &path);

// Stores key=value in the section: an existing key is replaced on its own
// line, a new key goes after the section's last key, a missing section is
// appended at the end, a missing file is created (its folder must exist).
// On failure returns false, leaves the file as it was and, if errorText is
// given, puts the system's reason there.
bool WritePrivateProfileString(const QString &section, const QString &key, const QString &value,
                               const QString &path, QString *errorText = nullptr);

// Several keys of one section, applied in order as single writes would be,
// with one replacement of the file.
bool WritePrivateProfileStrings(const QString &section, const std::vector<std::pair<QString, QString>> &keyValues,
                                const QString &path, QString *errorText = nullptr);

// Where a per-user settings file lives. Unix: $XDG_CONFIG_HOME/<fileName>
// when that variable holds an absolute path, else ~/.config/<fileName>; the
// folder is created when missing. Windows: %HOMEDRIVE%%HOMEPATH%\<fileName>.
QString UserProfilePath(const QString &fileName);

} // namespace platform
