// velmora-cli and the line's MAC address pool on the real PostgreSQL of
// the tests: creating and reading a pool, New MAC from it, and a server
// that can't be reached.

#include "CliRun.h"
#include "PgTestServer.h"
#include "SimBoard.h"
#include "platform/PgConnection.h"
#include "provisioning/MacPool.h"

#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

#include <gtest/gtest.h>

using testsupport::CliRun;
using testsupport::SimBoard;

// Drives the command line program through CliRun and judges it from several sides: the exit code,
// the JSON lines on its output, and what it leaves in the settings, record and outbox files and in
// the database. The exit codes tell the outcomes apart: 0 for a step that ended well, 1 for a
// refusal, 3 for a server that did not answer. A CliRun keeps its files between runs, so the order
// of runs inside a test matters. storedRows and outboxText look at the two places where a record
// row can end up, the database and the waiting file.
TEST(CliPoolTest, APoolIsCreatedAndTheBoardGetsItsFirstAddress)
{
    // The skip has to come first, since the next line dereferences TestServer().
    SKIP_WITHOUT_TEST_SERVER();
    ScratchDatabase database(*TestServer());
    const QString name = UniqueName("cli");
    CliRun cli;
    SimBoard sim;
    SimBoard::Options options;
    options.bootDelay = 0;
    ASSERT_TRUE(sim.start(options)) << sim.errorString().toStdString();
    cli.mapPort(1, sim.devicePath());
    // The counter in [Config] lies outside the pool's range on purpose: an address ending in 41 or
    // 42 would show that New MAC took it from the settings file and not from the pool.
    cli.writeIni(QStringLiteral("[Config]\r\nMAC=02:00:00:00:00:41\r\n[Pool]\r\nDatabase=%1\r\nName=%2\r\n")
                     .arg(database.conninfo(), name)
                     .toUtf8());

    const CliRun::Result init = cli.run({QStringLiteral("pool"), QStringLiteral("init"), name,
                                         QStringLiteral("02:11:22:00:00:00"), QStringLiteral("02:11:22:00:00:0f")});
    ASSERT_EQ(init.exitCode, 0) << init.all().toStdString();
    // Both ends belong to the pool: 00 to 0f is 0x0f - 0x00 + 1 = 16 addresses.
    EXPECT_TRUE(init.out.contains("16 addresses")) << init.out.toStdString();
    // The same name again is refused.
    EXPECT_EQ(cli.run({QStringLiteral("pool"), QStringLiteral("init"), name, QStringLiteral("02:11:23:00:00:00"),
                       QStringLiteral("02:11:23:00:00:0f")})
                  .exitCode,
              1);

    // Neither the pool nor the database is named here, so both come from the [Pool] section
    // written above.
    const CliRun::Result mac =
        cli.run({QStringLiteral("mac"), QStringLiteral("--json"), QStringLiteral("--port"), QStringLiteral("COM1")});
    ASSERT_EQ(mac.exitCode, 0) << mac.all().toStdString();
    const QList<QJsonObject> steps = CliRun::jsonLines(mac.out);
    ASSERT_EQ(steps.size(), 1);
    EXPECT_EQ(steps[0].value(QStringLiteral("mac")).toString(), QStringLiteral("02:11:22:00:00:00"));
    EXPECT_EQ(steps[0].value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
    // The settings file's counter was not touched.
    EXPECT_TRUE(cli.readIni().contains("MAC=02:00:00:00:00:41")) << cli.readIni().toStdString();
    // The commas pin whole fields: the action, three empty ones, the address, then the result. An
    // address that slid into another column would not match.
    EXPECT_TRUE(cli.recordText().contains(QStringLiteral(",new-mac,,,,02:11:22:00:00:00,ok,")));

    const CliRun::Result status =
        cli.run({QStringLiteral("pool"), QStringLiteral("status"), name, QStringLiteral("--json")});
    ASSERT_EQ(status.exitCode, 0) << status.all().toStdString();
    const QList<QJsonObject> state = CliRun::jsonLines(status.out);
    ASSERT_EQ(state.size(), 1);
    // One of the 16 addresses is handed out, so the next is first + 1, ending in 01, and 15
    // remain.
    EXPECT_EQ(state[0].value(QStringLiteral("next")).toString(), QStringLiteral("02:11:22:00:00:01"));
    EXPECT_EQ(state[0].value(QStringLiteral("remaining")).toDouble(), 15);
    // Reads the row straight from the database, so the check does not rest on what the program
    // says about itself.
    const std::optional<PoolRow> row = ReadPoolRow(database.conninfo(), name);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->next, row->first + 1);

    // --pool names another pool of the same database: there is none.
    const CliRun::Result other = cli.run({QStringLiteral("mac"), QStringLiteral("--port"), QStringLiteral("COM1"),
                                          QStringLiteral("--pool"), name + QStringLiteral("-other")});
    // The exit code is 1 and not 3, because the server did answer; it just has no pool of that
    // name.
    EXPECT_EQ(other.exitCode, 1) << other.all().toStdString();
    EXPECT_TRUE(other.err.contains("no MAC address pool named")) << other.err.toStdString();
}

