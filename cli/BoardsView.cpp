/*
 * Turns the events of several boards into text for a person, either as a block of one line per
 * board redrawn in place or as plain lines led by the port, and puts JSON objects on stdout.
 * addBoard hands out the index by which later calls name a board, so it comes first. Scrolling
 * text goes through printAbove, which erases the block, writes and draws it again. Without a live
 * block, console bytes wait in the board's buffer until their line is complete or flushConsole
 * pushes them out.
 */
#include "cli/BoardsView.h"

#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace cli {

namespace {

// TERM unset, empty or "dumb" counts as no terminal, since the cursor moves of the live block
// would show up there as stray characters.
bool isTerminal(std::FILE *stream)
{
    if (!::isatty(::fileno(stream)))
        return false;
    const char *term = std::getenv("TERM");
    return term && *term && std::strcmp(term, "dumb") != 0;
}

} // namespace

BoardsView::BoardsView(bool json) : m_json(json)
{
    // JSON on the same terminal as the live block would tear it apart.
    m_live = isTerminal(personStream()) && !(json && isTerminal(stdout));
}

BoardsView::~BoardsView()
{
    for (size_t board = 0; board < m_boards.size(); ++board)
        flushConsole(int(board));
}

// The index stays valid because boards are only appended, never removed. Both widths only grow, so
// a longer port or address moves the columns of every line at the next drawing.
int BoardsView::addBoard(const QString &port, const QString &address, int steps)
{
    Line line;
    line.port = port;
    line.address = address;
    line.steps = steps;
    m_boards.push_back(line);
    m_portWidth = std::max<int>(m_portWidth, int(port.size()));
    m_addressWidth = std::max<int>(m_addressWidth, int(address.size()));
    if (m_live) {
        clearBlock();
        drawBlock();
    }
    return int(m_boards.size()) - 1;
}

QString BoardsView::lineText(const Line &line) const
{
    QString text = QStringLiteral("%1  %2  ")
                       .arg(line.port, -m_portWidth)
                       .arg(line.address.isEmpty() ? QStringLiteral("-") : line.address, -m_addressWidth);
    if (line.done)
        return text
            + QStringLiteral("%1 (%2/%3 steps, %4 s)")
                  .arg(line.result)
                  .arg(line.stepsDone)
                  .arg(line.steps)
                  .arg(line.seconds, 0, 'f', 1);
    if (line.label.isEmpty())
        return text + QStringLiteral("waiting");
    text += QStringLiteral("%1/%2 %3").arg(line.step).arg(line.steps).arg(line.label);
    // -1 stands for no figure: a step without a download, or one whose first progress has not come
    // yet.
    if (line.percent >= 0)
        text += QStringLiteral(" %1%").arg(line.percent);
    return text;
}

void BoardsView::clearBlock()
{
    if (!m_live || m_drawn == 0)
        return;
    std::FILE *stream = personStream();
    // Goes up m_drawn lines, to the first column, and erases to the end of the screen. A count
    // that differs from the lines drawn would erase scrolled text or leave old lines behind.
    std::fprintf(stream, "\x1b[%dA\r\x1b[J", m_drawn);
    m_drawn = 0;
}

void BoardsView::drawBlock()
{
    if (!m_live)
        return;
    std::FILE *stream = personStream();
    for (const Line &line : m_boards)
        std::fprintf(stream, "%s\x1b[K\n", lineText(line).toUtf8().constData());
    m_drawn = int(m_boards.size());
    std::fflush(stream);
}

// The text may go to another stream than the block, so the erasing is flushed before the text is
// written, and the text before the block is drawn again; otherwise buffering could change their
// order on the terminal.
void BoardsView::printAbove(std::FILE *stream, const QByteArray &text)
{
    clearBlock();
    std::fflush(personStream());
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
    std::fflush(stream);
    drawBlock();
}

void BoardsView::setSteps(int board, int steps)
{
    m_boards.at(size_t(board)).steps = steps;
}

void BoardsView::stepStarted(int board, int step, const QString &label, qint64 downloadSize)
{
    Line &line = m_boards.at(size_t(board));
    line.step = step;
    line.label = label;
    line.percent = -1;
    line.downloadSize = downloadSize;
    if (m_live) {
        clearBlock();
        drawBlock();
    }
}

