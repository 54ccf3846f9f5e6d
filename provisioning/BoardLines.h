#pragma once

// Turns what the board prints into text lines for reading its answers. It
// is the same byte stream the console pane shows, read the way a person
// reads the pane: a CR or LF ends a line (a progress line that the board
// rewrites in place with CR counts as a line each time), a backspace takes
// back the last character (U-Boot's countdown counts down in place), and
// terminal escapes and other control bytes carry no words. Empty lines are
// left out, unless the reader is asked to keep them: then a line feed
// that ends an empty line (one not ended already by the CR in front of it)
// gives an empty line, as the pane shows a blank line there.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace provisioning {

class BoardLines
{
public:
    enum class BlankLines { Drop, Keep };

    explicit BoardLines(BlankLines blankLines = BlankLines::Drop) : m_keepBlankLines(blankLines == BlankLines::Keep) { }

    // An unfinished line longer than this keeps only its end: a board that
    // prints progress marks for minutes must not grow it without bound.
    static constexpr int kMaxLineLength = 4096;

    // Adds output; returns the lines it completed, without their line ends.
    QStringList add(const char *data, qsizetype size);
    QStringList add(const QByteArray &bytes) { return add(bytes.constData(), bytes.size()); }

    // The line the board is writing now (a prompt waiting for input, a
    // countdown), as it reads at this moment.
    const QString &unfinished() const { return m_line; }
    // Something of the line the board is writing now has arrived, though it
    // may read empty yet (a character half-way, or taken back).
    bool lineBegun() const { return m_lineBegun; }

    void clear();

private:
    void endLine(uchar lineEnd, QStringList &lines);
    void markBegun();

    bool m_keepBlankLines;
    QString m_line;
    bool m_lineBegun = false;
    bool m_crEndedLine = false; // the last line end was a CR that ended a line: a LF now adds none
    QByteArray m_pendingUtf8;   // the first bytes of a character split between chunks
    enum class Escape { None, Started, Csi } m_escape = Escape::None;
};

} // namespace provisioning
