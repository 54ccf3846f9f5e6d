// The main dialog's built-in TFTP server: the service every Velmora program
// on this PC shares, serving this board the image of the step that runs; or,
// where that service is not installed, a server of the dialog's own that
// serves the four image files shown in it, under their bare names.

#include "app/VelmoraDlg.h"

#include "platform/Controls.h"
#include "platform/HostAddress.h"
#include "platform/ResultText.h"
#include "provisioning/ImageServer.h"
#include "provisioning/ImageServing.h"
#include "resources/Resource.h"
#include "tftp/TransferReport.h"

#include <QLineEdit>
#include <QMetaObject>

#include <unistd.h>

// m_imageServer stays null on each early return. A disabled server ends silently; unusable
// settings or a failed start leave their reason in m_tftpRefusal and show it in the pane.
void CVelmoraDlg::StartTftpServer()
{
    const provisioning::ImageServerSettings serverSettings = provisioning::ReadImageServerSettings();
    // Set before the first return, so the board's window is known even when the server is
    // disabled.
    m_tftpWindow = serverSettings.boardWindow();
    if (!serverSettings.enabled)
        return;
    if (const base::Result<void> usable = provisioning::CheckImageServerSettings(serverSettings); !usable) {
        m_tftpRefusal = platform::ReasonText(usable);
        ShowLocalLine(m_tftpRefusal);
        return;
    }
    const int port = serverSettings.port;

    auto server = std::make_unique<provisioning::ImageServer>();
    // Connected before start(), so no transfer can end unreported.
    connect(server.get(), &provisioning::ImageServer::transferEnded, this, [this](const tftp::TransferReport &report) {
        OnTftpTransferEnded(provisioning::DescribeTransfer(report));
    });
    // The port index counts from 0: index 2 gives "COM3 (velmora, pid 4321)" for process 4321.
    const QString station = QStringLiteral("COM%1 (velmora, pid %2)").arg(m_nPortIndex + 1).arg(::getpid());
    if (const base::Result<void> started = server->start(port, station); !started) {
        m_tftpRefusal = platform::ReasonText(started);
        ShowLocalLine(m_tftpRefusal);
        return;
    }
    // Stored only after a successful start; the other methods take a non-null pointer to mean a
    // running server.
    m_imageServer = std::move(server);
    for (const int id : {IDC_EDIT_UBOOT, IDC_EDIT_KERNEL, IDC_EDIT_LOGO, IDC_EDIT_ROOTFS})
        if (auto *edit = item<QLineEdit>(id))
            connect(edit, &QLineEdit::textChanged, this, [this] { UpdateServedFiles(); });
    // textChanged does not fire for paths already in the fields, so they are handed over once
    // here.
    UpdateServedFiles();
    quint32 address = 0;
    m_ipServer.GetAddress(address);
    ShowLocalLine(m_imageServer->describe(platform::DottedQuad(address)));
}

void CVelmoraDlg::UpdateServedFiles()
{
    if (!m_imageServer)
        return;
    std::vector<std::string> paths;
    for (const int id : {IDC_EDIT_UBOOT, IDC_EDIT_KERNEL, IDC_EDIT_LOGO, IDC_EDIT_ROOTFS})
        if (auto *edit = item<QLineEdit>(id))
            paths.push_back(edit->text().toStdString());
    m_imageServer->setPaths(std::move(paths));
}

QString CVelmoraDlg::ServeOpenImage(const std::shared_ptr<const tftp::OpenFile> &image)
{
    // Without a server the result is the same empty reason as for success, so a caller cannot tell
    // the two apart from it.
    if (!m_imageServer)
        return {};
    std::vector<std::shared_ptr<const tftp::OpenFile>> files;
    // A null image leaves the list empty, which replaces what was served to this board before.
    if (image)
        files.push_back(image);
    quint32 board = 0;
    // Read on each call, so the image goes to the board address the dialog holds now.
    m_ipBoard.GetAddress(board);
    return platform::ReasonText(m_imageServer->serveImages(board, std::move(files)));
}

void CVelmoraDlg::OnTftpTransferEnded(const QString &line)
{
    ShowLocalLine(line);
}

quint16 CVelmoraDlg::tftpPort() const
{
    return m_imageServer ? m_imageServer->port() : 0;
}
