// The main dialog's console log: a file for each connection.

#include "app/VelmoraDlg.h"

#include "console/ConsoleLog.h"
#include "platform/MessageBox.h"
#include "settings/Settings.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

using namespace platform;

void CVelmoraDlg::StartConsoleLog()
{
    StopConsoleLog();
    if (settings::ReadInt(settings::kLogEnabledKey, 1, settings::kLogSection) == 0)
        return;
    const int setMb = settings::ReadInt(settings::kLogMaxMbKey, console::ConsoleLog::kDefaultMaxMB,
                                        settings::kLogSection);
    const int maxMb = setMb >= 1 ? setMb : console::ConsoleLog::kDefaultMaxMB;
    m_consoleLog = std::make_unique<console::ConsoleLog>(console::ConsoleLog::DefaultFolder(),
                                                         QStringLiteral("COM%1").arg(m_nPortNumber),
                                                         qint64(maxMb) * 1024 * 1024);
    connect(m_consoleLog.get(), &console::ConsoleLog::trouble, this, &CVelmoraDlg::ShowLocalLine);
    if (setMb != maxMb)
        ShowLocalLine(QStringLiteral("%1=%2 in section [%3] of %4 is no size in MB; the console logs keep to %5 MB.")
                          .arg(QLatin1StringView(settings::kLogMaxMbKey),
                               settings::ReadString(settings::kLogMaxMbKey, QString(), settings::kLogSection),
                               QLatin1StringView(settings::kLogSection), g_szIniPath)
                          .arg(maxMb));
}

void CVelmoraDlg::StopConsoleLog()
{
    if (!m_consoleLog)
        return;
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
    if (settings::ReadInt(settings::kLogEnabledKey, 1, settings::kLogSection) == 0)
        text += QStringLiteral("\nThe console log is off: %1=0 in section [%2] of %3.")
                    .arg(QLatin1StringView(settings::kLogEnabledKey), QLatin1StringView(settings::kLogSection),
                         g_szIniPath);
    AfxMessageBox(text, MB_ICONINFORMATION | MB_OK, this);
}

void CVelmoraDlg::OpenWithDesktop(const QString &path)
{
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        AfxMessageBox(QStringLiteral("No program could open %1.").arg(path), MB_ICONERROR | MB_OK, this);
}
