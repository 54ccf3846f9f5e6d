/*
 * Turns one chosen image into all that its flash step needs: the check runs first, and its
 * findings are then copied into the request with the caller's addresses. The CRC-32 holder made
 * here is shared with the request, and the callback from TakeImageCrc fills it once the digest is
 * there.
 */
#include "provisioning/ImageFlash.h"

#include "provisioning/ProvisioningRecord.h"
#include "settings/Settings.h"

namespace provisioning {

const char *FlashAction(ImageKind kind)
{
    return Describe(kind).action;
}

std::function<void(const base::Result<ImageDigest> &)> TakeImageCrc(std::shared_ptr<ImageCrc> crc)
{
    if (!crc)
        return {};
    return [crc = std::move(crc)](const base::Result<ImageDigest> &digest) {
        // Set even when hashing failed, so that a reader can tell a missing value from one still
        // to come.
        crc->known = true;
        if (digest)
            crc->value = digest.value().crc32;
    };
}

base::Result<ImageFlash> PrepareImageFlash(ImageKind kind, const ImagePaths &paths, int boardIndex, bool servedHere,
                                           quint32 serverIp, quint32 boardIp, int tftpWindow)
{
    base::Result<ImageCheck> check = CheckImage(kind, paths, boardIndex, servedHere);
    if (!check)
        return check.failure();
    ImageFlash flash;
    // The result is moved from here, so the lines below read flash.check.
    flash.check = std::move(check).value();
    flash.action = FlashAction(kind);
    flash.request.serverIp = serverIp;
    flash.request.boardIp = boardIp;
    flash.request.kind = kind;
    flash.request.boardIndex = boardIndex;
    flash.request.fileName = flash.check.fileName;
    flash.request.imageSize = flash.check.size;
    flash.request.tftpWindow = servedHere ? tftpWindow : 0;
    flash.image = flash.check.file;
    flash.request.verify = settings::Read(settings::kFlashVerifyKey) != 0;
    if (flash.image) {
        flash.imageCrc = std::make_shared<ImageCrc>();
        flash.request.imageCrc = flash.imageCrc;
    }
    return flash;
}

} // namespace provisioning
