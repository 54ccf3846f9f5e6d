// The main dialog's built-in TFTP server: it serves exactly the four image
// files shown in the dialog, under their bare names, to the board.

#include "app/VelmoraDlg.h"

#include "platform/Controls.h"
#include "platform/HostAddress.h"
#include "provisioning/ImageServing.h"
#include "resources/Resource.h"
#include "tftp/ServedFiles.h"
#include "tftp/TftpServer.h"
#include "tftp/TransferReport.h"

#include <QLineEdit>
#include <QMetaObject>

void CVelmoraDlg::StartTftpServer()
{
    const provisioning::ImageServerSettings serverSettings = provisioning::ReadImageServerSettings();
    m_tftpWindow = serverSettings.boardWindow();
    if (!serverSettings.enabled)
        return;
    if (!serverSettings.problem.isEmpty()) {
        m_tftpRefusal = serverSettings.problem;
        ShowLocalLine(m_tftpRefusal);
        return;
    }
    const int port = serverSettings.port;

    m_servedFiles = std::make_shared<tftp::ServedFiles>();
    for (const int id : {IDC_EDIT_UBOOT, IDC_EDIT_KERNEL, IDC_EDIT_LOGO, IDC_EDIT_ROOTFS})
        if (auto *edit = item<QLineEdit>(id))
            connect(edit, &QLineEdit::textChanged, this, [this] { UpdateServedFiles(); });
    UpdateServedFiles();

    // Reports arrive on the server's thread; they are shown on ours.
    auto onReport = [this](const tftp::TransferReport &report) {
        const QString line = provisioning::DescribeTransfer(report);
        QMetaObject::invokeMethod(
            this, [this, line] { OnTftpTransferEnded(line); }, Qt::QueuedConnection);
    };
    auto server = std::make_unique<tftp::TftpServer>(m_servedFiles, onReport);
    if (const tftp::Result<void> started = server->start(static_cast<quint16>(port)); !started) {
        m_tftpRefusal = provisioning::ImageServerStartFailure(port, QString::fromStdString(started.reason()));
        ShowLocalLine(m_tftpRefusal);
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

void CVelmoraDlg::ServeOpenImage(const std::shared_ptr<const tftp::OpenFile> &image)
{
    if (!m_servedFiles)
        return;
    std::vector<std::shared_ptr<const tftp::OpenFile>> files;
    if (image)
        files.push_back(image);
    m_servedFiles->setOpenFiles(std::move(files));
}

void CVelmoraDlg::OnTftpTransferEnded(const QString &line)
{
    ShowLocalLine(line);
}

quint16 CVelmoraDlg::tftpPort() const
{
    return m_tftpServer ? m_tftpServer->port() : 0;
}
