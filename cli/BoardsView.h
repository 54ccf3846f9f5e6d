#pragma once

// What a person sees of a command on several boards. On a terminal: one
// live line per board (port, address, step, download percent, result),
// redrawn in place, with Velmora's lines and errors scrolling above it.
// Elsewhere (a pipe, a file): plain lines, each led by its board's port,
// the boards' consoles line by line as "COM3| ...". At the end a table of
// every board. With --json every step object names its port.

#include "cli/Output.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <vector>

namespace cli {

class BoardsView
{
public:
    explicit BoardsView(bool json);
    ~BoardsView();
    BoardsView(const BoardsView &) = delete;
    BoardsView &operator=(const BoardsView &) = delete;

    bool json() const { return m_json; }
    bool live() const { return m_live; }

    // A board and its address ("" when the command needs none); its index.
    int addBoard(const QString &port, const QString &address, int steps);
    const QString &port(int board) const { return m_boards.at(size_t(board)).port; }

    void setSteps(int board, int steps);
    // A step starts; `downloadSize` is its image's size, -1 for a step
    // without a download.
    void stepStarted(int board, int step, const QString &label, qint64 downloadSize);
    // The running download has reached `bytes` of the step's image.
    void downloadProgress(int board, qint64 bytes);
    // The board is done: its result in a word or two, and what it took.
    void finished(int board, int stepsDone, const QString &result, double seconds);

    void boardBytes(int board, const char *data, qsizetype size);
    void localLine(int board, const QString &text);
    // To stderr, led by the board's port (none for -1).
    void error(int board, const QString &text);
    void jsonLine(const QByteArray &object);

    // Port, board address, steps, result, seconds for every board.
    void summary();

private:
    struct Line
    {
        QString port;
        QString address;
        int steps = 0;
        int step = 0;
        QString label;
        int percent = -1;
        qint64 downloadSize = -1;
        bool done = false;
        int stepsDone = 0;
        QString result;
        double seconds = 0;
        QByteArray console; // plain mode: the board's unfinished line
    };

    std::FILE *personStream() const { return m_json ? stderr : stdout; }
    QString lineText(const Line &line) const;
    void clearBlock();
    void drawBlock();
    // Prints above the live block (or plainly).
    void printAbove(std::FILE *stream, const QByteArray &text);
    void flushConsole(int board);

    bool m_json = false;
    bool m_live = false;
    int m_drawn = 0; // lines of the live block on screen
    int m_portWidth = 4;
    int m_addressWidth = 7;
    std::vector<Line> m_boards;
};

// The Output of one board of the command, told through the view.
class PortOutput : public Output
{
public:
    PortOutput(BoardsView &view, int board) : Output(view.json()), m_view(view), m_board(board) { }

    void boardBytes(const char *data, qsizetype size) override { m_view.boardBytes(m_board, data, size); }
    void localLine(const QString &text) override { m_view.localLine(m_board, text); }
    void error(const QString &text) override { m_view.error(m_board, text); }
    void jsonLine(const QByteArray &object) override { m_view.jsonLine(object); }
    QString portTag() const override { return m_view.port(m_board); }

private:
    BoardsView &m_view;
    int m_board;
};

} // namespace cli
