// The main dialog's "Nand Image" group: the file pickers, the four flashing
// buttons and NAND ERASE.

#include "app/VelmoraDlg.h"

#include "platform/FileDialog.h"
#include "platform/MessageBox.h"
#include "provisioning/BoardTypes.h"
#include "provisioning/ImageFlash.h"
#include "provisioning/Outcomes.h"
#include "provisioning/ProvisioningRecord.h"
#include "provisioning/Sequences.h"
#include "resources/Resource.h"

using namespace platform;
using provisioning::ImageKind;

void CVelmoraDlg::FlashImage(ImageKind kind)
{
    UpdateData(true);
    if (!m_tftpRefusal.isEmpty()) {
        AfxMessageBox(m_tftpRefusal, MB_ICONERROR | MB_OK, this);
        return;
    }

    const int boardIndex = m_cboBoardType.GetCurSel();
    const provisioning::ImagePaths paths{m_strUBootPath, m_strKernelPath, m_strLogoPath, m_strRootfsPath};
    quint32 serverIp = 0;
    quint32 boardIp = 0;
    m_ipServer.GetAddress(serverIp);
    m_ipBoard.GetAddress(boardIp);
    const provisioning::ImageFlash flash = provisioning::PrepareImageFlash(
        kind, paths, boardIndex, m_imageServer != nullptr, serverIp, boardIp, m_tftpWindow);
    const provisioning::ImageCheck &check = flash.check;
    if (!check.refusal.isEmpty()) {
        AfxMessageBox(check.refusal, MB_ICONERROR | MB_OK, this);
        return;
    }
    if (!m_serial.isOpen()) {
        ReportPortClosed();
        return;
    }
    // The shared server may refuse this board (another station holds its
    // address): before anything goes to it.
    if (const QString refused = ServeOpenImage(flash.image); !refused.isEmpty()) {
        AfxMessageBox(refused, MB_ICONERROR | MB_OK, this);
        return;
    }
    if (!check.warning.isEmpty())
        ShowLocalLine(check.warning);

    Job job;
    job.action = flash.action;
    job.imageFile = QString::fromUtf8(check.fileName);
    job.imageSize = check.size;
    job.image = flash.image;
    job.imageCrc = flash.imageCrc;
    job.done = [this, request = flash.request](const provisioning::SequenceResult &result) {
        const provisioning::Outcome outcome = TellOutcome(provisioning::FlashOutcome(request, result));
        if (!m_noCrc32Told && provisioning::BoardLacksCrc32(result)) {
            m_noCrc32Told = true;
            ShowLocalLine(provisioning::NoCrc32Notice());
        }
        return outcome;
    };
    // Served from the click on; CompleteJob() ends it with the sequence.
    if (!RunSequence(provisioning::FlashSequence(flash.request), std::move(job)))
        ServeOpenImage(nullptr);
}

// The four flash buttons differ only in the kind they pass; the checks and the order of steps are
// shared.
void CVelmoraDlg::OnBnClickedUBoot()
{
    FlashImage(ImageKind::UBoot);
}

void CVelmoraDlg::OnBnClickedKernel()
{
    FlashImage(ImageKind::Kernel);
}

void CVelmoraDlg::OnBnClickedLogo()
{
    FlashImage(ImageKind::Logo);
}

void CVelmoraDlg::OnBnClickedRootfs()
{
    FlashImage(ImageKind::Rootfs);
}

const QString CVelmoraDlg::kEraseQuestion = QStringLiteral("Erase the whole NAND of the board, boot loader included?");

void CVelmoraDlg::OnBnClickedNandErase()
{
    if (!m_serial.isOpen()) {
        ReportPortClosed();
        return;
    }
    // On older boards the bare erase wipes everything, the boot loader too.
    if (AfxMessageBox(kEraseQuestion, MB_YESNO | MB_ICONWARNING, this) != IDYES)
        return;
    quint32 serverIp = 0;
    quint32 boardIp = 0;
    m_ipServer.GetAddress(serverIp);
    m_ipBoard.GetAddress(boardIp);
    Job job;
    job.action = provisioning::action::kNandErase;
    job.done = [this](const provisioning::SequenceResult &result) {
        return TellOutcome(provisioning::EraseOutcome(result));
    };
    RunSequence(provisioning::EraseSequence(serverIp, boardIp), std::move(job));
}

// The filter is a list of label and pattern pairs separated by "|" and ended by "||"; the first
// pair is the one offered first. Cancelling leaves the field as it was.
void CVelmoraDlg::BrowseImage(CEdit &edit, const QString &filter, const QString &defaultExtension,
                              const QString &initialName)
{
    CFileDialog dialog(true, defaultExtension, initialName, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY, filter, this);
    if (dialog.DoModal() != IDOK)
        return;
    // Selecting from 0 to -1 takes in the whole text, so the chosen path replaces the old one
    // instead of being inserted into it; false means the edit keeps no undo for it.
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
    // The uImage pattern has no extension, so an empty default is passed and none is suggested for
    // a typed name.
    BrowseImage(m_editKernel, QStringLiteral("uImage Files (uImage*)|uImage*|All Files (*.*)|*.*||"), QString(),
                QStringLiteral("uImage*"));
}

void CVelmoraDlg::OnBnClickedBrowseLogo()
{
    BrowseImage(m_editLogo, QStringLiteral("Binary Files (*.jpg)|*.jpg|All Files (*.*)|*.*||"), QStringLiteral("jpg"),
                QString());
}

// With no board selected the index is -1, for which RootfsFormat() answers YAFFS2, so the second
// branch is taken. Series A and B get the UBI filter.
void CVelmoraDlg::OnBnClickedBrowseRootfs()
{
    // The board's root file system format comes first.
    if (provisioning::RootfsFormat(m_cboBoardType.GetCurSel()) == provisioning::ImageFormat::Ubi)
        BrowseImage(m_editRootfs, QStringLiteral("Binary Files (*.ubi)|*.ubi|All Files (*.*)|*.*||"),
                    QStringLiteral("ubi"), QString());
    else
        BrowseImage(m_editRootfs, QStringLiteral("Binary Files (*.yaffs2)|*.yaffs2|All Files (*.*)|*.*||"),
                    QStringLiteral("yaffs2"), QString());
}
