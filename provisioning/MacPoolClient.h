#pragma once

// The MAC address pool for the window: requests return at once, the work
// happens on a thread of the client's own with a connection of its own,
// and each request is answered by exactly one signal, on the thread that
// created the client, in the order the requests were made.
//
//     m_pool = std::make_unique<provisioning::MacPoolClient>(provisioning::ReadPoolSettings());
//     connect(m_pool.get(), &provisioning::MacPoolClient::taken, this,
//             [this](const provisioning::PoolReply &reply) { ... reply.address or reply.message ... });
//     m_pool->take();

#include "platform/ThreadHandOver.h"
#include "provisioning/MacPool.h"
#include "provisioning/RecordOutbox.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>

namespace provisioning {

class MacPoolClient : public QObject
{
    Q_OBJECT

public:
    explicit MacPoolClient(PoolSettings settings, QObject *parent = nullptr,
                           platform::PgConnection::Options options = MacPool::DefaultOptions());
    // Finishes the request in progress and the record rows still queued
    // (each bounded by the connection's time limits); takes and give-backs
    // still queued are dropped unanswered.
    ~MacPoolClient() override;

    // Answered by taken().
    void take();
    // Answered by givenBack(). Only the address this client took last.
    void giveBack(const QString &address);
    // Rows the database does not take wait in the outbox beside the record
    // at recordPath (see RecordOutbox) and are sent before the next row.
    // Call before the first request; without it such rows are only told.
    void keepUnsentRowsBeside(const QString &recordPath);
    // Answered by recorded(): Done, Queued (it waits in the outbox) or why
    // it was lost.
    void record(const RecordEntry &entry);
    // Sends the rows waiting in the outbox. Answered by outboxFlushed().
    void flushOutbox();

signals:
    void taken(const provisioning::PoolReply &reply);
    void givenBack(const provisioning::PoolReply &reply);
    void recorded(const provisioning::PoolReply &reply);
    void outboxFlushed(const provisioning::PoolReply &reply);

private:
    // Runs work on the pool's thread, then hands its reply to answer on ours.
    template <typename Work, typename Answer> void request(bool droppedOnClose, Work work, Answer answer);

    QThread m_thread;
    // Lives on m_thread: requests queued to it run there one by one.
    std::unique_ptr<platform::CallReceiver> m_worker;
    // Lives on this object's thread: the answers come through it.
    std::unique_ptr<platform::CallReceiver> m_answers;
    // Used only on m_thread.
    std::unique_ptr<MacPool> m_pool;
    // Set before the first request, then read on m_thread only.
    std::unique_ptr<RecordOutbox> m_outbox;
    QString m_poolName;
    std::atomic_bool m_closing{false};
};

} // namespace provisioning
