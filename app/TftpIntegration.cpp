// The main dialog's built-in TFTP server: it serves exactly the four image
// files shown in the dialog, under their bare names, to the board.

#include "app/VelmoraDlg.h"

#include "platform/Controls.h"
#include "platform/HostAddress.h"
#include "resources/Resource.h"
#include "settings/Settings.h"
#include "tftp/ServedFiles.h"
#include "tftp/TftpServer.h"
#include "tftp/TransferReport.h"

#include <QLineEdit>
#include <QMetaObject>

namespace {

QString describe(const tftp::TransferReport &report)
{
    const QString name = QString::fromStdString(report.fileName);
    const QString peer = QString::fromStdString(report.peer);
    if (report.refused)
        return QStringLiteral("TFTP: refused \"%1\" to %2: %3").arg(name, peer, QString::fromStdString(report.error));
    const QString size = QString::number(report.bytesSent);
    const QString seconds = QString::number(report.duration.count() / 1000.0, 'f', 1);
    if (report.success)
        return QStringLiteral("TFTP: sent %1 (%2 bytes) to %3 in %4 s").arg(name, size, peer, seconds);
    return QStringLiteral("TFTP: %1 to %2 failed after %3 bytes, %4 s: %5")
        .arg(name, peer, size, seconds, QString::fromStdString(report.error));
}

} // namespace

void CVelmoraDlg::StartTftpServer()
{
    if (settings::Read(settings::kTftpEnabledKey) == 0)
        return;
    const int port = settings::Read(settings::kTftpPortKey);
    if (port < 0 || port > 65535) {
        ShowLocalLine(QStringLiteral("TFTP server not started: Port=%1 in section [TFTP] of %2 is not a port "
                                     "number. Use an external TFTP server, or mend the setting.")
                          .arg(port)
                          .arg(g_szIniPath));
        return;
    }

    m_servedFiles = std::make_shared<tftp::ServedFiles>();
    for (const int id : {IDC_EDIT_UBOOT, IDC_EDIT_KERNEL, IDC_EDIT_LOGO, IDC_EDIT_ROOTFS})
        if (auto *edit = item<QLineEdit>(id))
            connect(edit, &QLineEdit::textChanged, this, [this] { UpdateServedFiles(); });
    UpdateServedFiles();

    // Reports arrive on the server's thread; they are shown on ours.
    auto onReport = [this](const tftp::TransferReport &report) {
        const QString line = describe(report);
        QMetaObject::invokeMethod(
            this, [this, line] { OnTftpTransferEnded(line); }, Qt::QueuedConnection);
    };
    auto server = std::make_unique<tftp::TftpServer>(m_servedFiles, onReport);
    if (const tftp::Result<void> started = server->start(static_cast<quint16>(port)); !started) {
        ShowLocalLine(QStringLiteral("TFTP server not started on port %1: %2. Velmora works as before with an "
                                     "external TFTP server.")
                          .arg(port)
                          .arg(QString::fromStdString(started.reason())));
        return;
    }
    m_tftpServer = std::move(server);
    quint32 address = 0;
    m_ipServer.GetAddress(address);
    ShowLocalLine(QStringLiteral("TFTP server started on %1 port %2; it serves the four image files chosen here.")
                      .arg(platform::DottedQuad(address))
                      .arg(m_tftpServer->port()));
}

void CVelmoraDlg::UpdateServedFiles()
{
    if (!m_servedFiles)
        return;
    std::vector<std::string> paths;
    for (const int id : {IDC_EDIT_UBOOT, IDC_EDIT_KERNEL, IDC_EDIT_LOGO, IDC_EDIT_ROOTFS})
        if (auto *edit = item<QLineEdit>(id))
            paths.push_back(edit->text().toStdString());
    m_servedFiles->setPaths(std::move(paths));
}

void CVelmoraDlg::OnTftpTransferEnded(const QString &line)
{
    ShowLocalLine(line);
}

quint16 CVelmoraDlg::tftpPort() const
{
    return m_tftpServer ? m_tftpServer->port() : 0;
}
