// The shared MAC address pool against a real PostgreSQL server: concurrent
// stations, used-up and missing pools, give-backs, the record, the tables,
// and the settings that are refused before any connection is tried.

#include "PgTestServer.h"

#include "platform/PgConnection.h"
#include "provisioning/ImageKind.h"
#include "provisioning/MacAddress.h"
#include "provisioning/MacPool.h"
#include "settings/Settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace provisioning;
using platform::PgConnection;
using platform::PgResult;

namespace {

quint64 Mac(const char *text)
{
    return *MacToNumber(QString::fromLatin1(text));
}

} // namespace

class MacPoolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_TEST_SERVER();
        m_database = std::make_unique<ScratchDatabase>(*TestServer());
    }

    PoolSettings station(const QString &pool) const { return {m_database->conninfo(), pool}; }

    // A new pool handing out first..last; its name.
    QString createPool(const char *first, const char *last)
    {
        const QString name = UniqueName("pool");
        MacPool admin(station(name));
        const PoolReply reply = admin.create(QString::fromLatin1(first), QString::fromLatin1(last));
        EXPECT_EQ(reply.outcome, PoolOutcome::Done) << reply.message.toStdString();
        return name;
    }

    quint64 nextOf(const QString &pool) const
    {
        const std::optional<PoolRow> row = ReadPoolRow(m_database->conninfo(), pool);
        return row ? row->next : 0;
    }

    std::unique_ptr<ScratchDatabase> m_database;
};

TEST_F(MacPoolTest, EightConcurrentStationsGetThePoolsFirstAddressesEachOnce)
{
    constexpr int kStations = 8;
    constexpr int kTakesEach = 500;
    const QString pool = createPool("02:00:00:00:00:00", "02:00:00:0F:FF:FF");

    std::vector<std::vector<quint64>> taken(kStations);
    std::mutex failuresLock;
    std::vector<QString> failures;
    std::atomic_int ready{0};
    std::vector<std::thread> stations;
    for (int s = 0; s < kStations; ++s) {
        stations.emplace_back([&, s] {
            MacPool macPool(station(pool));
            // Start together, each with its connection open, so the takes
            // really meet at the server.
            macPool.record(RecordEntry());
            ++ready;
            while (ready < kStations)
                std::this_thread::yield();
            for (int i = 0; i < kTakesEach; ++i) {
                const PoolReply reply = macPool.take();
                if (reply.ok()) {
                    taken[s].push_back(*MacToNumber(reply.address));
                } else {
                    const std::lock_guard<std::mutex> hold(failuresLock);
                    failures.push_back(reply.message);
                }
            }
        });
    }
    for (std::thread &s : stations)
        s.join();

    ASSERT_TRUE(failures.empty()) << failures.front().toStdString();
    std::set<quint64> all;
    for (const std::vector<quint64> &one : taken) {
        // Each station sees the pool move forward only.
        EXPECT_TRUE(std::is_sorted(one.begin(), one.end()));
        EXPECT_EQ(std::adjacent_find(one.begin(), one.end()), one.end());
        all.insert(one.begin(), one.end());
    }
    const quint64 first = Mac("02:00:00:00:00:00");
    ASSERT_EQ(all.size(), std::size_t(kStations * kTakesEach));
    EXPECT_EQ(*all.begin(), first);
    EXPECT_EQ(*all.rbegin(), first + kStations * kTakesEach - 1);
    EXPECT_EQ(nextOf(pool), first + kStations * kTakesEach);
}

