#pragma once

#include "tftp/BareName.h"

#include <QByteArray>
#include <QChar>
#include <QString>

#include <optional>

namespace provisioning {

using filename::SeparatorRule;

// The file name after the last separator: on Windows "\" only; elsewhere "/"
// or "\". No separator → the whole path; a path ending in a separator → empty.
// The built-in TFTP server serves each image under the same name.
QString GetImageFileName(const QString &path, SeparatorRule rule = filename::kHostRule);

// The Windows rule on code page 949 text: a lead byte (0x81..0xFE) and the
// byte after it make one character, so a trail byte equal to "\" (0x5C) is
// no separator.
QByteArray GetImageFileNameCp949(const QByteArray &ansiPath);

// The first character that would change a U-Boot command line if the name
// were inserted verbatim, or nullopt when the name is safe. Callers check for
// an empty name themselves.
std::optional<QChar> UnsafeFileNameCharacter(const QString &fileName);

} // namespace provisioning
