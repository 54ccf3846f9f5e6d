// The pool's asynchronous front: requests return at once, answers come as
// signals on the caller's thread, in order.

#include "PgTestServer.h"

#include "platform/PgConnection.h"
#include "provisioning/MacPoolClient.h"

#include <QElapsedTimer>
#include <QThread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace provisioning;

namespace {

// One received signal. The name is a string literal, so keeping the bare pointer is enough.
struct Answer
{
    const char *signal;
    PoolReply reply;
    bool onCallersThread;
};

// Collects every answer of a client.
class Answers
{
public:
    explicit Answers(MacPoolClient &client)
    {
        // Taken when the collector is built, so it must be created on the thread that is to
        // receive the answers.
        QThread *const caller = QThread::currentThread();
        // Makes one slot per signal, each tagged with its name, and all append to the same list,
        // so the order across signals is kept. The slots hold this, so the collector must stay
        // where it was built.
        const auto collect = [this, caller](const char *signal) {
            return [this, caller, signal](const PoolReply &reply) {
                m_answers.push_back({signal, reply, QThread::currentThread() == caller});
            };
        };
        // With the client as context object, a signal emitted on another thread is queued to the
        // client's thread.
        QObject::connect(&client, &MacPoolClient::taken, &client, collect("taken"));
        QObject::connect(&client, &MacPoolClient::givenBack, &client, collect("givenBack"));
        QObject::connect(&client, &MacPoolClient::recorded, &client, collect("recorded"));
    }
    // Returns true with more than count answers as well; a test that needs an exact number checks
    // the size itself.
    bool waitFor(std::size_t count)
    {
        return testsupport::WaitUntil([&] { return m_answers.size() >= count; }, kPoolWaitMs);
    }
    const std::vector<Answer> &all() const { return m_answers; }

private:
    std::vector<Answer> m_answers;
};

// A loopback TCP port that accepts connections (the kernel completes them)
// but never says a word.
class SilentServer
{
public:
    SilentServer() : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        // Zeroed, so the port is 0 and the kernel picks a free one; getsockname() then reads back
        // which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_fd, 8);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
        // Socket addresses hold the port in network byte order.
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
};

} // namespace

TEST(MacPoolClient, AnswersComeInRequestOrderOnTheCallersThread)
{
    SKIP_WITHOUT_TEST_SERVER();
    ScratchDatabase database(*TestServer());
    const PoolSettings settings{database.conninfo(), UniqueName("pool")};
    ASSERT_TRUE(
        MacPool(settings).create(QStringLiteral("02:00:00:00:00:00"), QStringLiteral("02:00:00:00:FF:FF")).ok());

    MacPoolClient client(settings);
    Answers answers(client);
    RecordEntry entry;
    entry.action = QString::fromLatin1(action::kNewMac);
    entry.macAddress = QStringLiteral("02:00:00:00:00:00");
    // Five requests go out before the test waits for any answer. The order shows in the last one:
    // the second take gets :01, giveBack returns it, and so the final take gets :01 again rather
    // than :02.
    client.take();
    client.take();
    client.giveBack(QStringLiteral("02:00:00:00:00:01"));
    client.record(entry);
    client.take();
    ASSERT_TRUE(answers.waitFor(5));

    const std::vector<std::pair<const char *, QString>> expected = {
        {"taken", QStringLiteral("02:00:00:00:00:00")},     {"taken", QStringLiteral("02:00:00:00:00:01")},
        {"givenBack", QStringLiteral("02:00:00:00:00:01")}, {"recorded", QStringLiteral("02:00:00:00:00:00")},
        {"taken", QStringLiteral("02:00:00:00:00:01")},
    };
    // Fatal, since the loop indexes by the expected size.
    ASSERT_EQ(answers.all().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Answer &answer = answers.all()[i];
        SCOPED_TRACE(i);
        EXPECT_STREQ(answer.signal, expected[i].first);
        EXPECT_EQ(answer.reply.outcome, PoolOutcome::Done) << answer.reply.message.toStdString();
        // For a recorded row the reply carries the address of the entry that was sent.
        EXPECT_EQ(answer.reply.address, expected[i].second);
        EXPECT_TRUE(answer.onCallersThread);
    }
}

