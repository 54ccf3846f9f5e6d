// "velmora --pool-init": the real program, run without any display.

#include "PgTestServer.h"

#include "provisioning/MacPool.h"
#include "provisioning/PoolCommand.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

using namespace provisioning;

// Runs the real program as a child process to create address pools, then checks its exit code,
// both output streams and what the scratch database holds afterwards. Each fixture test has a
// database and a settings folder of its own. A test may call writeSettings() first, then
// velmora(), then reads the pool back directly through ReadPoolRow() or MacPool, so the program's
// own words are not the only evidence. The last test needs no server and no process: it calls
// RunPoolCommand() with string streams.
class PoolCommandTest : public ::testing::Test
{
protected:
    struct Run
    {
        // Stays -1 when the program times out or crashes. A normal exit on Unix gives 0 to 255, so
        // the two can't be confused.
        int exitCode = -1;
        QString out;
        QString err;
    };

    void SetUp() override
    {
        // The skip has to come before the next line, which dereferences TestServer().
        SKIP_WITHOUT_TEST_SERVER();
        m_database = std::make_unique<ScratchDatabase>(*TestServer());
    }

    void writeSettings(const QString &database)
    {
        QFile file(m_config.filePath(QStringLiteral("Velmora.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[Config]\r\nMAC=00:11:22:33:44:55\r\n[Pool]\r\nDatabase=%1\r\nName=line-1\r\n")
                       .arg(database)
                       .toUtf8());
    }

    Run velmora(const QStringList &arguments) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // No display of any kind: a window would fail to start.
        for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(variable));
        // The settings file is looked up in the test's own folder. Otherwise the settings of
        // whoever runs the tests could supply a database, and the refusal for a missing one would
        // depend on the machine.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VELMORA_BINARY), arguments);
        Run run;
        // A timeout or crash returns the untouched Run, with code -1 and empty texts. After a
        // timeout the child is still running; the QProcess destructor kills it.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return run;
        run.exitCode = process.exitCode();
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    QTemporaryDir m_config;
    // Made in SetUp() and not with the fixture, because it needs a server to connect to.
    std::unique_ptr<ScratchDatabase> m_database;
};

TEST_F(PoolCommandTest, CreatesThePoolInTheDatabaseOfTheSettingsFile)
{
    writeSettings(m_database->conninfo());
    const Run run = velmora({QStringLiteral("--pool-init"), QStringLiteral("line-1"),
                             QStringLiteral("02:00:00:00:00:00"), QStringLiteral("02:00:00:00:00:ff")});
    EXPECT_EQ(run.exitCode, kPoolCommandDone) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    // The last address went in as "ff" and must come out as "FF". Both ends belong to the pool, so
    // 00 to FF counts 256 addresses, not 255.
    for (const QString &part :
         {QStringLiteral("\"line-1\""), QStringLiteral("02:00:00:00:00:00 to 02:00:00:00:00:FF"),
          QStringLiteral("256 addresses"), QStringLiteral("database \"%1\"").arg(m_database->name())})
        EXPECT_TRUE(run.out.contains(part)) << run.out.toStdString() << " lacks " << part.toStdString();

    // A station with these settings draws from it.
    const PoolReply taken = MacPool({m_database->conninfo(), QStringLiteral("line-1")}).take();
    // The first address taken is the first of the range, so creating a pool uses none up.
    EXPECT_EQ(taken.address, QStringLiteral("02:00:00:00:00:00")) << taken.message.toStdString();
}

TEST_F(PoolCommandTest, TheDatabaseOptionNeedsNoSettingsFile)
{
    // writeSettings() is not called, so the database can come only from the option. It stands
    // before --pool-init here and after it in the refusals below; both orders must work.
    const Run run =
        velmora({QStringLiteral("--database"), m_database->conninfo(), QStringLiteral("--pool-init"),
                 QStringLiteral("line-2"), QStringLiteral("0a:bb:cc:00:00:00"), QStringLiteral("0A:BB:CC:0F:FF:FF")});
    EXPECT_EQ(run.exitCode, kPoolCommandDone) << run.err.toStdString();
    // The last three bytes run from 00:00:00 to 0F:FF:FF, which is 0x100000 or 1048576 addresses.
    EXPECT_TRUE(run.out.contains(QLatin1String("1048576 addresses"))) << run.out.toStdString();
    const std::optional<PoolRow> row = ReadPoolRow(m_database->conninfo(), QStringLiteral("line-2"));
    ASSERT_TRUE(row.has_value());
    // A row keeps addresses as numbers with the first byte highest: 0A:BB:CC:00:00:00 is
    // 0x0ABBCC000000, whatever the case of the letters typed.
    EXPECT_EQ(row->first, 0x0ABBCC000000u);
    EXPECT_EQ(row->next, row->first);
    EXPECT_EQ(row->last, 0x0ABBCC0FFFFFu);
}