TEST_F(MacPoolTest, AUsedUpPoolAndAMissingPoolAreToldApart)
{
    // Three addresses across a carry of the fifth octet.
    const QString pool = createPool("02:11:22:33:44:FE", "02:11:22:33:45:00");
    MacPool one(station(pool));
    MacPool other(station(pool));
    EXPECT_EQ(one.take().address, QStringLiteral("02:11:22:33:44:FE"));
    EXPECT_EQ(other.take().address, QStringLiteral("02:11:22:33:44:FF"));
    EXPECT_EQ(one.take().address, QStringLiteral("02:11:22:33:45:00"));

    for (MacPool *macPool : {&one, &other}) {
        const PoolReply reply = macPool->take();
        EXPECT_EQ(reply.outcome, PoolOutcome::Exhausted);
        EXPECT_TRUE(reply.address.isEmpty());
        for (const QString &part : {pool, QStringLiteral("used up"), QStringLiteral("02:11:22:33:44:FE"),
                                    QStringLiteral("02:11:22:33:45:00"), m_database->name()})
            EXPECT_TRUE(reply.message.contains(part)) << reply.message.toStdString() << " lacks " << part.toStdString();
    }
    EXPECT_EQ(nextOf(pool), Mac("02:11:22:33:45:01"));

    const QString missing = UniqueName("nopool");
    const PoolReply reply = MacPool(station(missing)).take();
    EXPECT_EQ(reply.outcome, PoolOutcome::NoSuchPool);
    EXPECT_TRUE(reply.message.contains(missing)) << reply.message.toStdString();
    EXPECT_TRUE(reply.message.contains(QStringLiteral("--pool-init"))) << reply.message.toStdString();
}

TEST_F(MacPoolTest, GiveBackWhileNobodyTookOneSinceHandsTheAddressOutAgain)
{
    const QString pool = createPool("02:00:00:00:10:00", "02:00:00:00:1F:FF");
    MacPool first(station(pool));
    MacPool second(station(pool));
    const PoolReply taken = first.take();
    ASSERT_TRUE(taken.ok()) << taken.message.toStdString();

    const PoolReply back = first.giveBack(taken.address);
    EXPECT_EQ(back.outcome, PoolOutcome::Done) << back.message.toStdString();
    EXPECT_EQ(back.address, taken.address);
    EXPECT_EQ(nextOf(pool), Mac("02:00:00:00:10:00"));
    EXPECT_EQ(second.take().address, taken.address);
}

TEST_F(MacPoolTest, GiveBackAfterAnotherTakeIsSkippedAndTheAddressStaysUnused)
{
    const QString pool = createPool("02:00:00:00:20:00", "02:00:00:00:2F:FF");
    MacPool first(station(pool));
    MacPool second(station(pool));
    const PoolReply mine = first.take();
    const PoolReply theirs = second.take();
    ASSERT_TRUE(mine.ok() && theirs.ok());

    const PoolReply back = first.giveBack(mine.address);
    EXPECT_EQ(back.outcome, PoolOutcome::Skipped);
    EXPECT_TRUE(back.message.contains(mine.address)) << back.message.toStdString();
    EXPECT_EQ(nextOf(pool), Mac("02:00:00:00:20:02"));
    EXPECT_EQ(MacPool(station(pool)).take().address, QStringLiteral("02:00:00:00:20:02"));
}

TEST_F(MacPoolTest, AnAddressIsGivenBackOnceOnly)
{
    // A second give-back after another station took the address again
    // would hand it out a third time.
    const QString pool = createPool("02:00:00:00:30:00", "02:00:00:00:3F:FF");
    MacPool first(station(pool));
    MacPool second(station(pool));
    const PoolReply taken = first.take();
    ASSERT_TRUE(first.giveBack(taken.address).ok());
    ASSERT_EQ(second.take().address, taken.address);

    const PoolReply again = first.giveBack(taken.address);
    EXPECT_EQ(again.outcome, PoolOutcome::Invalid);
    EXPECT_EQ(nextOf(pool), Mac("02:00:00:00:30:01"));
}

