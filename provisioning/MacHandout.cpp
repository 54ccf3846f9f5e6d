#include "provisioning/MacHandout.h"

#include "platform/ResultText.h"
#include "provisioning/BoardAnswers.h"

namespace provisioning {

namespace {

const QString kTakenMeanwhile = QStringLiteral("another station took one meanwhile, so it stays unused");

QString staysUnused(const QString &address, const QString &why)
{
    return QStringLiteral("the refused address %1 stays unused: %2").arg(address, why);
}

} // namespace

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

QString MacGiveBackText(const QString &address, const base::Result<MacGiveBack> &back, const QString &settingsPath)
{
    if (!back)
        return staysUnused(
            address, QStringLiteral("can't save the settings to %1: %2").arg(settingsPath, platform::ReasonText(back)));
    switch (back.value()) {
    case MacGiveBack::Returned:
        return QStringLiteral("the settings file hands it out next");
    case MacGiveBack::Skipped:
        break;
    }
    return kTakenMeanwhile;
}

QString MacGiveBackText(const QString &address, const PoolReply &back)
{
    if (back.ok())
        return QStringLiteral("given back to the pool");
    if (back.outcome == PoolOutcome::Skipped)
        return kTakenMeanwhile;
    return staysUnused(address, back.message);
}

} // namespace provisioning
