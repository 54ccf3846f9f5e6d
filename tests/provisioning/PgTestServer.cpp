/*
 * Gives tests PostgreSQL servers to work on: a shared one named by an environment variable, or a
 * cluster driven by an external script. A scratch database is created and dropped through the
 * shared server's own connection string, while tests use a derived one. Each helper opens its own
 * short-lived connection, so none is held between calls.
 */
#include "PgTestServer.h"

#include "platform/PgConnection.h"

#include <QProcess>
#include <QRandomGenerator>

using platform::PgConnection;
using platform::PgResult;

std::optional<QString> TestServer()
{
    const QString conninfo = qEnvironmentVariable(kTestServerVariable);
    if (conninfo.isEmpty())
        return std::nullopt;
    return conninfo;
}

QString UniqueName(const char *prefix)
{
    // Zero padding fixes the width at 16 hex digits: 255 becomes 00000000000000ff.
    return QStringLiteral("%1_%2")
        .arg(QLatin1String(prefix))
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

QString WithValues(const QString &conninfo, const QString &extra)
{
    // libpq keeps the last value of a key given twice.
    return conninfo + QLatin1Char(' ') + extra;
}

void RunAsSuperuser(const QString &conninfo, const QString &sql)
{
    PgConnection connection;
    const base::Result<void> opened = connection.open(conninfo, provisioning::MacPool::DefaultOptions());
    ASSERT_TRUE(opened) << opened.reason();
    const PgResult result = connection.execScript(sql.toUtf8());
    ASSERT_TRUE(result.ok()) << sql.toStdString() << ": " << result.error().toStdString();
}

// The initialisers follow declaration order, because m_conninfo is built from m_name.
ScratchDatabase::ScratchDatabase(const QString &server)
    : m_server(server)
    , m_name(UniqueName("velmora_test"))
    , m_conninfo(WithValues(server, QStringLiteral("dbname=%1").arg(m_name)))
{
    RunAsSuperuser(m_server, QStringLiteral("CREATE DATABASE %1").arg(m_name));
}

ScratchDatabase::~ScratchDatabase()
{
    // Connects through m_server, since PostgreSQL refuses to drop the database a session is in;
    // FORCE ends sessions a test left open.
    RunAsSuperuser(m_server, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
}

PrivateCluster::PrivateCluster()
{
    start();
}

PrivateCluster::~PrivateCluster()
{
    // Must run before m_folder is destroyed, which deletes the directory given to the script.
    stop();
}

bool PrivateCluster::start()
{
    return runScript(QStringLiteral("start"));
}

bool PrivateCluster::stop()
{
    return runScript(QStringLiteral("stop"));
}

bool PrivateCluster::runScript(const QString &command)
{
    QProcess script;
    script.start(QStringLiteral(VELMORA_PG_CLUSTER_SCRIPT), {command, m_folder.path()});
    // False after two minutes, and also when the script could not be started.
    const bool finished = script.waitForFinished(120000);
    const bool ok = finished && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
    m_error.clear();
    if (!ok) {
        m_error = QString::fromLocal8Bit(script.readAllStandardError()).trimmed();
        if (!finished || script.exitStatus() != QProcess::NormalExit)
            m_error += QLatin1Char(' ') + script.errorString();
    }
    // Only a successful start replaces the connection string, so it stays readable after stop().
    if (ok && command == QLatin1String("start"))
        m_conninfo = QString::fromUtf8(script.readAllStandardOutput()).trimmed();
    return ok;
}

std::optional<PoolRow> ReadPoolRow(const QString &conninfo, const QString &name)
{
    PgConnection connection;
    if (!connection.open(conninfo, provisioning::MacPool::DefaultOptions()))
        return std::nullopt;
    const PgResult result =
        connection.exec("SELECT first, next, last FROM velmora_mac_pool WHERE name = $1", {name.toUtf8()});
    if (result.rowCount() != 1)
        return std::nullopt;
    return PoolRow{quint64(result.integer(0, 0)), quint64(result.integer(0, 1)), quint64(result.integer(0, 2))};
}