TEST_F(MacPoolTest, OnlyTheAddressTakenLastCanBeGivenBack)
{
    const QString pool = createPool("02:00:00:AA:40:00", "02:00:00:AA:4F:FF");
    MacPool macPool(station(pool));
    const PoolReply fresh = MacPool(station(pool)).giveBack(QStringLiteral("02:00:00:AA:40:00"));
    EXPECT_EQ(fresh.outcome, PoolOutcome::Invalid) << "nothing taken yet";

    ASSERT_TRUE(macPool.take().ok());
    ASSERT_TRUE(macPool.take().ok());
    for (const char *address : {"02:00:00:AA:40:00", "02:00:00:AA:40:02", "not a mac", ""}) {
        SCOPED_TRACE(address);
        const PoolReply reply = macPool.giveBack(QString::fromLatin1(address));
        EXPECT_EQ(reply.outcome, PoolOutcome::Invalid);
        EXPECT_FALSE(reply.message.isEmpty());
    }
    EXPECT_EQ(nextOf(pool), Mac("02:00:00:AA:40:02"));
    // Either case of the digits names the same address.
    EXPECT_TRUE(macPool.giveBack(QStringLiteral("02:00:00:aa:40:01")).ok());
    EXPECT_EQ(nextOf(pool), Mac("02:00:00:AA:40:01"));
}

TEST_F(MacPoolTest, TheLastAddressOfAUsedUpPoolCanBeGivenBack)
{
    const QString pool = createPool("02:00:00:00:50:00", "02:00:00:00:50:01");
    MacPool macPool(station(pool));
    ASSERT_TRUE(macPool.take().ok());
    const PoolReply last = macPool.take();
    ASSERT_EQ(last.address, QStringLiteral("02:00:00:00:50:01"));
    ASSERT_EQ(macPool.take().outcome, PoolOutcome::Exhausted);

    EXPECT_TRUE(macPool.giveBack(last.address).ok());
    EXPECT_EQ(macPool.take().address, last.address);
    EXPECT_EQ(macPool.take().outcome, PoolOutcome::Exhausted);
}

// A range that create() refuses but an older database may hold: the
// address no board may have is spent, named, and never handed out.
TEST_F(MacPoolTest, AnAddressNoBoardMayHaveIsNeverHandedOut)
{
    const QString pool = createPool("02:00:00:00:80:00", "02:00:00:00:80:00");
    PgConnection admin;
    ASSERT_TRUE(admin.open(m_database->conninfo(), MacPool::DefaultOptions()));
    ASSERT_TRUE(
        admin.exec("UPDATE velmora_mac_pool SET first = 0, next = 0, last = 1 WHERE name = $1", {pool.toUtf8()}).ok());
    MacPool macPool(station(pool));
    const PoolReply zero = macPool.take();
    EXPECT_EQ(zero.outcome, PoolOutcome::Invalid);
    EXPECT_TRUE(zero.address.isEmpty());
    EXPECT_TRUE(zero.message.contains(QStringLiteral("00:00:00:00:00:00 is no board's address")))
        << zero.message.toStdString();
    EXPECT_EQ(macPool.giveBack(QStringLiteral("00:00:00:00:00:00")).outcome, PoolOutcome::Invalid);
    EXPECT_EQ(macPool.take().address, QStringLiteral("00:00:00:00:00:01"));
}

TEST_F(MacPoolTest, ATakeKeptWaitingPastTheStatementTimeoutIsRefused)
{
    const QString pool = createPool("02:00:00:00:70:00", "02:00:00:00:7F:FF");
    PgConnection holder;
    ASSERT_TRUE(holder.open(m_database->conninfo(), MacPool::DefaultOptions()));
    ASSERT_TRUE(holder.exec("BEGIN").ok());
    ASSERT_TRUE(holder.exec("SELECT next FROM velmora_mac_pool WHERE name = $1 FOR UPDATE", {pool.toUtf8()}).ok());

    PgConnection::Options options = MacPool::DefaultOptions();
    options.statementTimeoutMs = 1000;
    MacPool macPool(station(pool), options);
    const PoolReply waited = macPool.take();
    EXPECT_EQ(waited.outcome, PoolOutcome::ServerError);
    for (const char *part : {"refused the take", "statement timeout", "No MAC address was handed out"})
        EXPECT_TRUE(waited.message.contains(QLatin1String(part))) << waited.message.toStdString();

    ASSERT_TRUE(holder.exec("ROLLBACK").ok());
    EXPECT_EQ(macPool.take().address, QStringLiteral("02:00:00:00:70:00"));
}

