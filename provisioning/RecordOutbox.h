#pragma once

// Record rows the line's database did not take, kept beside the
// provisioning record until it answers again, oldest first.
//
// One JSON object a line (provisioning-outbox.jsonl): a row must go to the
// database exactly as it was made, with its id (the database keeps one row
// per id, so a row sent twice is stored once) and its pool, and the CSV
// record's spreadsheet quoting would change values. One line per row also
// lets a flush drop the rows it sent without parsing quoted line breaks.
//
// Every change happens under the record's own lock (flock on the CSV
// file), so rows added by one process are never lost to another's flush;
// reading takes no lock, and an unfinished last line is not a row yet.

#include "base/Result.h"
#include "provisioning/MacPool.h"
#include "provisioning/ProvisioningRecord.h"

#include <QString>

#include <functional>
#include <vector>

namespace provisioning {

// The outbox beside the record at recordPath.
QString OutboxPathFor(const QString &recordPath);

class RecordOutbox
{
public:
    explicit RecordOutbox(QString recordPath);

    QString path() const { return m_outboxPath; }

    // Appends row and waits until it is on disk. A part written on a full
    // disk is taken back.
    base::Result<void> add(const PoolRecordRow &row) const;

    // The rows waiting, oldest first; empty when there is no outbox. A
    // failure when the outbox exists but can't be read.
    struct Contents
    {
        std::vector<PoolRecordRow> rows;
        int unreadable = 0; // lines that are no row (kept, never sent)
    };
    base::Result<Contents> read() const;

    // Sends the rows oldest first until one is not taken, then drops the
    // rows that went out from the file.
    struct Flush
    {
        int sent = 0;
        int left = 0;      // rows still waiting, unreadable lines included
        PoolReply failure; // why the first row left was not taken (Done when none failed)
        // The outbox was read and the rows sent left it; a failure says why
        // it could not be read or changed (rows sent again are stored once).
        base::Result<void> outboxChanged;
        bool ok() const { return left == 0 && outboxChanged.ok(); }
    };
    Flush flush(const std::function<PoolReply(const PoolRecordRow &)> &send) const;

private:
    base::Result<void> dropSent(const std::vector<QString> &sentIds) const;

    QString m_recordPath;
    QString m_outboxPath;
};

// A flush in words: what went and what still waits, and why.
QString DescribeFlush(const RecordOutbox::Flush &flush, const QString &outboxPath);

// Sends the outbox with pool. Done when nothing waits any more; the
// message then tells how many rows went (empty when none waited).
PoolReply FlushOutbox(MacPool &pool, const RecordOutbox &outbox);

// A row to the pool's database: the outbox is flushed first (so rows keep
// their order), and a row that is not taken waits in the outbox. The
// reply is Done when the row is stored, Queued when it waits in the
// outbox, and otherwise says why it was lost as well.
PoolReply RecordOrQueue(MacPool &pool, const RecordOutbox &outbox, const PoolRecordRow &row);

} // namespace provisioning
