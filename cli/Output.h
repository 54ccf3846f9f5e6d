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
    virtual ~Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    bool json() const { return m_json; }
    // The board's bytes as they come.
    virtual void boardBytes(const char *data, qsizetype size);
    // Velmora's own line, "[Velmora] text", on a line of its own.
    virtual void localLine(const QString &text);
    // A line that must reach the user whatever the mode (errors), on stderr.
    virtual void error(const QString &text);
    // One JSON object, one line, on stdout.
    virtual void jsonLine(const QByteArray &object);
    // The port a step object names; empty when the command has one port.
    virtual QString portTag() const { return {}; }

private:
    std::FILE *personStream() const { return m_json ? stderr : stdout; }
    void endBoardLine();

    bool m_json = false;
    bool m_boardLineOpen = false; // the board's last bytes did not end a line
};

} // namespace cli
