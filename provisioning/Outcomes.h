#pragma once

// What the user is told when a sequence ends: a line for the console pane,
// a message for a failure, and the reason the provisioning record keeps.

#include "provisioning/FlashTemplates.h"
#include "provisioning/SequenceRunner.h"

#include <QString>

namespace provisioning {

struct Outcome
{
    bool ok = false;
    QString paneLine; // Velmora's own line in the console pane; empty for none
    QString message;  // one message box for a failure; empty for none
    QString reason;   // why it failed, for the record; empty when ok
};

// 2500000 → "2,500,000"
QString GroupedNumber(qint64 number);

// Why a sequence failed, in one sentence part: "the download failed: the
// board said "TFTP error: 'File not found' (1)"".
QString FailureText(const SequenceResult &result);

Outcome FlashOutcome(ImageKind kind, const QString &fileName, int boardIndex, const SequenceResult &result);
Outcome EraseOutcome(const SequenceResult &result);
Outcome ResetOutcome(bool enterUBoot, const SequenceResult &result);
Outcome BoardTypeOutcome(const QString &model, const SequenceResult &result);
// `refused`: the board refused the address, so it was not spent.
Outcome NewMacOutcome(const QString &macAddress, bool refused, const SequenceResult &result);

} // namespace provisioning
