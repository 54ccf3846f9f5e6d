/*
 * Decides from a finished send whether its address may go back to the counter, and words a failed
 * take for the user.
 */
#include "provisioning/MacHandout.h"

#include "provisioning/BoardAnswers.h"

namespace provisioning {

bool MacRefused(const SequenceResult &result)
{
    // Any other failure yields false, so an address the board may hold stays unused.
    return !result.ok() && (!result.sendFailure.ok() || IsVariableRefusal(result.boardWords));
}

QString MacTakeFailure(const MacTake &take, const QString &settingsPath)
{
    if (take.status == MacTake::Status::SaveFailed)
        return QStringLiteral("No MAC address was given: can't save the settings to %1:\n%2")
            .arg(settingsPath, take.reason);
    return take.reason;
}

} // namespace provisioning