TEST(CliPoolTest, AServerThatCannotBeReachedExitsThree)
{
    CliRun cli;
    // With empty settings the only database known is the one given by --database.
    cli.writeIni(QByteArray());
    // The timeout bounds the wait to a few seconds even where the connection attempt gets no
    // answer at all.
    const CliRun::Result result = cli.run({QStringLiteral("pool"), QStringLiteral("status"), QStringLiteral("line-1"),
                                           QStringLiteral("--database"),
                                           QStringLiteral("host=127.0.0.1 port=1 dbname=velmora connect_timeout=2")});
    EXPECT_EQ(result.exitCode, 3) << result.all().toStdString();
    EXPECT_FALSE(result.err.isEmpty());
}

namespace {

// A loopback port where nothing listens: a database server that is down.
quint16 closedTcpPort()
{
    // Asking for port 0 lets the system pick a free one. The probe stops listening when it is
    // destroyed on return, which leaves a port number that was just free. A return of 0 means that
    // no port was found, and callers assert against it before they build a connection string.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Rows of velmora_record: all, and distinct ids.
std::pair<qint64, qint64> storedRows(const QString &conninfo)
{
    platform::PgConnection connection;
    if (const base::Result<void> opened = connection.open(conninfo, provisioning::MacPool::DefaultOptions()); !opened) {
        ADD_FAILURE() << opened.reason();
        // ADD_FAILURE does not leave the function, so the return is needed. No count can be -1, so
        // the caller's comparison fails as well.
        return {-1, -1};
    }
    // The two counts differ when one id is stored more than once: two rows sent twice and stored
    // blindly would give 4 and 2, not 2 and 2.
    const platform::PgResult result = connection.exec("SELECT count(*), count(DISTINCT id) FROM velmora_record");
    if (!result.ok()) {
        ADD_FAILURE() << result.error().toStdString();
        return {-1, -1};
    }
    return {result.integer(0, 0), result.integer(0, 1)};
}

QString outboxText(const CliRun &cli)
{
    // The outbox lies in the record file's folder. A file that is missing or can't be opened reads
    // as empty text, so callers don't tell a removed outbox from an emptied one.
    QFile file(QFileInfo(cli.recordPath()).path() + QStringLiteral("/provisioning-outbox.jsonl"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// One board on COM1 and one CliRun, kept for the whole test, so a row queued by one run is still
// there for the next. GoogleTest builds a new fixture object for each test.
class CliPoolOutboxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SimBoard::Options options;
        options.bootDelay = 0;
        ASSERT_TRUE(m_sim.start(options)) << m_sim.errorString().toStdString();
        m_cli.mapPort(1, m_sim.devicePath());
    }

    // Replaces the settings, so a test can move the same CliRun from a dead server to a live one
    // between two runs. It does not create the pool line-7; a test that needs addresses has to run
    // pool init first.
    void useDatabase(const QString &conninfo)
    {
        m_cli.writeIni(QStringLiteral("[Pool]\r\nDatabase=%1\r\nName=line-7\r\n").arg(conninfo).toUtf8());
    }

    // A step that needs no address from the pool, so it can end well and leave a record row while
    // the database is down.
    CliRun::Result reset() const
    {
        return m_cli.run(
            {QStringLiteral("reset"), QStringLiteral("--json"), QStringLiteral("--port"), QStringLiteral("COM1")});
    }

    // Declared before m_cli and so destroyed after it: the device that COM1 maps to outlives the
    // CliRun.
    SimBoard m_sim;
    CliRun m_cli;
};

TEST_F(CliPoolOutboxTest, RowsTheDatabaseDidNotTakeWaitAndAreStoredOnceWhenItAnswers)
{
    SKIP_WITHOUT_TEST_SERVER();
    ScratchDatabase database(*TestServer());
    const quint16 port = closedTcpPort();
    ASSERT_NE(port, 0);
    useDatabase(QStringLiteral("host=127.0.0.1 port=%1 dbname=velmora connect_timeout=2").arg(port));

    // The database is down: each row is kept in the file and in the
    // outbox, and said so; the board's step itself ended well.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const CliRun::Result result = reset();
        EXPECT_EQ(result.exitCode, 0) << result.all().toStdString();
        const QList<QJsonObject> steps = CliRun::jsonLines(result.out);
        ASSERT_EQ(steps.size(), 1) << result.out.toStdString();
        EXPECT_EQ(steps[0].value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
        EXPECT_EQ(steps[0].value(QStringLiteral("recorded")), QJsonValue(true));
        // The value is the text "queued" for a row that waits and the boolean true for one that
        // was stored. Comparing QJsonValue objects checks the type too.
        EXPECT_EQ(steps[0].value(QStringLiteral("pooled")), QJsonValue(QStringLiteral("queued")));
        EXPECT_TRUE(result.err.contains("provisioning-outbox.jsonl")) << result.err.toStdString();
    }
    // The outbox holds one row a line, so counting line ends counts rows.
    EXPECT_EQ(outboxText(m_cli).count(QLatin1Char('\n')), 2) << outboxText(m_cli).toStdString();

    // pool status tells what waits, whatever the server says.
    const CliRun::Result status = m_cli.run(
        {QStringLiteral("pool"), QStringLiteral("status"), QStringLiteral("line-7"), QStringLiteral("--json")});
    // The exit code speaks for the server and the object for the outbox, so the object has to be
    // printed even when the run fails.
    EXPECT_EQ(status.exitCode, 3) << status.all().toStdString();
    const QList<QJsonObject> statusObjects = CliRun::jsonLines(status.out);
    ASSERT_EQ(statusObjects.size(), 1) << status.out.toStdString();
    EXPECT_EQ(statusObjects[0].value(QStringLiteral("outbox")).toDouble(), 2);

    // A flush while the server is still down keeps both rows.
    const CliRun::Result downFlush = m_cli.run({QStringLiteral("pool"), QStringLiteral("flush")});
    EXPECT_EQ(downFlush.exitCode, 3) << downFlush.all().toStdString();
    EXPECT_EQ(outboxText(m_cli).count(QLatin1Char('\n')), 2);

    // The database answers: the flush sends both, once.
    const QString outboxBefore = outboxText(m_cli);
    // The settings still name the closed port; --database overrides them for the flushes.
    const QStringList flush{QStringLiteral("pool"), QStringLiteral("flush"), QStringLiteral("--json"),
                            QStringLiteral("--database"), database.conninfo()};
    const CliRun::Result sent = m_cli.run(flush);
    ASSERT_EQ(sent.exitCode, 0) << sent.all().toStdString();
    const QList<QJsonObject> flushed = CliRun::jsonLines(sent.out);
    ASSERT_EQ(flushed.size(), 1) << sent.out.toStdString();
    EXPECT_EQ(flushed[0].value(QStringLiteral("sent")).toInt(), 2);
    EXPECT_EQ(flushed[0].value(QStringLiteral("left")).toInt(), 0);
    EXPECT_TRUE(outboxText(m_cli).isEmpty());
    EXPECT_EQ(storedRows(database.conninfo()), std::make_pair(qint64(2), qint64(2)));

    // Nothing waits: a second flush sends nothing. A flush that was cut
    // before it could drop its rows sends them again: still stored once.
    const CliRun::Result again = m_cli.run(flush);
    EXPECT_EQ(again.exitCode, 0) << again.all().toStdString();
    // Restores the file as it was before the successful flush. The database holds these ids
    // already, so the resend must end well and leave the counts at 2 and 2.
    m_cli.writeFile(QFileInfo(m_cli.recordPath()).path() + QStringLiteral("/provisioning-outbox.jsonl"),
                    outboxBefore.toUtf8());
    const CliRun::Result resent = m_cli.run(flush);
    EXPECT_EQ(resent.exitCode, 0) << resent.all().toStdString();
    EXPECT_EQ(storedRows(database.conninfo()), std::make_pair(qint64(2), qint64(2)));

    // The record file has every row.
    EXPECT_EQ(m_cli.recordText().count(QStringLiteral(",reset,")), 2) << m_cli.recordText().toStdString();
}

TEST_F(CliPoolOutboxTest, TheNextStepSendsTheWaitingRowsFirst)
{
    SKIP_WITHOUT_TEST_SERVER();
    ScratchDatabase database(*TestServer());
    const quint16 port = closedTcpPort();
    ASSERT_NE(port, 0);
    useDatabase(QStringLiteral("host=127.0.0.1 port=%1 dbname=velmora connect_timeout=2").arg(port));
    ASSERT_EQ(reset().exitCode, 0);
    ASSERT_EQ(outboxText(m_cli).count(QLatin1Char('\n')), 1);

    // Only the settings change here; the row queued by the first reset still waits beside the
    // record file.
    useDatabase(database.conninfo());
    const CliRun::Result result = reset();
    ASSERT_EQ(result.exitCode, 0) << result.all().toStdString();
    const QList<QJsonObject> steps = CliRun::jsonLines(result.out);
    ASSERT_EQ(steps.size(), 1);
    EXPECT_EQ(steps[0].value(QStringLiteral("pooled")), QJsonValue(true));
    EXPECT_TRUE(outboxText(m_cli).isEmpty()) << outboxText(m_cli).toStdString();
    // One row that waited and one from this reset make two, each with its own id.
    EXPECT_EQ(storedRows(database.conninfo()), std::make_pair(qint64(2), qint64(2)));
}

// A board that has its address already refuses the pool's next one (a
// write-once ethaddr): it goes back to the pool, which hands it out next.
// On the outbox tests' board, with a database that answers.
using CliPoolMacTest = CliPoolOutboxTest;

TEST_F(CliPoolMacTest, AnAddressTheBoardRefusesGoesBackToThePool)
{
    SKIP_WITHOUT_TEST_SERVER();
    ScratchDatabase database(*TestServer());
    useDatabase(database.conninfo());
    ASSERT_EQ(m_cli
                  .run({QStringLiteral("pool"), QStringLiteral("init"), QStringLiteral("line-7"),
                        QStringLiteral("02:11:22:00:00:00"), QStringLiteral("02:11:22:00:00:0f")})
                  .exitCode,
              0);
    const QStringList mac{QStringLiteral("mac"), QStringLiteral("--port"), QStringLiteral("COM1")};
    const CliRun::Result first = m_cli.run(mac);
    // The first run takes the address ending in 00 and the board keeps it, which is what makes the
    // second run fail.
    ASSERT_EQ(first.exitCode, 0) << first.all().toStdString();

    const CliRun::Result refused = m_cli.run(mac);
    EXPECT_EQ(refused.exitCode, 1) << refused.all().toStdString();
    EXPECT_TRUE(refused.out.contains("New MAC: 02:11:22:00:00:01 was not given")) << refused.out.toStdString();
    EXPECT_TRUE(refused.out.contains("(given back to the pool)")) << refused.out.toStdString();
    const std::optional<PoolRow> row = ReadPoolRow(database.conninfo(), QStringLiteral("line-7"));
    ASSERT_TRUE(row);
    // The refused run took 01 and moved the pool on; giving it back returns next to first + 1.
    // Without that it would stand at first + 2 and 01 would be lost.
    EXPECT_EQ(row->next, row->first + 1) << "the refused address is the next again";
}

TEST(CliPoolJsonTest, PoolInitWithJsonPrintsOneObject)
{
    SKIP_WITHOUT_TEST_SERVER();
    ScratchDatabase database(*TestServer());
    CliRun cli;
    cli.writeIni(QByteArray());
    const QString name = UniqueName("json");
    // The same arguments serve twice: the first run creates the pool, the second is refused
    // because the name exists.
    const QStringList init{QStringLiteral("pool"),
                           QStringLiteral("init"),
                           name,
                           QStringLiteral("02:11:22:00:00:00"),
                           QStringLiteral("02:11:22:00:00:0f"),
                           QStringLiteral("--json"),
                           QStringLiteral("--database"),
                           database.conninfo()};
    const CliRun::Result created = cli.run(init);
    ASSERT_EQ(created.exitCode, 0) << created.all().toStdString();
    const QList<QJsonObject> objects = CliRun::jsonLines(created.out);
    ASSERT_EQ(objects.size(), 1) << created.out.toStdString();
    EXPECT_EQ(objects[0].value(QStringLiteral("pool")).toString(), name);
    EXPECT_EQ(objects[0].value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
    EXPECT_TRUE(objects[0].value(QStringLiteral("summary")).toString().contains(QStringLiteral("16 addresses")));

    // A refusal is one object too.
    const CliRun::Result refused = cli.run(init);
    EXPECT_EQ(refused.exitCode, 1);
    // The refusal is read from standard output, like the success, so a caller that parses JSON
    // finds the reason there too.
    const QList<QJsonObject> refusal = CliRun::jsonLines(refused.out);
    ASSERT_EQ(refusal.size(), 1) << refused.out.toStdString();
    EXPECT_EQ(refusal[0].value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    EXPECT_TRUE(refusal[0].value(QStringLiteral("reason")).toString().contains(QStringLiteral("exists already")));
}

TEST(CliPoolJsonTest, AMacRefusedByThePoolPrintsOneObject)
{
    // A closed port takes the place of the database, so this test runs without PostgreSQL and
    // needs no skip.
    const quint16 port = closedTcpPort();
    ASSERT_NE(port, 0);
    CliRun cli;
    SimBoard sim;
    SimBoard::Options options;
    options.bootDelay = 0;
    ASSERT_TRUE(sim.start(options)) << sim.errorString().toStdString();
    // The board is present and mapped, so the only thing that can stop the step is the pool.
    cli.mapPort(1, sim.devicePath());
    cli.writeIni(QStringLiteral("[Pool]\r\nDatabase=host=127.0.0.1 port=%1 dbname=velmora connect_timeout=2\r\n"
                                "Name=line-1\r\n")
                     .arg(port)
                     .toUtf8());
    const CliRun::Result result =
        cli.run({QStringLiteral("mac"), QStringLiteral("--json"), QStringLiteral("--port"), QStringLiteral("COM1")});
    EXPECT_EQ(result.exitCode, 3) << result.all().toStdString();
    const QList<QJsonObject> objects = CliRun::jsonLines(result.out);
    ASSERT_EQ(objects.size(), 1) << result.out.toStdString();
    EXPECT_EQ(objects[0].value(QStringLiteral("action")).toString(), QStringLiteral("new-mac"));
    // The step is "refused" here, while a pool init that is turned down says "failed"; a reader of
    // the JSON has to know both words.
    EXPECT_EQ(objects[0].value(QStringLiteral("result")).toString(), QStringLiteral("refused"));
    EXPECT_TRUE(objects[0].value(QStringLiteral("reason")).toString().contains(QStringLiteral("No MAC address")));
}