TEST_F(MacPoolTest, RecordRowsComeBackFieldByField)
{
    RecordEntry flashed;
    flashed.time = QDateTime(QDate(2024, 5, 17), QTime(8, 30, 15, 123), Qt::UTC);
    flashed.host = QStringLiteral("bench-3");
    flashed.port = QStringLiteral("COM2");
    flashed.device = QStringLiteral("/dev/ttyUSB1");
    flashed.boardType = QStringLiteral("Series A");
    flashed.action = QString::fromLatin1(Describe(ImageKind::Kernel).action);
    flashed.imageFile = QStringLiteral("uImage");
    flashed.imageSize = 4194304;
    flashed.imageSha256 = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    flashed.ok = true;

    RecordEntry addressed;
    addressed.time = QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    addressed.host = QStringLiteral("bench-3");
    addressed.port = QStringLiteral("COM10");
    addressed.device = QStringLiteral("/dev/serial/by-id/usb-FTDI_A1B2-if00-port0");
    addressed.boardType = QStringLiteral("시리즈 B");
    addressed.model = QStringLiteral("VX-200");
    addressed.action = QString::fromLatin1(action::kNewMac);
    addressed.macAddress = QStringLiteral("02:00:00:00:00:2A");
    addressed.ok = true;

    // Text that would break a statement built from strings.
    RecordEntry refused;
    refused.time = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
    refused.host = QStringLiteral("o'brien\"; DROP TABLE velmora_record; --");
    refused.port = QStringLiteral("COM1");
    refused.device = QStringLiteral("$1 \\x00 %s");
    refused.action = QString::fromLatin1(Describe(ImageKind::Rootfs).action);
    refused.imageFile = QStringLiteral("rootfs.yaffs2");
    refused.imageSize = 0;
    refused.reason = QStringLiteral("nand write: 0 bytes written: ERROR\nbad block at 0x00400000");

    const std::vector<RecordEntry> entries = {flashed, addressed, refused};
    const QString pool = UniqueName("pool");
    MacPool macPool(station(pool));
    for (const RecordEntry &entry : entries) {
        const PoolReply reply = macPool.record(entry);
        ASSERT_TRUE(reply.ok()) << reply.message.toStdString();
    }

    PgConnection connection;
    ASSERT_TRUE(connection.open(m_database->conninfo(), MacPool::DefaultOptions()));
    const PgResult rows = connection.exec(
        "SELECT id, pool, (extract(epoch FROM time) * 1000)::bigint, host, port, device, board_type, model, action,"
        " image_file, image_size, image_sha256, mac_address, ok, reason FROM velmora_record ORDER BY time");
    ASSERT_TRUE(rows.ok()) << rows.error().toStdString();
    ASSERT_EQ(rows.rowCount(), int(entries.size()));
    std::set<QString> ids;
    for (int row = 0; row < rows.rowCount(); ++row) {
        const RecordEntry &entry = entries[std::size_t(row)];
        SCOPED_TRACE(entry.action.toStdString());
        ids.insert(rows.text(row, 0));
        EXPECT_FALSE(QUuid::fromString(rows.text(row, 0)).isNull());
        EXPECT_EQ(rows.text(row, 1), pool);
        EXPECT_EQ(rows.integer(row, 2), entry.time.toMSecsSinceEpoch());
        EXPECT_EQ(rows.text(row, 3), entry.host);
        EXPECT_EQ(rows.text(row, 4), entry.port);
        EXPECT_EQ(rows.text(row, 5), entry.device);
        EXPECT_EQ(rows.text(row, 6), entry.boardType);
        EXPECT_EQ(rows.text(row, 7), entry.model);
        EXPECT_EQ(rows.text(row, 8), entry.action);
        EXPECT_EQ(rows.text(row, 9), entry.imageFile);
        EXPECT_EQ(rows.isNull(row, 10), entry.imageSize < 0);
        if (entry.imageSize >= 0) {
            EXPECT_EQ(rows.integer(row, 10), entry.imageSize);
        }
        EXPECT_EQ(rows.text(row, 11), entry.imageSha256);
        EXPECT_EQ(rows.text(row, 12), entry.macAddress);
        EXPECT_EQ(rows.boolean(row, 13), entry.ok);
        EXPECT_EQ(rows.text(row, 14), entry.reason);
    }
    EXPECT_EQ(ids.size(), entries.size());
}

