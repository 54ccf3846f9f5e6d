// The main dialog's console log: a file for each connection.

#include "app/VelmoraDlg.h"

#include "console/ConsoleLog.h"
#include "platform/MessageBox.h"
#include "settings/Settings.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

using namespace platform;

// Gives each connection its own console log and opens the log folder on the desktop. Starting
// first ends the previous log, so with logging switched off m_consoleLog stays null, which the
// console handlers test before adding output.
void CVelmoraDlg::StartConsoleLog()
{
    StopConsoleLog();
    if (settings::Read(settings::kLogEnabledKey) == 0)
        return;
    const int setMb = settings::Read(settings::kLogMaxMbKey);
    const int maxMb = setMb >= 1 ? setMb : settings::kLogMaxMbKey.defaultValue;
    // Widening to qint64 comes before the multiplication: 2048 MB is 2147483648 bytes, one more
    // than a 32-bit int holds.
    m_consoleLog = std::make_unique<console::ConsoleLog>(
        console::ConsoleLog::DefaultFolder(), QStringLiteral("COM%1").arg(m_nPortNumber), qint64(maxMb) * 1024 * 1024);
    // The log's thread already runs, but it reports trouble through a queued call, so none is
    // emitted before this connection exists.
    connect(m_consoleLog.get(), &console::ConsoleLog::trouble, this, &CVelmoraDlg::ShowLocalLine);
    // Told only once the log exists, so that ShowLocalLine puts the warning in the file too.
    if (setMb != maxMb)
        ShowLocalLine(QStringLiteral("%1=%2 in section [%3] of %4 is no size in MB; the console logs keep to %5 MB.")
                          .arg(QLatin1StringView(settings::kLogMaxMbKey.name),
                               settings::ReadText(settings::kLogMaxMbKey),
                               QLatin1StringView(settings::kLogMaxMbKey.section), g_szIniPath)
                          .arg(maxMb));
}

void CVelmoraDlg::StopConsoleLog()
{
    if (!m_consoleLog)
        return;
    // Joins the writing thread and emits trouble before returning; the destructor alone would drop
    // it silently.
    m_consoleLog->close(); // trouble met at the end is still shown
    m_consoleLog.reset();
}

void CVelmoraDlg::OpenConsoleLogFolder()
{
    const QString folder = console::ConsoleLog::DefaultFolder();
    if (QFileInfo(folder).isDir()) {
        OpenWithDesktop(folder);
        return;
    }
    QString text = QStringLiteral("No console log has been written yet. The logs will be kept in %1.").arg(folder);
    if (settings::Read(settings::kLogEnabledKey) == 0)
        text += QStringLiteral("\nThe console log is off: %1=0 in section [%2] of %3.")
                    .arg(QLatin1StringView(settings::kLogEnabledKey.name),
                         QLatin1StringView(settings::kLogEnabledKey.section), g_szIniPath);
    AfxMessageBox(text, MB_ICONINFORMATION | MB_OK, this);
}

void CVelmoraDlg::OpenWithDesktop(const QString &path)
{
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        AfxMessageBox(QStringLiteral("No program could open %1.").arg(path), MB_ICONERROR | MB_OK, this);
}