void BoardsView::downloadProgress(int board, qint64 bytes)
{
    Line &line = m_boards.at(size_t(board));
    // A size of 0 or -1 stops here, which also keeps a zero divisor out of the division below.
    if (line.done || line.downloadSize <= 0)
        return;
    // 1500000 of 4000000 bytes give 37, the fraction dropped. A count beyond the image's size is
    // held at 100.
    const int percent = int(std::clamp<qint64>(bytes * 100 / line.downloadSize, 0, 100));
    if (line.percent == percent)
        return;
    line.percent = percent;
    if (m_live) {
        clearBlock();
        drawBlock();
    }
}

void BoardsView::finished(int board, int stepsDone, const QString &result, double seconds)
{
    Line &line = m_boards.at(size_t(board));
    line.done = true;
    line.stepsDone = stepsDone;
    line.result = result;
    line.seconds = seconds;
    flushConsole(board);
    if (m_live) {
        clearBlock();
        drawBlock();
    }
}

void BoardsView::boardBytes(int board, const char *data, qsizetype size)
{
    // On a terminal the live lines stand for the consoles; a failure is
    // told with the board's words all the same.
    if (m_live || size <= 0)
        return;
    Line &line = m_boards.at(size_t(board));
    line.console.append(data, size);
    qsizetype start = 0;
    QByteArray out;
    // With port COM2, the bytes "ab\r\ncd" print "COM2| ab" and leave "cd" for the next call;
    // start ends up just behind the last newline.
    for (qsizetype end; (end = line.console.indexOf('\n', start)) >= 0; start = end + 1) {
        QByteArray text = line.console.mid(start, end - start);
        while (text.endsWith('\r'))
            text.chop(1);
        out += line.port.toUtf8() + "| " + text + '\n';
    }
    line.console.remove(0, start);
    if (!out.isEmpty())
        printAbove(personStream(), out);
}

// The buffer is emptied before printing, so the same text can't come out twice. In live mode it is
// always empty.
void BoardsView::flushConsole(int board)
{
    Line &line = m_boards.at(size_t(board));
    if (line.console.isEmpty())
        return;
    QByteArray text = line.console;
    line.console.clear();
    while (text.endsWith('\r'))
        text.chop(1);
    printAbove(personStream(), line.port.toUtf8() + "| " + text + '\n');
}

void BoardsView::localLine(int board, const QString &text)
{
    flushConsole(board);
    QByteArray out;
    for (const QString &each : text.split(QLatin1Char('\n')))
        out += QStringLiteral("[Velmora] %1: %2\n").arg(m_boards.at(size_t(board)).port, each).toUtf8();
    printAbove(personStream(), out);
}

void BoardsView::error(int board, const QString &text)
{
    if (board >= 0)
        flushConsole(board);
    const QString told = board >= 0 ? QStringLiteral("%1: %2").arg(m_boards.at(size_t(board)).port, text) : text;
    std::fflush(stdout);
    printAbove(stderr, QStringLiteral("velmora-cli: %1\n").arg(told).toUtf8());
}

// With JSON the person's text is on stderr, so this is the one call that writes to stdout.
void BoardsView::jsonLine(const QByteArray &object)
{
    if (!m_json)
        return;
    printAbove(stdout, object + '\n');
}

// Clearing the block lets the table take its place. A later printAbove would draw the block again
// below the table, so this belongs after the last event.
void BoardsView::summary()
{
    for (size_t board = 0; board < m_boards.size(); ++board)
        flushConsole(int(board));
    clearBlock();
    const QStringList head = {QStringLiteral("port"), QStringLiteral("board address"), QStringLiteral("steps"),
                              QStringLiteral("result"), QStringLiteral("seconds")};
    std::vector<QStringList> rows = {head};
    for (const Line &line : m_boards)
        rows.push_back({line.port, line.address.isEmpty() ? QStringLiteral("-") : line.address,
                        QStringLiteral("%1/%2").arg(line.stepsDone).arg(line.steps), line.result,
                        QString::number(line.seconds, 'f', 1)});
    std::vector<qsizetype> widths(head.size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype column = 0; column < row.size(); ++column)
            widths[size_t(column)] = std::max(widths[size_t(column)], row.at(column).size());
    std::FILE *stream = personStream();
    for (const QStringList &row : rows) {
        QString text;
        for (qsizetype column = 0; column < row.size(); ++column) {
            const int width = int(widths[size_t(column)]);
            // Seconds right-aligned, the rest left.
            text += column + 1 == row.size() ? row.at(column).rightJustified(width)
                                             : row.at(column).leftJustified(width) + QStringLiteral("  ");
        }
        std::fprintf(stream, "%s\n", text.toUtf8().constData());
    }
    std::fflush(stream);
}

} // namespace cli
