/*
 * Runs SQL through libpq's asynchronous calls and does the waiting itself, so that one deadline
 * bounds the wait for each reply. open() connects, then sends its session settings through exec(),
 * so they take the same path as later statements. exec() and execScript() send, and collectReply()
 * then reads until libpq reports the end of the reply or closes the connection. Failures become
 * one-line text, copied before the libpq object that holds the message is freed.
 */
#include "platform/PgConnection.h"

#include <QDeadlineTimer>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <libpq-fe.h>
#include <poll.h>

namespace platform {
namespace {

bool endsSentence(const QString &text)
{
    return text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char('?')) || text.endsWith(QLatin1Char('!'));
}

// libpq's messages end in a line feed and may go on over indented lines;
// several messages may follow each other. An unindented or capitalised
// line starts a sentence, any other continues one. The result ends without
// a full stop unless it asks something, so callers can finish the sentence.
QString oneLine(const char *message)
{
    QString text;
    for (const QString &line : QString::fromUtf8(message).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString part = line.simplified();
        if (part.isEmpty())
            continue;
        if (!text.isEmpty()) {
            // Looks at the raw line for the indent and at the trimmed part for the capital. "a
            // failed\n\tIs it running?" becomes "a failed. Is it running?", while "a failed\n  for
            // b" becomes "a failed for b".
            const bool newSentence = !line.at(0).isSpace() || part.at(0).isUpper();
            if (newSentence && !endsSentence(text))
                text += QLatin1Char('.');
            text += QLatin1Char(' ');
        }
        text += part;
    }
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// Notices (such as "relation already exists, skipping") are not errors;
// libpq would print them on stderr.
void ignoreNotice(void *, const char *)
{ }

QString describeServer(const PGconn *connection)
{
    const QString host = QString::fromUtf8(PQhost(connection));
    const QString port = QString::fromUtf8(PQport(connection));
    const QString database = QString::fromUtf8(PQdb(connection));
    QString where = host.isEmpty() ? QStringLiteral("the default server") : QStringLiteral("host \"%1\"").arg(host);
    if (!port.isEmpty())
        where += QStringLiteral(" port %1").arg(port);
    return QStringLiteral("%1, database \"%2\"").arg(where, database);
}

// libpq reads a string with '=' or a URI prefix as a connection string,
// anything else as a bare database name.
bool looksLikeConninfo(const QString &text)
{
    return text.contains(QLatin1Char('=')) || text.startsWith(QLatin1String("postgresql://"))
        || text.startsWith(QLatin1String("postgres://"));
}

} // namespace

base::Result<PgConninfo> CheckConninfo(const QString &conninfo)
{
    PgConninfo check;
    // PQconninfoParse rejects a bare database name, so that form is answered here; it can't hold a
    // password.
    if (!looksLikeConninfo(conninfo))
        return check;
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(conninfo.toUtf8().constData(), &error);
    // A null result with no error text is how libpq reports that memory ran out.
    if (!options) {
        const QString reason = error ? oneLine(error) : QStringLiteral("out of memory");
        PQfreemem(error);
        return Failed(reason);
    }
    for (const PQconninfoOption *option = options; option->keyword; ++option) {
        if (std::strcmp(option->keyword, "password") == 0 && option->val && option->val[0] != '\0')
            check.holdsPassword = true;
    }
    PQconninfoFree(options);
    return check;
}

// ------------------------------------------------------------------ PgResult

void PgResult::Free::operator()(pg_result *result) const
{
    PQclear(result);
}

// Not ok() until a reply replaces it; collectReply() returns it as it is when no result arrives.
PgResult::PgResult() : m_failure(QStringLiteral("no reply"))
{ }

PgResult::PgResult(QString failure) : m_failure(std::move(failure))
{ }

// Takes ownership of the result, which PQclear frees later. A null pointer is accepted and becomes
// a failure.
PgResult::PgResult(pg_result *result) : m_result(result)
{
    if (!ok())
        m_failure = result ? oneLine(PQresultErrorMessage(result)) : QStringLiteral("out of memory");
}

bool PgResult::ok() const
{
    if (!m_result)
        return false;
    const ExecStatusType status = PQresultStatus(m_result.get());
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

QString PgResult::error() const
{
    return ok() ? QString() : m_failure;
}

QByteArray PgResult::sqlState() const
{
    // For a result without the field, libpq gives a null pointer, which QByteArray turns into an
    // empty array.
    if (!m_result)
        return {};
    return QByteArray(PQresultErrorField(m_result.get(), PG_DIAG_SQLSTATE));
}

// A failed statement counts as 0 rows, so a loop over the rows needs no separate check.
int PgResult::rowCount() const
{
    return ok() ? PQntuples(m_result.get()) : 0;
}

// The only way to tell SQL NULL from a value: text() reads NULL as empty, integer() as 0 and
// boolean() as false.
bool PgResult::isNull(int row, int column) const
{
    return PQgetisnull(m_result.get(), row, column) != 0;
}

QString PgResult::text(int row, int column) const
{
    return QString::fromUtf8(PQgetvalue(m_result.get(), row, column));
}

// Text that isn't a whole number, or doesn't fit 64 bits, gives 0.
qint64 PgResult::integer(int row, int column) const
{
    return QByteArray(PQgetvalue(m_result.get(), row, column)).toLongLong();
}

// Relies on exec() asking for text results, where PostgreSQL writes booleans as "t" and "f". The
// row must be below rowCount(), since the first character is read without a check.
bool PgResult::boolean(int row, int column) const
{
    return PQgetvalue(m_result.get(), row, column)[0] == 't';
}

// -------------------------------------------------------------- PgConnection

void PgConnection::Finish::operator()(pg_conn *connection) const
{
    PQfinish(connection);
}

PgConnection::PgConnection() = default;
PgConnection::~PgConnection() = default;

base::Result<void> PgConnection::open(const QString &conninfo, const Options &options)
{
    close();
    // Must be set before the setup statement below, because collectReply() works out its wait from
    // these options.
    m_options = options;
    const QByteArray info = conninfo.toUtf8();
    const QByteArray timeout = QByteArray::number(options.connectTimeoutSeconds);
    // The string's own values come first; the keywords after it win.
    const char *const keywords[] = {"dbname", "connect_timeout", "fallback_application_name", nullptr};
    const char *const values[] = {info.constData(), timeout.constData(), options.applicationName.constData(), nullptr};
    // The final 1 makes libpq expand dbname as a connection string; with 0 the whole string would
    // be taken as a database name.
    m_connection.reset(PQconnectdbParams(keywords, values, 1));
    if (!m_connection) {
        m_server.clear();
        return Failed(QStringLiteral("out of memory"));
    }
    // Filled in before the status check, so that server() can name the place after a failed
    // attempt too.
    m_server = describeServer(m_connection.get());
    if (PQstatus(m_connection.get()) != CONNECTION_OK) {
        const QString reason = oneLine(PQerrorMessage(m_connection.get()));
        m_connection.reset();
        return Failed(reason);
    }
    PQsetNoticeProcessor(m_connection.get(), ignoreNotice, nullptr);
    // set_config is used because SET takes no parameters. The false makes the setting last for the
    // session instead of the current transaction.
    const PgResult setup = exec("SELECT set_config('statement_timeout', $1, false), "
                                "set_config('client_min_messages', 'warning', false)",
                                {QByteArray::number(options.statementTimeoutMs)});
    if (!setup.ok()) {
        close();
        return Failed(setup.error());
    }
    return {};
}

// Keeps m_server, so server() still answers afterwards. Closing twice does no harm.
void PgConnection::close()
{
    m_connection.reset();
}

// Reports what libpq last learned and doesn't touch the network, so a server that has gone away
// can still read as open; endedWhileIdle() looks at the socket for that.
bool PgConnection::isOpen() const
{
    return m_connection && PQstatus(m_connection.get()) == CONNECTION_OK;
}

bool PgConnection::endedWhileIdle() const
{
    if (!isOpen())
        return true;
    pollfd socket{PQsocket(m_connection.get()), POLLIN, 0};
    // Readable, hung up or failed: all mean the server has had its last word.
    return ::poll(&socket, 1, 0) != 0;
}

PgResult PgConnection::exec(const char *sql, const std::vector<PgParameter> &parameters)
{
    if (!isOpen())
        return PgResult(QStringLiteral("not connected"));
    std::vector<const char *> values;
    values.reserve(parameters.size());
    for (const PgParameter &parameter : parameters)
        values.push_back(parameter ? parameter->constData() : nullptr);
    // The null types leave the server to infer them, and the last 0 asks for results as text,
    // which the PgResult readers expect.
    if (!PQsendQueryParams(m_connection.get(), sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0)) {
        const QString failure = oneLine(PQerrorMessage(m_connection.get()));
        close();
        return PgResult(failure);
    }
    return collectReply();
}

PgResult PgConnection::execScript(const QByteArray &sql)
{
    if (!isOpen())
        return PgResult(QStringLiteral("not connected"));
    // Unlike the call in exec(), PQsendQuery accepts several statements in one string, but no
    // parameters.
    if (!PQsendQuery(m_connection.get(), sql.constData())) {
        const QString failure = oneLine(PQerrorMessage(m_connection.get()));
        close();
        return PgResult(failure);
    }
    PgResult result = collectReply();
    if (!result.ok())
        leaveFailedTransaction();
    return result;
}

PgResult PgConnection::collectReply()
{
    PGconn *const connection = m_connection.get();
    const int waitMs = m_options.statementTimeoutMs + m_options.replyGraceMs;
    // Set once for the whole reply: with the default options 10000 + 5000 ms, so all statements of
    // a script share 15 s.
    const QDeadlineTimer deadline(waitMs);
    // A script answers with one result per statement: keep the first
    // failure, else the last result.
    PgResult outcome;
    // Needed because a fresh outcome is not ok() and would otherwise pass for a first failure,
    // dropping the real results.
    bool haveResult = false;
    for (;;) {
        while (PQisBusy(connection)) {
            pollfd socket{PQsocket(connection), POLLIN, 0};
            const int ready = ::poll(&socket, 1, int(deadline.remainingTime()));
            // A signal cut the wait short. Retrying doesn't extend it, as the remaining time is
            // taken from the same deadline.
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0) {
                const QString failure = ready == 0
                    ? QStringLiteral("no reply from the server within %1 s").arg(waitMs / 1000.0)
                    : QString::fromLocal8Bit(std::strerror(errno));
                // The statement is still outstanding, so the connection can't take another one and
                // is given up.
                close();
                return PgResult(failure);
            }
            if (!PQconsumeInput(connection)) {
                const QString failure = oneLine(PQerrorMessage(connection));
                close();
                return PgResult(failure);
            }
        }
        pg_result *result = PQgetResult(connection);
        if (!result)
            break;
        // Success, then an error, gives the error; three successes give the third. Each result is
        // either owned by outcome or cleared here.
        if (!haveResult || outcome.ok())
            outcome = PgResult(result);
        else
            PQclear(result);
        haveResult = true;
    }
    // A session ended by the server can still deliver its error as a result, so the connection is
    // closed but the outcome kept.
    if (PQstatus(connection) != CONNECTION_OK)
        close();
    return outcome;
}

void PgConnection::leaveFailedTransaction()
{
    // A script that fails after its own BEGIN leaves the session refusing further statements until
    // a rollback. The reply is dropped so that the caller sees the script's error; if none comes,
    // exec() closes the connection, which ends the transaction as well.
    if (isOpen() && PQtransactionStatus(m_connection.get()) != PQTRANS_IDLE)
        exec("ROLLBACK");
}

QString PgConnection::server() const
{
    return m_server;
}

} // namespace platform
