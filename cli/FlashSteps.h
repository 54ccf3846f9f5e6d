#pragma once

// A board's flash steps, the same on one port and on several: each image
// the command gives the board, checked before anything is sent to it.

#include "cli/Bench.h"
#include "cli/Output.h"
#include "provisioning/ImageFlash.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace cli {

// How the board fetches its images: from the built-in server (with the
// window it asks for), from another server, or, while the built-in server
// asked for does not serve, not at all.
struct ImageFetch
{
    bool servedHere = false;
    int tftpWindow = 0;
    QString refusal; // why the built-in server does not serve; every image is refused with it
};

// The flashes of the board at `place`, in the order of the writes, each
// image checked, --no-verify applied. None when an image is refused: the
// refusal is told, and nothing may be sent.
std::optional<std::vector<provisioning::ImageFlash>> CheckedFlashes(const CliOptions &options, Output &output,
                                                                    const BoardPlace &place, const ImageFetch &fetch);

// What the built-in server serves the board: the images on this PC, as
// their checks opened them.
std::vector<std::shared_ptr<const tftp::OpenFile>> ServedImages(const std::vector<provisioning::ImageFlash> &flashes);

} // namespace cli
