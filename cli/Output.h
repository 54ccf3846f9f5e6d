#pragma once

// Where velmora-cli writes: the board's console and Velmora's own lines
// for a person, and with --json one JSON object per step on stdout (the
// rest then goes to stderr, so that stdout parses line by line).

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace cli {

class Output
{
public:
    explicit Output(bool json) : m_json(json) { }

    bool json() const { return m_json; }
    // The board's bytes as they come.
    void boardBytes(const char *data, qsizetype size);
    // Velmora's own line, "[Velmora] text", on a line of its own.
    void localLine(const QString &text);
    // A line that must reach the user whatever the mode (errors), on stderr.
    void error(const QString &text);
    // One JSON object, one line, on stdout.
    void jsonLine(const QByteArray &object);

private:
    std::FILE *personStream() const { return m_json ? stderr : stdout; }
    void endBoardLine();

    bool m_json = false;
    bool m_boardLineOpen = false; // the board's last bytes did not end a line
};

} // namespace cli
