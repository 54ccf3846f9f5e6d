// The main dialog's "Nand Image" group: the file pickers, the four flashing
// buttons and NAND ERASE.

#include "app/VelmoraDlg.h"

#include "platform/FileDialog.h"
#include "platform/MessageBox.h"
#include "platform/Sleep.h"
#include "provisioning/BoardTypes.h"
#include "provisioning/FlashTemplates.h"
#include "provisioning/ImageFileName.h"
#include "resources/Resource.h"

#include <QFile>
#include <QFileInfo>

using namespace platform;
using provisioning::ImageKind;

namespace {

struct ImageInfo
{
    ImageKind kind;
    const char *name;            // as the messages call the image
    const char *emptyPathMessage;
};

ImageInfo infoOf(int image)
{
    static const ImageInfo table[] = {
        {ImageKind::UBoot, "U-Boot image", "Select files that you want to download!"},
        {ImageKind::Kernel, "kernel image", "Select a kernel image file!"},
        {ImageKind::Logo, "logo image", "Select a FPGA image file!"},
        {ImageKind::Rootfs, "root file system image", "Select a rootfs image file!"},
    };
    return table[image];
}

} // namespace

void CVelmoraDlg::FlashImage(Image image)
{
    const ImageInfo info = infoOf(static_cast<int>(image));
    UpdateData(true);

    const QString &path = image == Image::UBoot    ? m_strUBootPath
                          : image == Image::Kernel ? m_strKernelPath
                          : image == Image::Logo   ? m_strLogoPath
                                                   : m_strRootfsPath;
    if (path.isEmpty()) {
        AfxMessageBox(QString::fromLatin1(info.emptyPathMessage), MB_ICONERROR | MB_OK, this);
        return;
    }

    const QString fileName = provisioning::GetImageFileName(path);
    if (fileName.isEmpty()) {
        AfxMessageBox(QStringLiteral("\"%1\" names a folder, not a %2 file.").arg(path, QLatin1String(info.name)),
                      MB_ICONERROR | MB_OK, this);
        return;
    }
    // The name goes verbatim into a U-Boot command line: a blank, ';' or a
    // quote would split it or run other commands on the board.
    if (const std::optional<QChar> bad = provisioning::UnsafeFileNameCharacter(fileName)) {
        const QString shown = bad->isPrint() && !bad->isSpace()
            ? QStringLiteral("\"%1\"").arg(*bad)
            : QStringLiteral("U+%1").arg(bad->unicode(), 4, 16, QLatin1Char('0')).toUpper();
        AfxMessageBox(QStringLiteral("The file name \"%1\" can't be sent to the board: its character %2 would "
                                     "change the board's command line. Rename the file (letters, digits, "
                                     "'.', '-', '_' and '+' are safe).")
                          .arg(fileName, shown),
                      MB_ICONERROR | MB_OK, this);
        return;
    }

    const int boardIndex = m_cboBoardType.GetCurSel();
    quint32 length = 0;
    QFile rootfs(path);
    qint64 size = -1;
    if (image == Image::Rootfs) {
        const QFileInfo fileInfo(path);
        if (fileInfo.isDir() || !rootfs.open(QIODevice::ReadOnly)) {
            AfxMessageBox(QStringLiteral("%1 was not found.").arg(fileInfo.absoluteFilePath()),
                          MB_ICONERROR | MB_OK, this);
            return;
        }
        size = rootfs.size();
        length = static_cast<quint32>(size);
    } else {
        // Only a file that is here can be measured; a bare name typed into
        // the edit is the server's business.
        const QFileInfo fileInfo(path);
        if (fileInfo.isFile())
            size = fileInfo.size();
    }
    if (size >= 0 && provisioning::IsBoardIndex(boardIndex)) {
        const quint64 limit = provisioning::MaxImageSize(info.kind, boardIndex);
        if (static_cast<quint64>(size) > limit) {
            AfxMessageBox(QStringLiteral("The %1 %2 is %3 bytes (0x%4), larger than its NAND region on %5 "
                                         "(%6 bytes, 0x%7). Nothing was sent.")
                              .arg(QLatin1String(info.name), fileName)
                              .arg(size)
                              .arg(size, 0, 16)
                              .arg(provisioning::BoardTypeName(boardIndex))
                              .arg(limit)
                              .arg(limit, 0, 16),
                          MB_ICONERROR | MB_OK, this);
            return;
        }
    }

    if (!SendAddressLines())
        return;

    const char *flashTemplate = provisioning::FlashTemplate(info.kind, m_cboBoardType.GetCurSel());
    if (!flashTemplate)
        return;
    SendConsoleLine(provisioning::FillTemplate(flashTemplate, fileName.toUtf8(), length));
}

void CVelmoraDlg::OnBnClickedUBoot()
{
    FlashImage(Image::UBoot);
}

void CVelmoraDlg::OnBnClickedKernel()
{
    FlashImage(Image::Kernel);
}

void CVelmoraDlg::OnBnClickedLogo()
{
    FlashImage(Image::Logo);
}

void CVelmoraDlg::OnBnClickedRootfs()
{
    FlashImage(Image::Rootfs);
}

bool CVelmoraDlg::SendAddressLines()
{
    // Each line gets the board's line editor a moment before the next.
    if (SendServerIpCommand() != 1)
        return false;
    Sleep(200);
    if (SendBoardIpCommand() != 1)
        return false;
    Sleep(200);
    return true;
}

void CVelmoraDlg::OnBnClickedNandErase()
{
    if (!SendAddressLines())
        return;
    SendConsoleLine(provisioning::kEraseLine);
}

void CVelmoraDlg::BrowseImage(CEdit &edit, const QString &filter, const QString &defaultExtension,
                              const QString &initialName)
{
    CFileDialog dialog(true, defaultExtension, initialName, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY, filter, this);
    if (dialog.DoModal() != IDOK)
        return;
    edit.SetSel(0, -1);
    edit.ReplaceSel(dialog.GetPathName(), false);
}

void CVelmoraDlg::OnBnClickedBrowseUBoot()
{
    BrowseImage(m_editUBoot, QStringLiteral("Binary Files (u-boot*.bin)|u-boot*.bin|All Files (*.*)|*.*||"),
                QStringLiteral("bin"), QStringLiteral("u-boot*.bin"));
}

void CVelmoraDlg::OnBnClickedBrowseKernel()
{
    BrowseImage(m_editKernel, QStringLiteral("uImage Files (uImage*)|uImage*|All Files (*.*)|*.*||"), QString(),
                QStringLiteral("uImage*"));
}

void CVelmoraDlg::OnBnClickedBrowseLogo()
{
    BrowseImage(m_editLogo, QStringLiteral("Binary Files (*.jpg)|*.jpg|All Files (*.*)|*.*||"),
                QStringLiteral("jpg"), QString());
}

void CVelmoraDlg::OnBnClickedBrowseRootfs()
{
    // Boards 0 and 1 take UBI images, the others YAFFS2; no selection
    // counts as a large index.
    const auto boardIndex = static_cast<unsigned>(m_cboBoardType.GetCurSel());
    if (boardIndex < 2)
        BrowseImage(m_editRootfs, QStringLiteral("Binary Files (*.ubi)|*.ubi|All Files (*.*)|*.*||"),
                    QStringLiteral("ubi"), QString());
    else
        BrowseImage(m_editRootfs, QStringLiteral("Binary Files (*.yaffs2)|*.yaffs2|All Files (*.*)|*.*||"),
                    QStringLiteral("yaffs2"), QString());
}