TEST_F(MacPoolTest, StationsStartingTogetherOnAnEmptyDatabaseCreateTheTablesOnce)
{
    // CREATE TABLE IF NOT EXISTS alone fails now and then when sessions
    // run it at the same moment.
    constexpr int kStations = 8;
    std::atomic_int ready{0};
    std::vector<PoolReply> replies(kStations);
    std::vector<std::thread> stations;
    for (int s = 0; s < kStations; ++s) {
        stations.emplace_back([&, s] {
            MacPool macPool(station(QString()));
            ++ready;
            while (ready < kStations)
                std::this_thread::yield();
            RecordEntry entry;
            entry.action = QString::fromLatin1(action::kReset);
            replies[std::size_t(s)] = macPool.record(entry);
        });
    }
    for (std::thread &s : stations)
        s.join();
    for (const PoolReply &reply : replies)
        EXPECT_EQ(reply.outcome, PoolOutcome::Done) << reply.message.toStdString();

    PgConnection connection;
    ASSERT_TRUE(connection.open(m_database->conninfo(), MacPool::DefaultOptions()));
    const PgResult rows = connection.exec("SELECT count(*), count(pool) FROM velmora_record");
    ASSERT_TRUE(rows.ok()) << rows.error().toStdString();
    EXPECT_EQ(rows.integer(0, 0), kStations);
    EXPECT_EQ(rows.integer(0, 1), 0) << "no pool named: pool is NULL";
}

// The stations' role with exactly the rights pool.sql tells administrators
// to grant.
class StationRole
{
public:
    StationRole(const QString &server, std::vector<QString> databases)
        : m_server(server), m_name(UniqueName("station")), m_databases(std::move(databases))
    {
        RunAsSuperuser(m_server, QStringLiteral("CREATE ROLE %1 LOGIN").arg(m_name));
    }
    ~StationRole()
    {
        for (const QString &database : m_databases)
            RunAsSuperuser(database, QStringLiteral("DROP OWNED BY %1").arg(m_name));
        RunAsSuperuser(m_server, QStringLiteral("DROP ROLE %1").arg(m_name));
    }
    QString name() const { return m_name; }

private:
    QString m_server;
    QString m_name;
    std::vector<QString> m_databases;
};

TEST_F(MacPoolTest, AStationWithTheDocumentedGrantsDrawsGivesBackAndRecords)
{
    const QString pool = createPool("02:00:00:00:60:00", "02:00:00:00:6F:FF");
    ScratchDatabase empty(*TestServer());
    StationRole role(*TestServer(), {m_database->conninfo(), empty.conninfo()});
    RunAsSuperuser(m_database->conninfo(),
                   QStringLiteral("GRANT SELECT, UPDATE ON velmora_mac_pool TO %1;"
                                  "GRANT INSERT, SELECT (id) ON velmora_record TO %1;")
                       .arg(role.name()));

    MacPool macPool({WithValues(m_database->conninfo(), QStringLiteral("user=%1").arg(role.name())), pool});
    const PoolReply taken = macPool.take();
    ASSERT_TRUE(taken.ok()) << taken.message.toStdString();
    EXPECT_EQ(taken.address, QStringLiteral("02:00:00:00:60:00"));
    EXPECT_TRUE(macPool.giveBack(taken.address).ok());
    RecordEntry entry;
    entry.action = QString::fromLatin1(action::kNewMac);
    entry.macAddress = taken.address;
    const PoolReply recorded = macPool.record(entry);
    EXPECT_TRUE(recorded.ok()) << recorded.message.toStdString();

    // Where the tables are missing, such a station can't make them, and
    // says what to do.
    MacPool unready({WithValues(empty.conninfo(), QStringLiteral("user=%1").arg(role.name())), pool});
    const PoolReply refused = unready.take();
    EXPECT_EQ(refused.outcome, PoolOutcome::ServerError);
    for (const char *part : {"tables are missing", "permission denied", "--pool-init", "No MAC address"})
        EXPECT_TRUE(refused.message.contains(QLatin1String(part))) << refused.message.toStdString();
}

