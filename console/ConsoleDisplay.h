#pragma once

// Shows what the board prints in the console pane, live, as a serial
// terminal would: the bytes go through a ConsoleFilter and the resulting
// operations are applied at the pane's caret.
//
// The pane behaves like a classic edit control: text goes in at the caret
// (wherever the user left it), a selection is dropped first, the caret is
// kept in view, and nothing is recorded for undo. When the pane grows past
// its text limit it is emptied as a whole and filling starts again.
//
// The text is always up to date when a call returns; only repainting is
// paced while the board keeps printing. Use it on the pane's thread.

#include "console/ConsoleFilter.h"

#include <QPointer>
#include <QTextCharFormat>
#include <QTimer>
#include <QtGlobal>

#include <functional>
#include <vector>

class QPlainTextEdit;
class QString;
class QTextCursor;

namespace console {

class ConsoleDisplay
{
public:
    static constexpr int kDefaultTextLimit = 2'000'000; // characters
    // The pane is emptied once its length comes this close to the limit.
    static constexpr int kLimitMargin = 1024;
    // The serial port is drained in reads of this size.
    static constexpr qint64 kReadChunkSize = 100;
    // While the board keeps printing, the pane is repainted at most this
    // often: a line arrives in pieces every millisecond or two, and
    // repainting for each piece would cost far more than showing it.
    static constexpr int kRepaintIntervalMs = 25;

    // Reads what has arrived, at most maxLength bytes, without waiting;
    // returns the count read, 0 when nothing is there.
    using ReadFunction = std::function<qint64(char *buffer, qint64 maxLength)>;

    // The pane stays owned by its window; the display stops touching it once
    // it is destroyed. Undo is switched off on the pane. After a chunk that
    // takes the pane past textLimit - kLimitMargin characters (a line break
    // counts as one), the pane is emptied, the chunk included.
    explicit ConsoleDisplay(QPlainTextEdit *pane, int textLimit = kDefaultTextLimit);
    ~ConsoleDisplay();
    ConsoleDisplay(const ConsoleDisplay &) = delete;
    ConsoleDisplay &operator=(const ConsoleDisplay &) = delete;

    int textLimit() const { return m_textLimit; }

    // Handles one serial event (event bits in the low word of wParam). The
    // pane is made read-only whatever the event; on "data received" the port
    // is drained in reads of kReadChunkSize bytes for as long as each read
    // comes back full, and every chunk is shown. Returns the number of reads.
    int OnSerialEvent(quint32 wParam, const ReadFunction &read);

    // Shows one chunk of the board's output.
    void ShowChunk(const char *data, qsizetype size);

    // Shows Velmora's own status text on a line of its own at the end of the
    // pane, prefixed "[Velmora] " and coloured. The board's unfinished last
    // line stays whole below it, so the board can go on writing into it.
    // Each line of a multi-line text gets its own prefix. When the text
    // would take the pane past its limit, the pane is emptied first.
    void ShowLocalLine(const QString &text);

private:
    // The chunks of one event, shown within one edit block: the document is
    // laid out and the view updated when the batch ends (and after every
    // 64 KB of a long one), not once per chunk.
    class Batch;

    // Called before every change to the pane: the first change in a while
    // is painted at once, later ones together when the interval is over.
    void paceRepaint();
    void releaseRepaint();

    void apply(QTextCursor &cursor, const DisplayOp &op);
    void insertOverwriting(QTextCursor &cursor, const QString &text);
    // Empties the pane when it has grown too long; tells whether it did.
    bool enforceTextLimit(QTextCursor &cursor);

    QPointer<QPlainTextEdit> m_pane;
    int m_textLimit;
    ConsoleFilter m_filter;
    std::vector<DisplayOp> m_ops; // reused between chunks
    bool m_overwrite = false;     // after CR or BS until the next line break
    QTextCharFormat m_boardFormat;
    QTextCharFormat m_localFormat;
    QTimer m_repaintPacer;
    bool m_repaintHeld = false; // the pane (text and scroll bars) has updates switched off
};

} // namespace console
