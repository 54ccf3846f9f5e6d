#include "app/ConsoleDisplay.h"

#include "console/LocalLines.h"

#include <QColor>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>

using console::DisplayOp;

namespace {

// Velmora's own lines must not be taken for the board's output.
QTextCharFormat localLineFormat()
{
    QTextCharFormat format;
    format.setForeground(QColor(0x1f, 0x6f, 0xc5));
    return format;
}

bool isLowSurrogateAt(const QTextDocument &document, int position)
{
    return document.characterAt(position).isLowSurrogate();
}

} // namespace

class ConsoleDisplay::Batch
{
public:
    explicit Batch(ConsoleDisplay &display) : m_display(display) { }
    ~Batch() { finish(); }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

    void show(const char *data, qsizetype size)
    {
        std::vector<DisplayOp> &ops = m_display.m_ops;
        ops.clear();
        m_display.m_filter.feed(data, size, ops);
        if (ops.empty() || !m_display.m_pane)
            return;
        if (!m_started) {
            m_display.paceRepaint();
            // Work on the user's caret as it is, minus any selection.
            m_cursor = m_display.m_pane->textCursor();
            m_cursor.clearSelection();
            m_cursor.beginEditBlock();
            m_started = true;
        }
        qsizetype growth = 0; // at most; overwriting adds less
        for (const DisplayOp &op : ops) {
            if (op.kind == DisplayOp::Kind::Text)
                growth += op.text.size();
            else if (op.kind == DisplayOp::Kind::NewLine)
                ++growth;
        }
        // Room first, so that the chunk is there in full afterwards.
        bool trimmed = m_display.makeRoom(growth, false, &m_cursor);
        for (const DisplayOp &op : ops)
            m_display.apply(m_cursor, op);
        // Only a chunk larger than the pane's room can still be too much.
        trimmed = m_display.makeRoom(0, true, &m_cursor) || trimmed;
        m_unsettled += size;
        // Closing the edit block now and then lets the document drop the
        // text it no longer shows, however long the port keeps delivering.
        if (trimmed || m_unsettled >= kSettleBytes) {
            m_cursor.endEditBlock();
            m_cursor.beginEditBlock();
            m_unsettled = 0;
        }
    }

private:
    void finish()
    {
        if (!m_started)
            return;
        m_cursor.endEditBlock();
        if (QPlainTextEdit *pane = m_display.m_pane) {
            // Text added at the caret carries the pane's caret along already;
            // handing it over again would only lay the line out once more.
            const QTextCursor caret = pane->textCursor();
            if (caret.position() != m_cursor.position() || caret.hasSelection())
                pane->setTextCursor(m_cursor);
            pane->ensureCursorVisible();
        }
    }

    static constexpr qsizetype kSettleBytes = 64 * 1024;

    ConsoleDisplay &m_display;
    QTextCursor m_cursor;
    bool m_started = false;
    qsizetype m_unsettled = 0; // bytes shown since the edit block began
};

ConsoleDisplay::ConsoleDisplay(QPlainTextEdit *pane, int textLimit)
    : m_pane(pane), m_textLimit(textLimit), m_localFormat(localLineFormat())
{
    if (m_pane)
        m_pane->setUndoRedoEnabled(false);
    m_repaintPacer.setSingleShot(true);
    QObject::connect(&m_repaintPacer, &QTimer::timeout, [this] { releaseRepaint(); });
}

ConsoleDisplay::~ConsoleDisplay()
{
    if (m_repaintHeld && m_pane)
        m_pane->setUpdatesEnabled(true);
}

void ConsoleDisplay::paceRepaint()
{
    if (!m_pane || m_repaintHeld)
        return;
    if (!m_sinceRepaint.isValid() || m_sinceRepaint.elapsed() >= kRepaintIntervalMs) {
        m_sinceRepaint.start(); // this change is painted as usual
        return;
    }
    if (m_pane->updatesEnabled()) {
        m_pane->setUpdatesEnabled(false);
        m_repaintHeld = true;
        m_repaintPacer.start(int(kRepaintIntervalMs - m_sinceRepaint.elapsed()));
    }
}

void ConsoleDisplay::releaseRepaint()
{
    if (!m_repaintHeld)
        return;
    m_repaintHeld = false;
    if (!m_pane)
        return;
    m_pane->setUpdatesEnabled(true);
    // Painted right now: a queued repaint would come behind the next serial
    // event, which would hold it back again.
    m_pane->repaint();
    m_sinceRepaint.start();
}

