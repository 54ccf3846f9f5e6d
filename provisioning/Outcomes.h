#pragma once

// What the user is told when a sequence ends: a line for the console pane,
// a message for a failure, and the reason the provisioning record keeps.

#include "provisioning/FlashTemplates.h"
#include "provisioning/SequenceRunner.h"
#include "provisioning/Sequences.h"

#include <QString>

namespace provisioning {

struct Outcome
{
    bool ok = false;
    QString paneLine; // Velmora's own line in the console pane; empty for none
    QString message;  // one message box for a failure; empty for none
    QString reason;   // why it failed, for the record; empty when ok
    // How a written image was proven (verification::k...) and the CRC-32
    // the board confirmed; empty for anything else.
    QString verified;
    QString crc32;
};

// The words of the record's "verified" column.
namespace verification {
inline constexpr const char *kReadBack = "crc32+readback"; // the download and NAND summed by the board
inline constexpr const char *kCrc32 = "crc32";             // the download summed by the board
inline constexpr const char *kSize = "size";               // the download's byte count only
} // namespace verification

// Told once per connection: the board has no crc32 command.
QString NoCrc32Notice();
// The board answered crc32 with "Unknown command".
bool BoardLacksCrc32(const SequenceResult &result);

// 2500000 → "2,500,000"
QString GroupedNumber(qint64 number);

// Why a sequence failed, in one sentence part: "the download failed: the
// board said "TFTP error: 'File not found' (1)"".
QString FailureText(const SequenceResult &result);

Outcome FlashOutcome(const FlashRequest &request, const SequenceResult &result);
Outcome EraseOutcome(const SequenceResult &result);
Outcome ResetOutcome(bool enterUBoot, const SequenceResult &result);
Outcome BoardTypeOutcome(const QString &model, const SequenceResult &result);
// `refused`: the board refused the address, so it was not spent.
Outcome NewMacOutcome(const QString &macAddress, bool refused, const SequenceResult &result);

} // namespace provisioning
