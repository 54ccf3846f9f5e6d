// velmora-cli and the line's MAC address pool on the real PostgreSQL of
// the tests: creating and reading a pool, New MAC from it, and a server
// that can't be reached.

#include "CliRun.h"
#include "PgTestServer.h"
#include "SimBoard.h"

#include <gtest/gtest.h>

using testsupport::CliRun;
using testsupport::SimBoard;

TEST(CliPoolTest, APoolIsCreatedAndTheBoardGetsItsFirstAddress)
{
    SKIP_WITHOUT_TEST_SERVER();
    ScratchDatabase database(*TestServer());
    const QString name = UniqueName("cli");
    CliRun cli;
    SimBoard sim;
    SimBoard::Options options;
    options.bootDelay = 0;
    ASSERT_TRUE(sim.start(options)) << sim.errorString().toStdString();
    cli.mapPort(1, sim.devicePath());
    cli.writeIni(QStringLiteral("[Config]\r\nMAC=02:00:00:00:00:41\r\n[Pool]\r\nDatabase=%1\r\nName=%2\r\n")
                     .arg(database.conninfo(), name)
                     .toUtf8());

    const CliRun::Result init = cli.run({QStringLiteral("pool"), QStringLiteral("init"), name,
                                         QStringLiteral("02:11:22:00:00:00"), QStringLiteral("02:11:22:00:00:0f")});
    ASSERT_EQ(init.exitCode, 0) << init.all().toStdString();
    EXPECT_TRUE(init.out.contains("16 addresses")) << init.out.toStdString();
    // The same name again is refused.
    EXPECT_EQ(cli.run({QStringLiteral("pool"), QStringLiteral("init"), name, QStringLiteral("02:11:23:00:00:00"),
                       QStringLiteral("02:11:23:00:00:0f")})
                  .exitCode,
              1);

    const CliRun::Result mac =
        cli.run({QStringLiteral("mac"), QStringLiteral("--json"), QStringLiteral("--port"), QStringLiteral("COM1")});
    ASSERT_EQ(mac.exitCode, 0) << mac.all().toStdString();
    const QList<QJsonObject> steps = CliRun::jsonLines(mac.out);
    ASSERT_EQ(steps.size(), 1);
    EXPECT_EQ(steps[0].value(QStringLiteral("mac")).toString(), QStringLiteral("02:11:22:00:00:00"));
    EXPECT_EQ(steps[0].value(QStringLiteral("result")).toString(), QStringLiteral("ok"));
    // The settings file's counter was not touched.
    EXPECT_TRUE(cli.readIni().contains("MAC=02:00:00:00:00:41")) << cli.readIni().toStdString();
    EXPECT_TRUE(cli.recordText().contains(QStringLiteral(",new-mac,,,,02:11:22:00:00:00,ok,")));

    const CliRun::Result status =
        cli.run({QStringLiteral("pool"), QStringLiteral("status"), name, QStringLiteral("--json")});
    ASSERT_EQ(status.exitCode, 0) << status.all().toStdString();
    const QList<QJsonObject> state = CliRun::jsonLines(status.out);
    ASSERT_EQ(state.size(), 1);
    EXPECT_EQ(state[0].value(QStringLiteral("next")).toString(), QStringLiteral("02:11:22:00:00:01"));
    EXPECT_EQ(state[0].value(QStringLiteral("remaining")).toDouble(), 15);
    const std::optional<PoolRow> row = ReadPoolRow(database.conninfo(), name);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->next, row->first + 1);

    // --pool names another pool of the same database: there is none.
    const CliRun::Result other = cli.run({QStringLiteral("mac"), QStringLiteral("--port"), QStringLiteral("COM1"),
                                          QStringLiteral("--pool"), name + QStringLiteral("-other")});
    EXPECT_EQ(other.exitCode, 1) << other.all().toStdString();
    EXPECT_TRUE(other.err.contains("no MAC address pool named")) << other.err.toStdString();
}

TEST(CliPoolTest, AServerThatCannotBeReachedExitsThree)
{
    CliRun cli;
    cli.writeIni(QByteArray());
    const CliRun::Result result = cli.run({QStringLiteral("pool"), QStringLiteral("status"), QStringLiteral("line-1"),
                                           QStringLiteral("--database"),
                                           QStringLiteral("host=127.0.0.1 port=1 dbname=velmora connect_timeout=2")});
    EXPECT_EQ(result.exitCode, 3) << result.all().toStdString();
    EXPECT_FALSE(result.err.isEmpty());
}
