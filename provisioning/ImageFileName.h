#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

#include <optional>

namespace provisioning {

enum class SeparatorRule {
    Windows, // "\" only: "/" and a drive's ":" stay part of the name
    Posix,   // "/" or "\"
};

// The file name after the last separator: on Windows "\" only; elsewhere "/"
// or "\". No separator → the whole path; a path ending in a separator → empty.
QString GetImageFileName(const QString &path);
QString GetImageFileName(const QString &path, SeparatorRule rule);

// The Windows rule on code page 949 text: a lead byte (0x81..0xFE) and the
// byte after it make one character, so a trail byte equal to "\" (0x5C) is
// no separator.
QByteArray GetImageFileNameCp949(const QByteArray &ansiPath);

// The first character that would change a U-Boot command line if the name
// were inserted verbatim, or nullopt when the name is safe. Callers check for
// an empty name themselves.
std::optional<QChar> UnsafeFileNameCharacter(const QString &fileName);

} // namespace provisioning