TEST_F(PoolCommandTest, RefusalsSayWhyAndChangeNothing)
{
    const QString database = m_database->conninfo();
    // The pool that the "taken name" and "overlap" cases collide with. Its row is also compared at
    // the end, so it must exist before any case runs.
    ASSERT_EQ(velmora({QStringLiteral("--pool-init"), QStringLiteral("line-1"), QStringLiteral("02:00:00:00:00:00"),
                       QStringLiteral("02:00:00:00:FF:FF"), QStringLiteral("--database"), database})
                  .exitCode,
              kPoolCommandDone);

    struct Case
    {
        const char *label;
        QStringList arguments;
        int exitCode;
        // A part of the error output, not the whole of it.
        QString says;
    };
    const QString init = QStringLiteral("--pool-init");
    const QString option = QStringLiteral("--database");
    // Each case is wrong in one way, so the message can be tied to its cause. "taken name" uses a
    // free range, while "overlap" uses a free name and shares 02:00:00:00:FF:00 to
    // 02:00:00:00:FF:FF with line-1. The first byte 01 has the lowest bit set, which marks a group
    // address. Cases that ask for a new pool all call it line-9, so one lookup at the end covers
    // them.
    const Case cases[] = {
        {"taken name",
         {init, "line-1", "02:00:01:00:00:00", "02:00:01:00:00:FF", option, database},
         kPoolCommandRefused,
         "exists already"},
        {"overlap",
         {init, "line-9", "02:00:00:00:FF:00", "02:00:00:01:00:FF", option, database},
         kPoolCommandRefused,
         "overlaps pool \"line-1\""},
        {"group addresses",
         {init, "line-9", "01:00:5E:00:00:00", "01:00:5E:00:00:FF", option, database},
         kPoolCommandRefused,
         "multicast"},
        {"backwards",
         {init, "line-9", "02:00:02:00:00:FF", "02:00:02:00:00:00", option, database},
         kPoolCommandRefused,
         "empty"},
        {"not a MAC",
         {init, "line-9", "02:00:02:00:00", "02:00:02:00:00:FF", option, database},
         kPoolCommandRefused,
         "not a MAC address"},
        {"password",
         {init, "line-9", "02:00:02:00:00:00", "02:00:02:00:00:FF", option, database + " password=s3cret"},
         kPoolCommandRefused,
         "~/.pgpass"},
        {"no server",
         {init, "line-9", "02:00:02:00:00:00", "02:00:02:00:00:FF", option, "host=/nonexistent dbname=pool"},
         kPoolCommandRefused,
         "Can't reach the pool database at host \"/nonexistent\" port 5432, database \"pool\""},
        {"no database anywhere",
         {init, "line-9", "02:00:02:00:00:00", "02:00:02:00:00:FF"},
         kPoolCommandRefused,
         m_config.filePath(QStringLiteral("Velmora.ini"))},
        {"too few values", {init, "line-9", "02:00:02:00:00:00"}, kPoolCommandUsage, "usage: velmora --pool-init"},
        {"database without a pool", {option, database}, kPoolCommandUsage, "--pool-init is missing"},
        {"something else too",
         {init, "line-9", "02:00:02:00:00:00", "02:00:02:00:00:FF", "--force"},
         kPoolCommandUsage,
         "\"--force\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const Run run = velmora(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString() << " lacks " << c.says.toStdString();
        // Only the "password" case passes this text; its refusal must not repeat it on the
        // terminal.
        EXPECT_FALSE(run.err.contains(QLatin1String("s3cret"))) << run.err.toStdString();
    }

    EXPECT_FALSE(ReadPoolRow(database, QStringLiteral("line-9")).has_value());
    const std::optional<PoolRow> row = ReadPoolRow(database, QStringLiteral("line-1"));
    ASSERT_TRUE(row.has_value());
    // The "taken name" case asked for another range under this name, so an overwrite would show in
    // these values.
    EXPECT_EQ(row->next, row->first);
    EXPECT_EQ(row->last, 0x02000000FFFFu);
}

TEST(PoolCommand, OtherArgumentsAreLeftToTheWindow)
{
    // No value means that the arguments are not for this command. "--pool" is here because it is
    // only the beginning of "--pool-init" and must not be taken for it.
    for (const QStringList &arguments :
         {QStringList(), QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen")},
          QStringList{QStringLiteral("--pool")}}) {
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        EXPECT_FALSE(RunPoolCommand(arguments, outStream, errStream).has_value()) << arguments.join(' ').toStdString();
        EXPECT_TRUE(out.isEmpty() && err.isEmpty());
    }
}
