#include "provisioning/ImageFlash.h"

#include "provisioning/ProvisioningRecord.h"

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
                             quint32 boardIp, int tftpWindow)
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
    flash.request.tftpWindow = servedHere ? tftpWindow : 0;
    flash.image = flash.check.file;
    return flash;
}

} // namespace provisioning
