#pragma once

// How a MAC address that was taken fares once the board answered.

#include "provisioning/MacCounter.h"
#include "provisioning/SequenceRunner.h"

#include <QString>

namespace provisioning {

// The board definitely did not take the address: it refused it, or the
// line never reached it whole. Only such an address may be given back.
bool MacRefused(const SequenceResult &result);

// Why the settings file's counter gave no address, in words for the user.
QString MacTakeFailure(const MacTake &take, const QString &settingsPath);

} // namespace provisioning
