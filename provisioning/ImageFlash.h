#pragma once

// One image button's work before anything is sent: the checks, the
// request its sequence is made from, and what the record notes about it.

#include "provisioning/ImageChecks.h"
#include "provisioning/Sequences.h"

#include <QString>

#include <memory>

namespace provisioning {

// The record's action of an image's button.
const char *FlashAction(ImageKind kind);

struct ImageFlash
{
    ImageCheck check;     // a refusal here means nothing may be sent
    FlashRequest request; // FlashSequence(request) once the check passed
    const char *action = nullptr;
    // The local file as the check opened it: served from, and hashed for the
    // record; empty when there is none.
    std::shared_ptr<const tftp::OpenFile> image;
};

// tftpWindow: the window the board asks the built-in server for; it is
// given only when that server serves (servedHere).
ImageFlash PrepareImageFlash(ImageKind kind, const ImagePaths &paths, int boardIndex, bool servedHere, quint32 serverIp,
                             quint32 boardIp, int tftpWindow = 0);

} // namespace provisioning
