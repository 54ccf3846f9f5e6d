#pragma once

// How a MAC address that was taken fares once the board answered.

#include "provisioning/MacCounter.h"
#include "provisioning/MacPool.h"
#include "provisioning/SequenceRunner.h"

#include <QString>

namespace provisioning {

// The board definitely did not take the address: it refused it, or the
// line never reached it whole. Only such an address may be given back.
bool MacRefused(const SequenceResult &result);

// Why the settings file's counter gave no address, in words for the user.
QString MacTakeFailure(const MacTake &take, const QString &settingsPath);

// What became of `address`, refused by the board, once it was given back
// to the settings file's counter (`back`, from MacCounter::giveBack) or to
// the line's pool (`back`, its answer): the same words in the window and
// velmora-cli, "the settings file hands it out next" or "the refused
// address ... stays unused: ...".
QString MacGiveBackText(const QString &address, const base::Result<MacGiveBack> &back, const QString &settingsPath);
QString MacGiveBackText(const QString &address, const PoolReply &back);

} // namespace provisioning
