// The pool while its server goes away and comes back. Each test stops and
// starts a cluster of its own, so the tests sharing the common server are
// not disturbed.

#include "PgTestServer.h"

#include "provisioning/MacAddress.h"
#include "provisioning/MacPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace provisioning;

// Gives each test a running private cluster with a fresh pool named line-1.
class MacPoolOutageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp also skips the test body, so the cluster pointer is never used unset.
        SKIP_WITHOUT_TEST_SERVER();
        m_cluster = std::make_unique<PrivateCluster>();
        // An empty connection string is how the cluster reports that it did not come up.
        ASSERT_FALSE(m_cluster->conninfo().isEmpty()) << m_cluster->error().toStdString();
        // The range holds 16,777,216 addresses, far more than the tests draw, so a refusal cannot
        // come from an exhausted pool.
        const PoolReply created =
            MacPool(station()).create(QStringLiteral("02:00:00:00:00:00"), QStringLiteral("02:00:00:FF:FF:FF"));
        ASSERT_TRUE(created.ok()) << created.message.toStdString();
    }

    // The fixed name makes each MacPool built from it draw on the same counter.
    PoolSettings station() const { return {m_cluster->conninfo(), QStringLiteral("line-1")}; }

    // What every message about the outage must name: the server's socket
    // folder and the database.
    void expectNamesTheServer(const PoolReply &reply) const
    {
        for (const QString &part :
             {QStringLiteral("host \"%1\"").arg(m_cluster->folder()), QStringLiteral("database \"postgres\""),
              QStringLiteral("No MAC address was handed out")})
            EXPECT_TRUE(reply.message.contains(part)) << reply.message.toStdString() << " lacks " << part.toStdString();
    }

    // A pointer, because the cluster may be made only once the skip check has passed.
    std::unique_ptr<PrivateCluster> m_cluster;
};

TEST_F(MacPoolOutageTest, AConnectionEndedWhileIdleIsOpenedAnewBeforeTheNextTake)
{
    // One object lives through both outages, so it has to replace its dead connection by itself.
    MacPool macPool(station());
    ASSERT_EQ(macPool.take().address, QStringLiteral("02:00:00:00:00:00"));

    // A restart between two boards: the next take just works.
    ASSERT_TRUE(m_cluster->stop()) << m_cluster->error().toStdString();
    ASSERT_TRUE(m_cluster->start()) << m_cluster->error().toStdString();
    const PoolReply afterRestart = macPool.take();
    EXPECT_EQ(afterRestart.outcome, PoolOutcome::Done) << afterRestart.message.toStdString();
    // The very next address: the restart neither lost nor repeated one.
    EXPECT_EQ(afterRestart.address, QStringLiteral("02:00:00:00:00:01"));

    // While it is down, takes are refused at once, saying where and why.
    ASSERT_TRUE(m_cluster->stop()) << m_cluster->error().toStdString();
    // The second attempt shows that a failed connection leaves the pool able to try again and to
    // report the same reason.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const PoolReply down = macPool.take();
        EXPECT_EQ(down.outcome, PoolOutcome::Unreachable);
        EXPECT_TRUE(down.address.isEmpty());
        expectNamesTheServer(down);
        // Stopping the server removes its socket file, so connecting fails with this system error.
        EXPECT_TRUE(down.message.contains(QLatin1String("No such file or directory"))) << down.message.toStdString();
    }
    ASSERT_TRUE(m_cluster->start()) << m_cluster->error().toStdString();
    // :02 follows :01, so the two refused takes spent no address.
    EXPECT_EQ(macPool.take().address, QStringLiteral("02:00:00:00:00:02"));
}

