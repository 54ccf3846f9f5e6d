#include "app/BoardConsole.h"

#include "app/ConsoleDisplay.h"
#include "console/ConsoleLog.h"
#include "console/PortMap.h"
#include "settings/Settings.h"
#include "station/Station.h"

BoardConsole::BoardConsole(QPlainTextEdit *pane, station::Station &station, QObject *parent)
    : QObject(parent), m_station(station), m_display(std::make_unique<ConsoleDisplay>(pane))
{
    connect(&m_station, &station::Station::boardOutputArrived, this, &BoardConsole::OnSerialEvent);
    // The pane turns read-only at the port's first news, whatever it is.
    connect(&m_station, &station::Station::portLost, this, [this] { m_display->OnSerialEvent({}); });
}

BoardConsole::~BoardConsole() = default;

void BoardConsole::OnSerialEvent()
{
    m_display->OnSerialEvent([this](char *buffer, qint64 maxLength) {
        const qint64 read = m_station.readBoardOutput(buffer, maxLength);
        if (read > 0 && m_consoleLog)
            m_consoleLog->addBoardOutput(buffer, read);
        return read;
    });
}

void BoardConsole::showLocalLine(const QString &text)
{
    m_display->ShowLocalLine(text);
    if (m_consoleLog)
        m_consoleLog->addLocalText(text);
}

void BoardConsole::StartConsoleLog(int portNumber)
{
    StopConsoleLog();
    if (settings::Read(settings::kLogEnabledKey) == 0)
        return;
    const int setMb = settings::Read(settings::kLogMaxMbKey);
    const int maxMb = setMb >= 1 ? setMb : settings::kLogMaxMbKey.defaultValue;
    m_consoleLog = std::make_unique<console::ConsoleLog>(console::ConsoleLog::DefaultFolder(),
                                                         console::PortName(portNumber), qint64(maxMb) * 1024 * 1024);
    connect(m_consoleLog.get(), &console::ConsoleLog::trouble, this, &BoardConsole::showLocalLine);
    if (setMb != maxMb)
        showLocalLine(QStringLiteral("%1=%2 in section [%3] of %4 is no size in MB; the console logs keep to %5 MB.")
                          .arg(QLatin1StringView(settings::kLogMaxMbKey.name),
                               settings::ReadText(settings::kLogMaxMbKey),
                               QLatin1StringView(settings::kLogMaxMbKey.section), g_szIniPath)
                          .arg(maxMb));
}

void BoardConsole::StopConsoleLog()
{
    if (!m_consoleLog)
        return;
    m_consoleLog->close(); // trouble met at the end is still shown
    m_consoleLog.reset();
}
