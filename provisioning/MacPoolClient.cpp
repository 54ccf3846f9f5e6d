#include "provisioning/MacPoolClient.h"

#include "platform/ThreadHandOver.h"

namespace provisioning {

MacPoolClient::MacPoolClient(PoolSettings settings, QObject *parent, platform::PgConnection::Options options)
    : QObject(parent)
    , m_worker(std::make_unique<platform::CallReceiver>())
    , m_answers(std::make_unique<platform::CallReceiver>())
    , m_pool(std::make_unique<MacPool>(settings, std::move(options)))
    , m_poolName(settings.name)
{
    m_thread.setObjectName(QStringLiteral("MacPoolClient"));
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

MacPoolClient::~MacPoolClient()
{
    m_closing = true;
    // Queued behind every request made so far, so record rows still get out.
    platform::HandOverCall(*m_worker, [this] { m_thread.quit(); });
    m_thread.wait();
}

template <typename Work, typename Answer> void MacPoolClient::request(bool droppedOnClose, Work work, Answer answer)
{
    platform::HandOverCall(*m_worker, [this, droppedOnClose, work, answer] {
        if (droppedOnClose && m_closing)
            return;
        const PoolReply reply = work(*m_pool);
        // To this object's thread; the destructor's wait keeps the object
        // alive until the worker is done, and an answer still queued when
        // it goes is dropped with m_answers.
        platform::HandOverCall(*m_answers, [this, answer, reply] { (this->*answer)(reply); });
    });
}

void MacPoolClient::take()
{
    request(
        true, [](MacPool &pool) { return pool.take(); }, &MacPoolClient::taken);
}

void MacPoolClient::giveBack(const QString &address)
{
    request(
        true, [address](MacPool &pool) { return pool.giveBack(address); }, &MacPoolClient::givenBack);
}

void MacPoolClient::keepUnsentRowsBeside(const QString &recordPath)
{
    m_outbox = std::make_unique<RecordOutbox>(recordPath);
}

void MacPoolClient::record(const RecordEntry &entry)
{
    // The id is made here, once: a row that waits and goes later is the same row.
    const PoolRecordRow row = NewPoolRow(entry, m_poolName);
    const RecordOutbox *outbox = m_outbox.get();
    request(
        false, [row, outbox](MacPool &pool) { return outbox ? RecordOrQueue(pool, *outbox, row) : pool.record(row); },
        &MacPoolClient::recorded);
}

void MacPoolClient::flushOutbox()
{
    const RecordOutbox *outbox = m_outbox.get();
    request(
        false,
        [outbox](MacPool &pool) {
            PoolReply reply;
            reply.outcome = PoolOutcome::Done;
            return outbox ? FlushOutbox(pool, *outbox) : reply;
        },
        &MacPoolClient::outboxFlushed);
}

} // namespace provisioning
