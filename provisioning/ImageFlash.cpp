#include "provisioning/ImageFlash.h"

#include "provisioning/ImageCrc.h"
#include "provisioning/ProvisioningRecord.h"
#include "settings/Settings.h"

#include <QFileInfo>

namespace provisioning {

const char *FlashAction(ImageKind kind)
{
    switch (kind) {
    case ImageKind::UBoot:
        return action::kFlashUBoot;
    case ImageKind::Kernel:
        return action::kFlashKernel;
    case ImageKind::Logo:
        return action::kFlashLogo;
    case ImageKind::Rootfs:
        return action::kFlashRootfs;
    }
    return nullptr;
}

ImageFlash PrepareImageFlash(ImageKind kind, const ImagePaths &paths, int boardIndex, bool servedHere, quint32 serverIp,
                             quint32 boardIp)
{
    ImageFlash flash;
    flash.check = CheckImage(kind, paths, boardIndex, servedHere);
    flash.action = FlashAction(kind);
    flash.request.serverIp = serverIp;
    flash.request.boardIp = boardIp;
    flash.request.kind = kind;
    flash.request.boardIndex = boardIndex;
    flash.request.fileName = flash.check.fileName;
    flash.request.imageSize = flash.check.size;
    flash.request.verify = settings::Read(settings::kFlashVerifyKey) != 0;
    if (flash.check.size >= 0) {
        flash.imagePath = QFileInfo(paths[kind]).absoluteFilePath();
        if (flash.request.verify)
            flash.request.imageCrc = ImageCrc32(flash.imagePath);
    }
    return flash;
}

} // namespace provisioning
