#pragma once

#include <QString>
#include <QStringList>

namespace console {

// Velmora's own text as the console shows it: one line for each line of
// the text, stray control characters dropped, each behind "[Velmora] " so
// that it is never taken for the board's output.
QStringList LocalLines(const QString &text);

} // namespace console
