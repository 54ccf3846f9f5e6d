#pragma once

// A PostgreSQL connection through libpq, with bounded waits: connecting
// gives up after a few seconds, every statement runs under a server-side
// statement timeout and the client stops waiting for a reply a little
// later. Statements take their input only as parameters ($1, $2 ...).
// One connection is used by one thread at a time.

#include "platform/ResultText.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct pg_conn;
struct pg_result;

namespace platform {

// One statement parameter as text; nullopt is SQL NULL.
using PgParameter = std::optional<QByteArray>;

// What libpq makes of a connection string, before any connection is tried.
// A failure gives libpq's reason when it can't read the string.
struct PgConninfo
{
    bool holdsPassword = false;
};
base::Result<PgConninfo> CheckConninfo(const QString &conninfo);

// The outcome of one statement: its rows, or why it failed.
class PgResult
{
public:
    PgResult();
    explicit PgResult(QString failure);
    explicit PgResult(pg_result *result);

    // The statement ran (with or without rows).
    bool ok() const;
    // The server's or libpq's reason, on one line; empty when ok.
    QString error() const;
    // The five-character SQLSTATE of a server error ("23505"); empty when
    // the server gave none (no reply at all, for instance).
    QByteArray sqlState() const;

    int rowCount() const;
    bool isNull(int row, int column) const;
    QString text(int row, int column) const;
    qint64 integer(int row, int column) const;
    bool boolean(int row, int column) const;

private:
    struct Free
    {
        void operator()(pg_result *result) const;
    };
    std::unique_ptr<pg_result, Free> m_result;
    QString m_failure;
};

class PgConnection
{
public:
    struct Options
    {
        int connectTimeoutSeconds = 5;
        int statementTimeoutMs = 10000;
        // How long after the statement timeout the client still waits for
        // a reply before it gives the connection up.
        int replyGraceMs = 5000;
        // Shown to the server's administrators (pg_stat_activity) unless
        // the connection string names one.
        QByteArray applicationName;
    };

    PgConnection();
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // Connects (closing any earlier connection). A failure gives libpq's
    // or the server's reason on one line. Our connect timeout replaces any
    // in the string.
    base::Result<void> open(const QString &conninfo, const Options &options);
    void close();
    bool isOpen() const;

    // Whether an idle connection has been ended from the server's side
    // (shutdown, restart, a killed session): anything that arrives while no
    // statement is outstanding means the connection is no longer usable.
    // Nothing has been sent, so opening again is always safe. Never blocks.
    bool endedWhileIdle() const;

    // Runs one statement. When the reply does not come (the connection
    // broke, or the wait bound ran out) the connection is closed: the
    // statement may or may not have been carried out.
    PgResult exec(const char *sql, const std::vector<PgParameter> &parameters = {});
    // Several statements without parameters in one round trip, as a script
    // file holds them. A failed script leaves no transaction open.
    PgResult execScript(const QByteArray &sql);

    // Where the last connection went or was tried: host (or socket folder),
    // port and database; never the password.
    QString server() const;

private:
    struct Finish
    {
        void operator()(pg_conn *connection) const;
    };
    PgResult collectReply();
    void leaveFailedTransaction();

    std::unique_ptr<pg_conn, Finish> m_connection;
    Options m_options;
    QString m_server;
};

} // namespace platform
