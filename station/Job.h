#pragma once

// One job a station runs on its board: the lines of one button or one
// command step, what the provisioning record keeps of it, and how its end
// is told.

#include "provisioning/ImageFlash.h"
#include "provisioning/MacHandout.h"
#include "provisioning/MacPool.h"
#include "provisioning/Outcomes.h"
#include "provisioning/ProvisioningRecord.h"
#include "provisioning/SequenceRunner.h"
#include "provisioning/Sequences.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tftp {
class OpenFile;
}

namespace station {

struct Job
{
    provisioning::Sequence sequence;
    const char *action = nullptr; // the record's action; nullptr: the job leaves no row (the console keys)
    QString label;                // how a person calls the step: "flash-kernel", "printenv"
    QString imageFile;
    qint64 imageSize = -1;
    // The image as its check opened it: hashed for the record from the
    // descriptor the board is served from.
    std::shared_ptr<const tftp::OpenFile> image;
    std::shared_ptr<provisioning::ImageCrc> imageCrc; // filled from the image's digest
    QString macAddress;
    QString model;
    // What the person is told of its end: the pane's line, a message, and
    // what the record keeps (reason, verified, crc32). None: a plain end.
    std::function<provisioning::Outcome(const provisioning::SequenceResult &)> outcome;
};

// How a job ended, and whether its record row was kept.
struct JobEnd
{
    QString label;
    provisioning::SequenceResult result;
    provisioning::Outcome outcome;
    provisioning::RecordEntry entry; // as recorded, the image's digest included
    double seconds = 0;
    std::optional<bool> recorded;                  // the record file's row was written; empty: the job keeps no row
    std::optional<provisioning::PoolReply> pooled; // the line's database's answer; empty: no pool
    bool ok() const { return result.ok(); }
    // The line to the board failed for another reason than its time limit:
    // the port is gone or failing.
    bool portFailed() const;
    // The job keeps a row, and it reached neither the record file nor the
    // database (or its outbox).
    bool rowLost() const;
};

// The jobs both front ends run. `tftpWindow` true: the line deletes the
// download window variable before it saves the environment.
Job LineJob(const QByteArray &line); // a console key or a typed line: no row
Job ServerIpJob(quint32 serverIp);
Job BoardIpJob(quint32 boardIp);
Job FlashJob(const provisioning::ImageFlash &flash);
Job EraseJob(quint32 serverIp, quint32 boardIp);
Job BoardTypeJob(const QString &model, bool tftpWindow);
Job ResetJob(bool enterUBoot);
Job PrintEnvJob(); // waits for the board's prompt; no row
// `refused` runs when the board definitely refused the address, so it was
// not spent; what it returns is added to the pane's line in brackets.
Job NewMacJob(const QString &macAddress, bool tftpWindow, std::function<QString()> refused = {});

} // namespace station
