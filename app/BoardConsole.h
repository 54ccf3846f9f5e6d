#pragma once

// The board's console in the window: what the board prints, shown live in
// the pane and kept in the connection's log, and Velmora's own lines
// beside it in both.

#include <QObject>
#include <QString>

#include <memory>

class QPlainTextEdit;

class ConsoleDisplay;
namespace console {
class ConsoleLog;
}
namespace station {
class Station;
}

class BoardConsole : public QObject
{
    Q_OBJECT

public:
    BoardConsole(QPlainTextEdit *pane, station::Station &station, QObject *parent = nullptr);
    ~BoardConsole() override;

    ConsoleDisplay &display() const { return *m_display; }

    // What the board sent since the last look, into the pane and the log;
    // the station's job judges the same bytes.
    void OnSerialEvent();
    // Velmora's own line, "[Velmora] text", in the pane and the log.
    void showLocalLine(const QString &text);

    // The log of the connection just made to port `portNumber`; the one
    // before is closed. None when the settings switch it off.
    void StartConsoleLog(int portNumber);
    void StopConsoleLog();

private:
    station::Station &m_station;
    std::unique_ptr<ConsoleDisplay> m_display;
    std::unique_ptr<console::ConsoleLog> m_consoleLog;
};
