/*
 * Splits a text at its newlines and filters it character by character, starting each line with a
 * fixed prefix.
 */
#include "console/LocalLines.h"

namespace console {

QStringList LocalLines(const QString &text)
{
    static const QString prefix = QStringLiteral("[Velmora] ");
    QStringList lines;
    QString line = prefix;
    for (const QChar c : text) {
        if (c == u'\n') {
            lines.append(line);
            line = prefix;
        } else if (c == u'\t'
                   || (c.unicode() >= 0x20 && c.unicode() != 0x7F && (c.unicode() < 0x80 || c.unicode() >= 0xA0))) {
            line.append(c);
        }
    }
    // The last line is added even when it is empty: "a\n" gives two lines, an empty text one.
    lines.append(line);
    return lines;
}

} // namespace console