int ConsoleDisplay::OnSerialEvent(const ReadFunction &read)
{
    if (m_pane && !m_pane->isReadOnly())
        m_pane->setReadOnly(true);
    if (!read)
        return 0;

    Batch batch(*this);
    char buffer[kReadChunkSize];
    int reads = 0;
    qint64 total = 0;
    qint64 count = 0;
    do {
        count = read(buffer, kReadChunkSize);
        ++reads;
        if (count > 0) {
            batch.show(buffer, std::min(count, kReadChunkSize));
            total += count;
        }
    } while (count == kReadChunkSize && total < kEventByteBudget);
    return reads;
}

void ConsoleDisplay::ShowChunk(const char *data, qsizetype size)
{
    if (!data || size <= 0)
        return;
    Batch batch(*this);
    batch.show(data, size);
}

void ConsoleDisplay::ShowLocalLine(const QString &text)
{
    if (!m_pane)
        return;
    const QStringList lines = console::LocalLines(text);
    qsizetype length = 0;
    for (const QString &line : lines)
        length += line.size() + 1;

    paceRepaint();
    QTextDocument *document = m_pane->document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    makeRoom(length, false, nullptr);
    // Above the board's last line: if the board is half-way through a line,
    // that line stays in one piece and the caret stays in it.
    cursor.setPosition(document->lastBlock().position());
    for (const QString &line : lines) {
        cursor.insertText(line, m_localFormat);
        cursor.insertBlock(QTextBlockFormat(), m_boardFormat);
    }
    cursor.endEditBlock();
    m_pane->ensureCursorVisible();
}

void ConsoleDisplay::apply(QTextCursor &cursor, const DisplayOp &op)
{
    switch (op.kind) {
    case DisplayOp::Kind::Text:
        if (m_overwrite)
            insertOverwriting(cursor, op.text);
        else
            cursor.insertText(op.text, m_boardFormat);
        break;
    case DisplayOp::Kind::NewLine:
        if (m_overwrite) {
            cursor.movePosition(QTextCursor::EndOfBlock);
            m_overwrite = false;
        }
        cursor.insertBlock(QTextBlockFormat(), m_boardFormat);
        break;
    case DisplayOp::Kind::CarriageReturn:
        cursor.movePosition(QTextCursor::StartOfBlock);
        m_overwrite = true;
        break;
    case DisplayOp::Kind::Backspace: {
        const QTextDocument &document = *cursor.document();
        const int lineStart = cursor.block().position();
        int position = cursor.position();
        if (position > lineStart) {
            --position;
            if (position > lineStart && isLowSurrogateAt(document, position))
                --position;
            cursor.setPosition(position);
        }
        m_overwrite = true;
        break;
    }
    }
}

// Replaces as many characters to the right of the caret, within the line, as
// the text is long; past the end of the line the text simply extends it.
void ConsoleDisplay::insertOverwriting(QTextCursor &cursor, const QString &text)
{
    const QTextBlock line = cursor.block();
    const int lineEnd = line.position() + line.length() - 1;
    const int position = cursor.position();
    int end = int(std::min<qint64>(qint64(position) + text.size(), lineEnd));
    if (end < lineEnd && isLowSurrogateAt(*cursor.document(), end))
        ++end; // never leave half a character behind
    if (end > position)
        cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.insertText(text, m_boardFormat);
}

bool ConsoleDisplay::makeRoom(qsizetype growth, bool cutLastLine, QTextCursor *caret)
{
    QTextDocument &document = *m_pane->document();
    const qsizetype room = qsizetype(m_textLimit) - kLimitMargin;
    // characterCount() is kept up to date by the document (no copy of the
    // text); it counts the final paragraph separator too.
    const qsizetype length = document.characterCount() - 1;
    if (length + growth <= room)
        return false;

    // Everything before mustGo goes; the cut moves on to the next line.
    const qsizetype keep = std::max<qsizetype>(0, room * kKeptAfterTrimPercent / 100 - growth);
    const int mustGo = int(length - std::min(keep, length));
    const QTextBlock first = document.findBlock(mustGo);
    int cut = first.position();
    if (cut < mustGo) {
        if (first.next().isValid()) {
            cut = first.next().position();
        } else if (cutLastLine) {
            cut = mustGo; // one line longer than the room: its newest part stays
            if (isLowSurrogateAt(document, cut))
                ++cut;
        }
    }
    if (cut <= 0)
        return false;

    QTextCursor paneCaret;
    if (!caret) {
        paneCaret = m_pane->textCursor();
        caret = &paneCaret;
    }
    // The line the caret is in goes with the old text: later output goes to
    // the end instead of the top.
    const bool caretGoes = caret->position() < cut && document.findBlock(caret->position()) != document.findBlock(cut);

    QTextCursor oldest(&document);
    oldest.setPosition(cut, QTextCursor::KeepAnchor);
    oldest.removeSelectedText();

    if (caretGoes) {
        caret->movePosition(QTextCursor::End);
        m_overwrite = false;
        if (caret == &paneCaret)
            m_pane->setTextCursor(paneCaret);
    }
    return true;
}
