/*
 * Turns the images chosen for one board into flash requests that are ready to send, and collects
 * the open files behind them. CheckedFlashes() is all or nothing: the first refused image ends it,
 * and the flashes prepared so far are discarded. Its result is what ServedImages() takes.
 */
#include "cli/FlashSteps.h"

#include "cli/BoardSteps.h"
#include "platform/ResultText.h"
#include "provisioning/ImageFileName.h"

namespace cli {

std::optional<std::vector<provisioning::ImageFlash>> CheckedFlashes(const CliOptions &options, Output &output,
                                                                    const BoardPlace &place, const ImageFetch &fetch)
{
    const std::vector<std::pair<provisioning::ImageKind, QString>> images = ImagesFor(options, place.bench.port);
    // Filled in a loop of its own, because each PrepareImageFlash() call below gets the paths of
    // the whole set, not just its own image.
    provisioning::ImagePaths paths;
    for (const auto &[kind, path] : images)
        paths[kind] = path;
    std::vector<provisioning::ImageFlash> flashes;
    for (const auto &[kind, path] : images) {
        const QString label = QString::fromLatin1(provisioning::FlashAction(kind));
        // Tested inside the loop so that the refusal names an image; with no images the result is
        // an empty list, not a refusal.
        if (!fetch.refusal.isEmpty()) {
            // Exit 1 as for every refused image, not 3: that one is for a
            // port or pool that may come back; this needs the bench mended.
            TellRefusal(output, label, provisioning::GetImageFileName(path), fetch.refusal);
            return std::nullopt;
        }
        base::Result<provisioning::ImageFlash> prepared = provisioning::PrepareImageFlash(
            kind, paths, place.bench.boardIndex, fetch.servedHere, place.serverIp, place.boardIp, fetch.tftpWindow);
        if (!prepared) {
            TellRefusal(output, label, QString::fromUtf8(provisioning::BootFileName(path)),
                        platform::ReasonText(prepared));
            return std::nullopt;
        }
        provisioning::ImageFlash flash = std::move(prepared).value();
        if (!flash.check.warning.isEmpty())
            output.localLine(flash.check.warning);
        // Without verification the size alone proves the download.
        flash.request.verify = flash.request.verify && !options.noVerify;
        flashes.push_back(std::move(flash));
    }
    return flashes;
}

std::vector<std::shared_ptr<const tftp::OpenFile>> ServedImages(const std::vector<provisioning::ImageFlash> &flashes)
{
    std::vector<std::shared_ptr<const tftp::OpenFile>> images;
    // A flash without an open file has nothing to serve and is skipped. The shared pointers keep
    // the files alive beyond the flashes.
    for (const provisioning::ImageFlash &flash : flashes)
        if (flash.image)
            images.push_back(flash.image);
    return images;
}

} // namespace cli