TEST(MacPoolClient, ARequestReturnsAtOnceWhileTheServerStaysSilent)
{
    // Declared before the client, so the port stays open until the client is gone.
    SilentServer silent;
    platform::PgConnection::Options options = MacPool::DefaultOptions();
    // Bounds the wait on a server that accepts the connection and never answers.
    options.connectTimeoutSeconds = 2;
    MacPoolClient client({QStringLiteral("host=127.0.0.1 port=%1 dbname=velmora user=station").arg(silent.port()),
                          QStringLiteral("line-1")},
                         nullptr, options);
    Answers answers(client);

    QElapsedTimer clock;
    clock.start();
    client.take();
    client.record(RecordEntry());
    // Well below the two seconds libpq waits for the silent server.
    EXPECT_LT(clock.elapsed(), 1000);

    ASSERT_TRUE(answers.waitFor(2));
    // A refused connection would fail at once; two full seconds show that the connection was
    // accepted and then timed out. The clock has run since before the first request.
    EXPECT_GE(clock.elapsed(), 2000) << "the server's silence was not waited out";
    EXPECT_STREQ(answers.all()[0].signal, "taken");
    EXPECT_STREQ(answers.all()[1].signal, "recorded");
    for (const Answer &answer : answers.all()) {
        EXPECT_EQ(answer.reply.outcome, PoolOutcome::Unreachable);
        // The port differs from run to run, so finding it in the message ties the error to this
        // server.
        EXPECT_TRUE(answer.reply.message.contains(QStringLiteral("host \"127.0.0.1\" port %1").arg(silent.port())))
            << answer.reply.message.toStdString();
        EXPECT_TRUE(answer.reply.message.contains(QLatin1String("timeout"))) << answer.reply.message.toStdString();
    }
}

TEST(MacPoolClient, ClosingStoresTheQueuedRecordRowsAndDropsQueuedTakes)
{
    SKIP_WITHOUT_TEST_SERVER();
    ScratchDatabase database(*TestServer());
    const PoolSettings settings{database.conninfo(), UniqueName("pool")};
    ASSERT_TRUE(
        MacPool(settings).create(QStringLiteral("02:00:00:00:00:00"), QStringLiteral("02:00:00:00:FF:FF")).ok());

    // Another session keeps new record rows out for three seconds (then the
    // server ends it): the first request stays in progress while the client
    // closes, and everything after it is still queued.
    {
        // Destroyed after the client, being declared first, so its session is still there while
        // the client closes.
        platform::PgConnection holder;
        ASSERT_TRUE(holder.open(database.conninfo(), MacPool::DefaultOptions()));
        // SHARE ROW EXCLUSIVE conflicts with the lock an INSERT needs, so new rows wait, while
        // plain reads still pass. BEGIN leaves the transaction open and idle, which is what the
        // timeout acts on; ending the session releases the lock.
        ASSERT_TRUE(holder
                        .execScript("SET idle_in_transaction_session_timeout = 3000; BEGIN;"
                                    "LOCK TABLE velmora_record IN SHARE ROW EXCLUSIVE MODE")
                        .ok());
        // The client is destroyed at the closing brace. It must finish the blocked row, store the
        // second one still queued, and drop both takes.
        MacPoolClient client(settings);
        RecordEntry entry;
        entry.action = QString::fromLatin1(action::kReset);
        client.record(entry);
        client.take();
        client.record(entry);
        client.take();
    }

    platform::PgConnection check;
    ASSERT_TRUE(check.open(database.conninfo(), MacPool::DefaultOptions()));
    const platform::PgResult rows = check.exec("SELECT count(*) FROM velmora_record");
    ASSERT_TRUE(rows.ok()) << rows.error().toStdString();
    // One row was in progress at closing and one was queued; a count of 1 would mean that the
    // queued row was lost.
    EXPECT_EQ(rows.integer(0, 0), 2);
    const std::optional<PoolRow> row = ReadPoolRow(database.conninfo(), settings.name);
    ASSERT_TRUE(row.has_value());
    // A take moves next past first, so equal values mean that none ran.
    EXPECT_EQ(row->next, row->first) << "a take ran after the client had closed";
}