TEST_F(MacPoolOutageTest, StationsRideOutARestartWithoutHandingAnyAddressOutTwice)
{
    constexpr int kStations = 4;
    enum Phase { Running, Stopped, Restarted };
    struct Failure
    {
        // Sampled before the call, so an outage that begins or ends during a take does not change
        // its label.
        Phase phase; // when the take began
        PoolReply reply;
    };
    struct Station
    {
        std::vector<quint64> addresses;
        std::vector<Failure> failures;
        int takenAfterRestart = 0;
    };
    // Guards log, which the station threads write and the waits below read; phase and done are
    // atomic and need no lock.
    std::mutex lock;
    std::vector<Station> log(kStations);
    std::atomic<Phase> phase{Running};
    std::atomic_bool done{false};

    std::vector<std::thread> stations;
    for (int s = 0; s < kStations; ++s) {
        stations.emplace_back([&, s] {
            // Each thread has its own pool object, like a separate station, so they meet only in
            // the database.
            MacPool macPool(station());
            while (!done) {
                const Phase began = phase;
                const PoolReply reply = macPool.take();
                {
                    const std::lock_guard<std::mutex> hold(lock);
                    Station &mine = log[std::size_t(s)];
                    if (reply.ok()) {
                        mine.addresses.push_back(*MacToNumber(reply.address));
                        // Counts only takes that began after the restart, so one that started
                        // earlier and finished late does not pass for recovery.
                        if (began == Restarted)
                            ++mine.takenAfterRestart;
                    } else {
                        mine.failures.push_back({began, reply});
                    }
                }
                // A down server refuses at once; don't spin on it.
                if (!reply.ok())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    // Turns a check on one station into a condition for WaitUntil that holds when all four meet
    // it, read under the lock.
    const auto every = [&](const std::function<bool(const Station &)> &condition) {
        return [&, condition] {
            const std::lock_guard<std::mutex> hold(lock);
            return std::all_of(log.begin(), log.end(), condition);
        };
    };

    const bool warmedUp =
        testsupport::WaitUntil(every([](const Station &s) { return s.addresses.size() >= 100; }), kPoolWaitMs);
    // Set before the stop and left only after the start, so Stopped spans the whole time the
    // server is down.
    phase = Stopped;
    const bool stopped = m_cluster->stop();
    const bool refused = stopped
        && testsupport::WaitUntil(every([](const Station &s) {
                                      return std::any_of(s.failures.begin(), s.failures.end(),
                                                         [](const Failure &f) { return f.phase == Stopped; });
                                  }),
                                  kPoolWaitMs);
    // Runs even if the stop or the wait failed, as the stations are still taking.
    const bool started = m_cluster->start();
    phase = Restarted;
    const bool recovered = started
        && testsupport::WaitUntil(every([](const Station &s) { return s.takenAfterRestart >= 100; }), kPoolWaitMs);
    // The threads must end before the first ASSERT below: a fatal failure returns from the test,
    // and destroying a joinable std::thread terminates the process. They also use locals of this
    // function by reference.
    done = true;
    for (std::thread &s : stations)
        s.join();
    // The stages are checked in the order they ran, so the first one that failed is the one
    // reported.
    ASSERT_TRUE(warmedUp);
    ASSERT_TRUE(stopped) << m_cluster->error().toStdString();
    ASSERT_TRUE(refused) << "not every station was refused while the server was down";
    ASSERT_TRUE(started) << m_cluster->error().toStdString();
    ASSERT_TRUE(recovered) << "not every station took addresses again after the restart";

    std::set<quint64> all;
    std::size_t count = 0;
    int lostReplies = 0;
    for (const Station &s : log) {
        // The pool counts upwards, so each station sees rising addresses. Equal neighbours pass
        // here and are caught by the set below.
        EXPECT_TRUE(std::is_sorted(s.addresses.begin(), s.addresses.end()));
        all.insert(s.addresses.begin(), s.addresses.end());
        count += s.addresses.size();
        for (const Failure &f : s.failures) {
            EXPECT_EQ(f.phase, Stopped) << "refused while the server was up: " << f.reply.message.toStdString();
            EXPECT_TRUE(f.reply.outcome == PoolOutcome::Unreachable || f.reply.outcome == PoolOutcome::ServerError)
                << f.reply.message.toStdString();
            expectNamesTheServer(f.reply);
            // Counted as a lost reply: the server was reached, so the take may have been committed
            // without its address arriving.
            if (f.reply.outcome == PoolOutcome::ServerError)
                ++lostReplies;
        }
    }
    // The set drops repeats, so it is smaller than the count if two takes got the same address, in
    // one station or across stations.
    EXPECT_EQ(all.size(), count) << "an address was handed out twice";

    // Only a take whose reply was lost can leave an address unused.
    const std::optional<PoolRow> row = ReadPoolRow(m_cluster->conninfo(), QStringLiteral("line-1"));
    ASSERT_TRUE(row.has_value());
    // How far the counter moved, which is the number of addresses it gave up.
    const quint64 spent = row->next - row->first;
    EXPECT_GE(spent, count);
    // With 1000 addresses received and 2 replies lost, the counter may have moved by 1000, 1001 or
    // 1002. Unreachable takes add nothing to the allowance, as they must not spend an address.
    EXPECT_LE(spent - count, quint64(lostReplies));
}
