/*
 * Puts together the jobs a station runs and answers questions about how one ended; nothing here
 * touches the port. Each factory fills a Job with its line sequence and label, and those built on
 * withAction() also carry an action, which is what earns the job a record row. An outcome function
 * is called only after the lines have ended, long after the factory returned, so it holds its own
 * copies of what it needs.
 */
#include "station/Job.h"

#include <cerrno>

namespace station {

// A board that answers with an error leaves sendFailure ok, so it doesn't count as a port failure.
// A send that ran into ETIMEDOUT doesn't either, while one that ended with EIO does.
bool JobEnd::portFailed() const
{
    return !result.sendFailure.ok() && result.sendFailure.systemError() != ETIMEDOUT;
}

bool JobEnd::rowLost() const
{
    if (recorded && !*recorded)
        return true;
    // An empty `pooled` means no pool was asked, and a queued row still waits to be sent, so
    // neither counts as lost.
    return pooled && !pooled->ok() && pooled->outcome != provisioning::PoolOutcome::Queued;
}

namespace {

// The job keeps the pointer itself and copies the text only for the label, so `action` must stay
// valid as long as the job does.
Job withAction(const char *action)
{
    Job job;
    job.action = action;
    job.label = QString::fromLatin1(action);
    return job;
}

} // namespace

// The label is decoded for people to read; the sequence gets the bytes untouched.
Job LineJob(const QByteArray &line)
{
    Job job;
    job.label = QString::fromUtf8(line);
    job.sequence = provisioning::LineSequence(line);
    return job;
}

Job ServerIpJob(quint32 serverIp)
{
    Job job = withAction(provisioning::action::kServerIp);
    job.sequence = provisioning::LineSequence(provisioning::ServerAddressLine(serverIp));
    return job;
}

Job BoardIpJob(quint32 boardIp)
{
    Job job = withAction(provisioning::action::kBoardIp);
    job.sequence = provisioning::LineSequence(provisioning::BoardAddressLine(boardIp));
    return job;
}

Job FlashJob(const provisioning::ImageFlash &flash)
{
    Job job = withAction(flash.action);
    job.imageFile = QString::fromUtf8(flash.check.fileName);
    job.imageSize = flash.check.size;
    job.image = flash.image;
    job.imageCrc = flash.imageCrc;
    // Copies the request, since `flash` is the caller's object and may be gone when the outcome is
    // asked for.
    job.outcome = [request = flash.request](const provisioning::SequenceResult &result) {
        return provisioning::FlashOutcome(request, result);
    };
    job.sequence = provisioning::FlashSequence(flash.request);
    return job;
}

Job EraseJob(quint32 serverIp, quint32 boardIp)
{
    Job job = withAction(provisioning::action::kNandErase);
    job.outcome = [](const provisioning::SequenceResult &result) { return provisioning::EraseOutcome(result); };
    job.sequence = provisioning::EraseSequence(serverIp, boardIp);
    return job;
}

Job BoardTypeJob(const QString &model, bool tftpWindow)
{
    Job job = withAction(provisioning::action::kBoardType);
    job.model = model;
    job.outcome = [model](const provisioning::SequenceResult &result) {
        return provisioning::BoardTypeOutcome(model, result);
    };
    job.sequence = provisioning::BoardTypeSequence(model, tftpWindow);
    return job;
}

// The same flag shapes the lines and the verdict, so the end is judged by what was asked for.
Job ResetJob(bool enterUBoot)
{
    Job job = withAction(provisioning::action::kReset);
    job.outcome = [enterUBoot](const provisioning::SequenceResult &result) {
        return provisioning::ResetOutcome(enterUBoot, result);
    };
    job.sequence = provisioning::ResetSequence(enterUBoot);
    return job;
}

Job PrintEnvJob()
{
    Job job;
    job.label = QStringLiteral("printenv");
    job.sequence = provisioning::PrintEnvironmentSequence();
    return job;
}

Job NewMacJob(const QString &macAddress, bool tftpWindow, std::function<QString()> refused)
{
    Job job = withAction(provisioning::action::kNewMac);
    job.macAddress = macAddress;
    job.outcome = [macAddress, refused = std::move(refused)](const provisioning::SequenceResult &result) {
        // Only an address the board definitely did not take stays free: it
        // refused it, or the line never reached it whole.
        const bool wasRefused = provisioning::MacRefused(result);
        provisioning::Outcome outcome = provisioning::NewMacOutcome(macAddress, wasRefused, result);
        // Calling an empty std::function throws, so it is tested first. `refused` runs each time
        // the outcome is asked for, so ask once per job. A returned "kept for the next board" adds
        // " (kept for the next board)" to the line, and an empty text adds no brackets.
        if (wasRefused && refused) {
            if (const QString told = refused(); !told.isEmpty())
                outcome.paneLine += QStringLiteral(" (%1)").arg(told);
        }
        return outcome;
    };
    job.sequence = provisioning::NewMacSequence(macAddress, tftpWindow);
    return job;
}

} // namespace station
