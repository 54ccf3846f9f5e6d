#pragma once

// Shows what the board prints in the console pane, live, as a serial
// terminal would: the bytes go through a ConsoleFilter and the resulting
// operations are applied at the pane's caret.
//
// The pane behaves like a classic edit control: text goes in at the caret
// (wherever the user left it), a selection is dropped first, the caret is
// kept in view, and nothing is recorded for undo. When the pane would grow
// past its text limit, its oldest lines go first, so the newest output is
// always there.
//
// The text is always up to date when a call returns; only repainting is
// paced while the board keeps printing. Use it on the pane's thread.

#include "console/ConsoleFilter.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTextCharFormat>
#include <QTimer>
#include <QtGlobal>

#include <functional>
#include <vector>

class QPlainTextEdit;
class QString;
class QTextCursor;

class ConsoleDisplay
{
public:
    static constexpr int kDefaultTextLimit = 2'000'000; // characters
    // The pane never comes closer than this to its limit.
    static constexpr int kLimitMargin = 1024;
    // When the pane is full, its oldest lines go until it holds at most
    // this share of its room (in percent): one removal now and then
    // instead of a few lines with every chunk.
    static constexpr int kKeptAfterTrimPercent = 75;
    // The serial port is read in pieces of this size.
    static constexpr qint64 kReadChunkSize = 4096;
    // One serial event takes at most this much; the port tells the window
    // again about the rest once its event loop has run, so the window keeps
    // answering while a device floods the line.
    static constexpr qint64 kEventByteBudget = 32 * 1024;
    // While the board keeps printing, the pane is repainted at most this
    // often: repainting for every piece of a flood would cost far more than
    // showing it.
    static constexpr int kRepaintIntervalMs = 30;

    // Reads what has arrived, at most maxLength bytes, without waiting;
    // returns the count read, 0 when nothing is there.
    using ReadFunction = std::function<qint64(char *buffer, qint64 maxLength)>;

    // The pane stays owned by its window; the display stops touching it once
    // it is destroyed. Undo is switched off on the pane. Before a chunk
    // would take the pane past textLimit - kLimitMargin characters (a line
    // break counts as one), the oldest whole lines are dropped, so that the
    // chunk fits with room to spare. Only a single line longer than that
    // loses its beginning.
    explicit ConsoleDisplay(QPlainTextEdit *pane, int textLimit = kDefaultTextLimit);
    ~ConsoleDisplay();
    ConsoleDisplay(const ConsoleDisplay &) = delete;
    ConsoleDisplay &operator=(const ConsoleDisplay &) = delete;

    int textLimit() const { return m_textLimit; }

    // Handles the port's news. The pane is made read-only whatever it is;
    // when data arrived (there is a read function) the port is read in
    // pieces of kReadChunkSize bytes for as long as each read comes back
    // full, up to kEventByteBudget bytes, and every piece is shown. Returns
    // the number of reads.
    int OnSerialEvent(const ReadFunction &read);

    // Shows one chunk of the board's output.
    void ShowChunk(const char *data, qsizetype size);

    // Shows Velmora's own status text on a line of its own at the end of the
    // pane, prefixed "[Velmora] " and coloured. The board's unfinished last
    // line stays whole below it, so the board can go on writing into it.
    // Each line of a multi-line text gets its own prefix. When the text
    // would take the pane past its limit, the oldest lines go first.
    void ShowLocalLine(const QString &text);

private:
    // The chunks of one event, shown within one edit block: the document is
    // laid out and the view updated when the batch ends (and after every
    // 64 KB of a long one), not once per chunk.
    class Batch;

    // Called before every change to the pane: a change after a quiet while
    // is painted at once, later ones together when the interval is over.
    void paceRepaint();
    void releaseRepaint();

    void apply(QTextCursor &cursor, const console::DisplayOp &op);
    void insertOverwriting(QTextCursor &cursor, const QString &text);
    // Makes room for `growth` more characters by dropping the oldest lines
    // when the pane would pass its limit. The board's unfinished last line
    // is cut only when cutLastLine is set and it alone is too long. The
    // caret (the one given, else the pane's) goes to the end when its line
    // is dropped. Tells whether anything went.
    bool makeRoom(qsizetype growth, bool cutLastLine, QTextCursor *caret);

    QPointer<QPlainTextEdit> m_pane;
    int m_textLimit;
    console::ConsoleFilter m_filter;
    std::vector<console::DisplayOp> m_ops; // reused between chunks
    bool m_overwrite = false;              // after CR or BS until the next line break
    QTextCharFormat m_boardFormat;
    QTextCharFormat m_localFormat;
    QElapsedTimer m_sinceRepaint; // since the last change let through
    QTimer m_repaintPacer;        // runs only while a repaint is held
    bool m_repaintHeld = false;   // the pane (text and scroll bars) has updates switched off
};
