#pragma once

// One image button's work before anything is sent: the checks, the
// request its sequence is made from, and what the record notes about it.

#include "provisioning/ImageChecks.h"
#include "provisioning/Sequences.h"

#include <QString>

namespace provisioning {

// The record's action of an image's button.
const char *FlashAction(ImageKind kind);

struct ImageFlash
{
    ImageCheck check;     // a refusal here means nothing may be sent
    FlashRequest request; // FlashSequence(request) once the check passed
    const char *action = nullptr;
    QString imagePath; // the local file whose digest the record keeps; empty when there is none
};

ImageFlash PrepareImageFlash(ImageKind kind, const ImagePaths &paths, int boardIndex, bool servedHere, quint32 serverIp,
                             quint32 boardIp);

} // namespace provisioning