TEST_F(MacPoolTest, CreateRefusesTakenNamesOverlapsAndBadRanges)
{
    const QString existing = createPool("02:00:00:01:00:00", "02:00:00:01:FF:FF");
    struct Case
    {
        const char *label;
        QString name;
        const char *first;
        const char *last;
        PoolOutcome outcome;
        const char *says;
    };
    const Case cases[] = {
        {"taken name", existing, "02:00:00:02:00:00", "02:00:00:02:FF:FF", PoolOutcome::NameTaken, "exists already"},
        {"overlap below", QString(), "02:00:00:00:FF:00", "02:00:00:01:00:00", PoolOutcome::Overlap,
         "02:00:00:01:00:00 to 02:00:00:01:FF:FF"},
        {"overlap above", QString(), "02:00:00:01:FF:FF", "02:00:00:02:00:10", PoolOutcome::Overlap, "overlaps"},
        {"inside", QString(), "02:00:00:01:10:00", "02:00:00:01:10:00", PoolOutcome::Overlap, "overlaps"},
        {"around", QString(), "02:00:00:00:00:00", "02:00:00:FF:FF:FF", PoolOutcome::Overlap, "overlaps"},
        {"backwards", QString(), "02:00:00:05:00:01", "02:00:00:05:00:00", PoolOutcome::Invalid, "empty"},
        {"group address", QString(), "03:00:00:00:00:00", "03:00:00:00:FF:FF", PoolOutcome::Invalid, "multicast"},
        {"into group addresses", QString(), "02:FF:FF:FF:FF:00", "03:00:00:00:00:10", PoolOutcome::Invalid,
         "multicast"},
        {"all zero", QString(), "00:00:00:00:00:00", "00:00:00:00:00:FF", PoolOutcome::Invalid,
         "00:00:00:00:00:00 is no board's address"},
        {"first not a MAC", QString(), "02-00-00-05-00-00", "02:00:00:05:00:10", PoolOutcome::Invalid,
         "02-00-00-05-00-00"},
        {"last not a MAC", QString(), "02:00:00:05:00:00", "02:00:00:05:00", PoolOutcome::Invalid, "not a MAC"},
        {"blank around the name", QStringLiteral(" line "), "02:00:00:05:00:00", "02:00:00:05:00:10",
         PoolOutcome::Invalid, "blanks"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString name = c.name.isNull() ? UniqueName("pool") : c.name;
        const PoolReply reply =
            MacPool(station(name)).create(QString::fromLatin1(c.first), QString::fromLatin1(c.last));
        EXPECT_EQ(reply.outcome, c.outcome);
        EXPECT_TRUE(reply.message.contains(QLatin1String(c.says))) << reply.message.toStdString();
        if (name != existing) {
            EXPECT_FALSE(ReadPoolRow(m_database->conninfo(), name).has_value());
        }
    }
    // The existing pool is as it was.
    const std::optional<PoolRow> row = ReadPoolRow(m_database->conninfo(), existing);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->first, Mac("02:00:00:01:00:00"));
    EXPECT_EQ(row->next, row->first);
    EXPECT_EQ(row->last, Mac("02:00:00:01:FF:FF"));
    // Ranges that merely touch are fine.
    const PoolReply touching = MacPool(station(UniqueName("pool")))
                                   .create(QStringLiteral("02:00:00:02:00:00"), QStringLiteral("02:00:00:02:00:00"));
    EXPECT_TRUE(touching.ok()) << touching.message.toStdString();
}

// ------------------------------------------------- refused before connecting

