#pragma once

// One image button's work before anything is sent: the checks, the
// request its sequence is made from, and what the record notes about it.

#include "provisioning/ImageChecks.h"
#include "provisioning/ImageHash.h"
#include "provisioning/Sequences.h"

#include <QString>

#include <functional>
#include <memory>

namespace provisioning {

// The record's action of an image's button.
const char *FlashAction(ImageKind kind);

struct ImageFlash
{
    ImageCheck check;     // what the passed check found
    FlashRequest request; // what FlashSequence(request) sends
    const char *action = nullptr;
    // The local file as the check opened it: served from, and hashed for the
    // record; empty when there is none.
    std::shared_ptr<const tftp::OpenFile> image;
    // Its CRC-32, filled in from the digest the record takes of `image`
    // while the board downloads; the request's proof waits for it. Empty
    // when there is no local file.
    std::shared_ptr<ImageCrc> imageCrc;
};

// Hands the digest the record takes of an image on to its CRC-32 (see
// RecordKeeper::begin); nothing to hand on without one.
std::function<void(const base::Result<ImageDigest> &)> TakeImageCrc(std::shared_ptr<ImageCrc> crc);

// tftpWindow: the window the board asks the built-in server for; it is
// given only when that server serves (servedHere). A failure is the
// check's refusal (see CheckImage): nothing may be sent.
base::Result<ImageFlash> PrepareImageFlash(ImageKind kind, const ImagePaths &paths, int boardIndex, bool servedHere,
                                           quint32 serverIp, quint32 boardIp, int tftpWindow = 0);

} // namespace provisioning
