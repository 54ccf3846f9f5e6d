#pragma once

// The dialog's "Nand Image" group: the file pickers, the four buttons that
// write an image into NAND, and NAND ERASE; and the TFTP server the board
// fetches the images from.

#include "provisioning/ImageKind.h"

#include <QObject>
#include <QString>

#include <memory>

#include "app/DialogContext.h"

class BoardJobs;
class ConnectionPart;
namespace tftp {
class OpenFile;
}

class FlashingPart : public DialogPart
{
    Q_OBJECT

public:
    FlashingPart(const DialogContext &context, BoardJobs &jobs, ConnectionPart &connection);

    // Starts the built-in TFTP server as the settings ask; what keeps it
    // from serving is told in the pane and refuses every image button.
    void StartTftpServer();
    // Port of the built-in server; 0 when it does not run.
    quint16 serverPort() const;

    // U-Boot, Kernel, LOGO and RootFS (OnBnClickedUBoot ... OnBnClickedRootfs):
    // the image of their row of kImageControls goes into NAND.
    void FlashImage(provisioning::ImageKind kind);
    // Each "...." (OnBnClickedBrowseUBoot ...): the image's path from a file picker.
    void BrowseImage(provisioning::ImageKind kind);
    void OnBnClickedNandErase();

    // Asked before NAND ERASE.
    static const QString kEraseQuestion;

private:
    // Own server only: the four paths shown are served under their bare names.
    void UpdateServedFiles();
    // While its job runs, the image is served from the descriptor its check
    // opened, whatever its path names meanwhile; none: by path again (own
    // server) or nothing (shared). Returns why the image cannot be served
    // to this board (the shared server refused it); empty when it is.
    QString ServeOpenImage(const std::shared_ptr<const tftp::OpenFile> &image);
    int boardIndex() const;
    quint32 address(int id) const;

    BoardJobs &m_jobs;
    ConnectionPart &m_connection;
    // The settings ask for the built-in server and it does not serve: why,
    // and why every image button refuses.
    QString m_tftpRefusal;
    bool m_noCrc32Told = false; // once per connection
};