TEST(MacPoolSettings, ConnectionStringsWithAPasswordAreRefusedUnused)
{
    for (const char *conninfo :
         {"host=/nonexistent dbname=velmora password=s3cret",
          "host=/nonexistent dbname=velmora password='s3cret words'", "postgresql://station:s3cret@db.invalid/velmora",
          "postgres://db.invalid/velmora?user=station&password=s3cret"}) {
        SCOPED_TRACE(conninfo);
        MacPool macPool({QString::fromLatin1(conninfo), QStringLiteral("line-1")});
        RecordEntry entry;
        for (const PoolReply &reply : {macPool.take(), macPool.record(entry)}) {
            EXPECT_EQ(reply.outcome, PoolOutcome::BadSettings);
            EXPECT_TRUE(reply.message.contains(QLatin1String("password"))) << reply.message.toStdString();
            EXPECT_TRUE(reply.message.contains(QLatin1String("~/.pgpass"))) << reply.message.toStdString();
            EXPECT_FALSE(reply.message.contains(QLatin1String("s3cret"))) << reply.message.toStdString();
        }
        EXPECT_TRUE(macPool.server().isEmpty()) << "no connection may have been tried";
    }
}

TEST(MacPoolSettings, MissingOrUnreadableSettingsAreNamed)
{
    struct Case
    {
        const char *database;
        const char *name;
        const char *says;
    };
    const Case cases[] = {
        {"", "line-1", "Database="},
        {"host=/nonexistent dbname=velmora", "", "Name="},
        {"host=/nonexistent dbname", "line-1", "can't be read"},
        {"host=/nonexistent colour=blue", "line-1", "colour"},
        {"postgresql://[::1/velmora", "line-1", "can't be read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.database);
        const PoolReply reply = MacPool({QString::fromLatin1(c.database), QString::fromLatin1(c.name)}).take();
        EXPECT_EQ(reply.outcome, PoolOutcome::BadSettings);
        EXPECT_TRUE(reply.message.contains(QLatin1String(c.says))) << reply.message.toStdString();
    }
}

TEST(MacPoolSettings, ThePoolSectionOfTheSettingsFile)
{
    QTemporaryDir folder;
    const QString saved = g_szIniPath;
    g_szIniPath = folder.filePath(QStringLiteral("Velmora.ini"));
    QFile file(g_szIniPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Config]\r\nMAC=00:11:22:33:44:55\r\n"
               "[Pool]\r\nDatabase = host=db.example dbname=velmora user=station\r\nName=line-1\r\n");
    file.close();
    const PoolSettings settings = ReadPoolSettings();
    g_szIniPath = saved;
    EXPECT_EQ(settings.database, QStringLiteral("host=db.example dbname=velmora user=station"));
    EXPECT_EQ(settings.name, QStringLiteral("line-1"));
}

// ----------------------------------------------------- a server that is gone

namespace {

// A loopback port nothing listens on: bound, then let go.
int ClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace

TEST(MacPoolUnreachable, EveryRequestRefusesNamingTheServerAndLibpqsReason)
{
    QTemporaryDir noServer;
    const int port = ClosedPort();
    struct Case
    {
        QString conninfo;
        QString host;
        QString reason;
    };
    const Case cases[] = {
        {QStringLiteral("host=%1 dbname=nowhere user=station").arg(noServer.path()), noServer.path(),
         QStringLiteral("No such file or directory")},
        {QStringLiteral("postgresql://station@127.0.0.1:%1/nowhere").arg(port), QStringLiteral("127.0.0.1"),
         QStringLiteral("Connection refused")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.conninfo.toStdString());
        MacPool macPool({c.conninfo, QStringLiteral("line-1")});
        const std::vector<std::pair<PoolReply, const char *>> replies = {
            {macPool.take(), "No MAC address was handed out"},
            {macPool.record(RecordEntry()), "not stored"},
            {macPool.create(QStringLiteral("02:00:00:00:00:00"), QStringLiteral("02:00:00:00:00:FF")), "not created"},
        };
        for (const auto &[reply, consequence] : replies) {
            EXPECT_EQ(reply.outcome, PoolOutcome::Unreachable);
            for (const QString &part :
                 {QStringLiteral("host \"%1\"").arg(c.host), QStringLiteral("database \"nowhere\""), c.reason,
                  QString::fromLatin1(consequence)})
                EXPECT_TRUE(reply.message.contains(part))
                    << reply.message.toStdString() << " lacks " << part.toStdString();
        }
    }
}
