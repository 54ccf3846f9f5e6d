#include "provisioning/MacPool.h"

#include "provisioning/MacAddress.h"
#include "settings/Settings.h"

#include <QFile>
#include <QUuid>
#include <mutex>

// Q_INIT_RESOURCE declares the registration function of pool.qrc, which
// lives in the global namespace, so it must be called from there.
static void registerPoolSchema()
{
    // Matters when pool.qrc is linked in through a static library, where the linker may drop the
    // automatic registration and the schema would not be found.
    Q_INIT_RESOURCE(pool);
}

namespace provisioning {
namespace {

using platform::PgConnection;
using platform::PgParameter;
using platform::PgResult;

// SQLSTATEs the pool tells apart.
constexpr char kUniqueViolation[] = "23505";
// The server reports this when an exclusion constraint rejects a row; create() reads it as a range
// that overlaps another pool's.
constexpr char kExclusionViolation[] = "23P01";

// The server works on the row of the pool alone, in one statement, so
// concurrent takes are serialised by its row lock. The outer SELECT sees
// the row as it was: no row at all means there is no such pool, a row
// without a taken address that the pool is used up.
constexpr char kTakeSql[] = "WITH taken AS (UPDATE velmora_mac_pool SET next = next + 1"
                            " WHERE name = $1 AND next <= last RETURNING next - 1 AS address)"
                            " SELECT (SELECT address FROM taken), first, last FROM velmora_mac_pool"
                            " WHERE name = $1";
// Only while the given address is still the last one handed out.
constexpr char kGiveBackSql[] = "WITH given AS (UPDATE velmora_mac_pool SET next = next - 1"
                                " WHERE name = $1 AND next = $2::bigint + 1 AND first <= $2::bigint"
                                " RETURNING name)"
                                " SELECT EXISTS (SELECT 1 FROM given) FROM velmora_mac_pool WHERE name = $1";
// status() reads these columns by position, so their order must not change alone.
constexpr char kStatusSql[] = "SELECT first, next, last FROM velmora_mac_pool WHERE name = $1";
// $2 fills both first and next, so the first take from a new pool returns its first address.
constexpr char kCreateSql[] = "INSERT INTO velmora_mac_pool (name, first, next, last) VALUES ($1, $2, $2, $3)";
// The '[]' bounds include both ends: 10 to 12 and 12 to 15 overlap, since both hold 12. The
// default bounds leave the upper end out and would miss that.
constexpr char kOverlappingSql[] = "SELECT name, first, last FROM velmora_mac_pool"
                                   " WHERE int8range(first, last, '[]') && int8range($1, $2, '[]')"
                                   " ORDER BY first LIMIT 1";
// to_regclass yields NULL for a missing table instead of an error, so the query itself succeeds on
// an empty database. One missing table is enough to make it false.
constexpr char kTablesPresentSql[] = "SELECT to_regclass('velmora_mac_pool') IS NOT NULL"
                                     " AND to_regclass('velmora_record') IS NOT NULL";
// A row whose id is stored already counts as success and changes nothing, which is what lets
// record() send the same row again. Without a time the server's clock fills it in.
constexpr char kRecordSql[] = "INSERT INTO velmora_record (id, pool, time, host, port, device, board_type,"
                              " model, action, image_file, image_size, image_sha256, mac_address, ok, reason)"
                              " VALUES ($1, $2, COALESCE($3::timestamptz, now()), $4, $5, $6, $7, $8, $9,"
                              " $10, $11, $12, $13, $14, $15)"
                              " ON CONFLICT (id) DO NOTHING";

// These four sentences end a failure message by telling the technician what the failure left
// undone; those appended to a message need a blank in front.
const QString kNothingHandedOut = QStringLiteral("No MAC address was handed out.");
const QString kNotGivenBack = QStringLiteral("The address was not given back; it stays unused.");
const QString kNotRecorded = QStringLiteral("The record row was not stored.");
const QString kNotCreated = QStringLiteral("The pool was not created.");

QByteArray poolSchema()
{
    static std::once_flag registered;
    // Pools may be used on different threads, so the registration is guarded to run once in the
    // process.
    std::call_once(registered, registerPoolSchema);
    QFile file(QStringLiteral(":/provisioning/pool.sql"));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QString notAMac(const QString &text)
{
    return QStringLiteral("\"%1\" is not a MAC address: write six pairs of hexadecimal digits joined by colons, "
                          "for example 00:11:22:33:44:55.")
        .arg(text);
}

// A reason from libpq or the server as the end of a sentence.
QString reasonSentence(const QString &reason)
{
    return reason.endsWith(QLatin1Char('?')) || reason.endsWith(QLatin1Char('.')) ? reason : reason + QLatin1Char('.');
}

PgParameter text(const QString &value)
{
    // Goes to the server as UTF-8 bytes and as a parameter, not as part of the SQL, so quotes in a
    // pool name need no escaping.
    return value.toUtf8();
}

} // namespace

PoolSettings ReadPoolSettings()
{
    // The values are assigned by position: database first, then name, as in PoolSettings. Both are
    // strings, so a swap would still compile.
    return {settings::Read(settings::kPoolDatabaseKey), settings::Read(settings::kPoolNameKey)};
}

// Only stores its arguments; the first request opens the connection, so bad settings show up in
// that request's reply and not here.
MacPool::MacPool(PoolSettings settings, platform::PgConnection::Options options)
    : m_settings(std::move(settings)), m_options(std::move(options))
{ }

platform::PgConnection::Options MacPool::DefaultOptions()
{
    // The fields not set here keep the defaults of PgConnection::Options.
    PgConnection::Options options;
    options.applicationName = QByteArrayLiteral("velmora");
    return options;
}

QString MacPool::server() const
{
    return m_connection.server();
}

QString MacPool::where() const
{
    const QString server = m_connection.server();
    // Falls back to a general phrase while the connection has no server to name, so that messages
    // still read as sentences.
    return server.isEmpty() ? QStringLiteral("the pool database")
                            : QStringLiteral("the pool database at %1").arg(server);
}

PoolReply MacPool::failure(PoolOutcome outcome, const QString &message) const
{
    // The address stays empty; a caller that wants one in a failed reply must set it afterwards.
    PoolReply reply;
    reply.outcome = outcome;
    reply.message = message;
    return reply;
}

// Call it before anything reopens the connection: the connection's present state decides whether
// the message speaks of a refusal or of a break.
PoolReply MacPool::serverFailure(const QString &during, const PgResult &result) const
{
    // A closed connection means the reply never came: the server may or may
    // not have carried the statement out.
    const QString what = m_connection.isOpen() ? QStringLiteral("%1 refused %2: %3")
                                               : QStringLiteral("The connection to %1 broke during %2: %3");
    // All three values go in with one arg() call, so a percent sign followed by a digit in the
    // server's text is not taken for a placeholder.
    QString message = what.arg(where(), during, reasonSentence(result.error()));
    // where() begins with a small letter and opens the sentence in the refusal wording; the other
    // wording begins with a capital already.
    message[0] = message[0].toUpper();
    return failure(PoolOutcome::ServerError, message);
}

// Like the other helpers that return an optional, it gives nullopt when the request may go on and
// otherwise the reply to hand back.
std::optional<PoolReply> MacPool::checkName() const
{
    if (m_settings.name.isEmpty())
        return failure(
            PoolOutcome::BadSettings,
            QStringLiteral("No pool name is set: add %1= to section [%2] of the settings file.")
                .arg(QLatin1String(settings::kPoolNameKey.name), QLatin1String(settings::kPoolNameKey.section)));
    return std::nullopt;
}

std::optional<PoolReply> MacPool::ensureReady()
{
    // A connection can still count as open although the server ended it between requests. Finding
    // that out before a statement is sent allows a plain reconnect; afterwards it would look like
    // a lost reply.
    if (!m_connection.isOpen() || m_connection.endedWhileIdle()) {
        if (std::optional<PoolReply> problem = open())
            return problem;
    }
    // Runs for a kept connection too, where it returns at once if the tables have been checked.
    return ensureTables();
}

std::optional<PoolReply> MacPool::open()
{
    if (m_settings.database.isEmpty())
        return failure(PoolOutcome::BadSettings,
                       QStringLiteral("No pool database is set: add %1= with a connection string to section [%2] "
                                      "of the settings file.")
                           .arg(QLatin1String(settings::kPoolDatabaseKey.name),
                                QLatin1String(settings::kPoolDatabaseKey.section)));
    const base::Result<platform::PgConninfo> check = platform::CheckConninfo(m_settings.database);
    if (!check)
        return failure(PoolOutcome::BadSettings,
                       QStringLiteral("The pool's connection string can't be read: %1")
                           .arg(reasonSentence(platform::ReasonText(check))));
    if (check.value().holdsPassword)
        return failure(PoolOutcome::BadSettings,
                       QStringLiteral("The pool's connection string holds a password, which Velmora won't use: "
                                      "passwords don't belong in settings files or command lines. Remove it "
                                      "from the string and put it in ~/.pgpass (or PGPASSWORD)."));

    // Nothing is in flight on a connection that was never opened, was lost
    // during an earlier statement (that one has been answered already) or
    // was ended while idle: opening anew can't repeat anything.
    if (const base::Result<void> opened = m_connection.open(m_settings.database, m_options); !opened)
        return failure(PoolOutcome::Unreachable,
                       QStringLiteral("Can't reach %1: %2").arg(where(), reasonSentence(platform::ReasonText(opened))));
    m_tablesChecked = false;
    return std::nullopt;
}

std::optional<PoolReply> MacPool::ensureTables()
{
    if (m_tablesChecked)
        return std::nullopt;
    const PgResult present = m_connection.exec(kTablesPresentSql);
    if (!present.ok())
        return serverFailure(QStringLiteral("the check for the pool's tables"), present);
    if (!present.boolean(0, 0)) {
        // Reached when either table is missing, so the script runs even if the other one exists.
        const PgResult created = m_connection.execScript(poolSchema());
        if (!created.ok())
            return failure(PoolOutcome::ServerError,
                           QStringLiteral("The pool's tables are missing at %1 and could not be created: %2 "
                                          "Create them as the database's owner (velmora --pool-init, or psql -f "
                                          "pool.sql).")
                               .arg(m_connection.server(), reasonSentence(created.error())));
    }
    // Set only after success: a failed check or creation is tried again by the next request.
    m_tablesChecked = true;
    return std::nullopt;
}

// The statement advances next and returns the value before the step. With last = 12 and next = 12
// it hands out 12 and leaves 13; the take after that finds 13 > 12, changes nothing and gets a
// NULL address.
PoolReply MacPool::take()
{
    if (std::optional<PoolReply> problem = checkName())
        return *problem;
    if (std::optional<PoolReply> problem = ensureReady()) {
        // checkName() problems skip this sentence, as they already say what to set.
        problem->message += QLatin1Char(' ') + kNothingHandedOut;
        return *problem;
    }

    const PgResult result = m_connection.exec(kTakeSql, {text(m_settings.name)});
    if (!result.ok()) {
        PoolReply reply = serverFailure(QStringLiteral("the take"), result);
        reply.message += QLatin1Char(' ') + kNothingHandedOut;
        // With the reply lost, next may have moved on already. Trying again then yields a later
        // address, so the only cost is a gap and not a duplicate.
        if (!m_connection.isOpen())
            reply.message += QStringLiteral(" An address the server may have set aside for it stays unused; "
                                            "try again.");
        return reply;
    }
    // Must come before the NULL test, which reads row 0 and needs that row to exist.
    if (result.rowCount() == 0)
        return failure(PoolOutcome::NoSuchPool,
                       QStringLiteral("There is no MAC address pool named \"%1\" at %2. Create it with velmora "
                                      "--pool-init, or correct %3= in section [%4] of the settings file.")
                           .arg(m_settings.name, m_connection.server(), QLatin1String(settings::kPoolNameKey.name),
                                QLatin1String(settings::kPoolNameKey.section)));
    // The pool exists but its UPDATE matched nothing. Columns 1 and 2 still carry the range for
    // the message.
    if (result.isNull(0, 0))
        return failure(PoolOutcome::Exhausted,
                       QStringLiteral("MAC address pool \"%1\" at %2 is used up: every address from %3 to %4 has "
                                      "been handed out.")
                           .arg(m_settings.name, m_connection.server(), MacFromNumber(quint64(result.integer(0, 1))),
                                MacFromNumber(quint64(result.integer(0, 2)))));

    // A MAC address has 48 bits, so it fits the server's signed 64-bit column and the cast changes
    // no value.
    const quint64 address = quint64(result.integer(0, 0));
    // A range made before ranges were checked this way may hold one; it
    // is spent here and never reaches a board.
    if (const QString why = UnusableBoardMacReason(address); !why.isEmpty())
        return failure(PoolOutcome::Invalid,
                       QStringLiteral("MAC address pool \"%1\" at %2 gave an address no board may have, so "
                                      "it stays unused: %3 Take the next one.")
                           .arg(m_settings.name, m_connection.server(), why));
    // Set only for an address that reaches the caller, and compared by giveBack(). Each later take
    // replaces it, so an older address can no longer be given back.
    m_lastTaken = address;
    PoolReply reply;
    reply.outcome = PoolOutcome::Done;
    reply.address = MacFromNumber(address);
    return reply;
}

// On every early return first, next and last stay 0, so callers must look at the reply before
// using them.
PoolStatus MacPool::status()
{
    PoolStatus status;
    if (std::optional<PoolReply> problem = checkName()) {
        status.reply = *problem;
        return status;
    }
    if (std::optional<PoolReply> problem = ensureReady()) {
        status.reply = *problem;
        return status;
    }
    const PgResult result = m_connection.exec(kStatusSql, {text(m_settings.name)});
    if (!result.ok()) {
        status.reply = serverFailure(QStringLiteral("the status query"), result);
        return status;
    }
    if (result.rowCount() == 0) {
        status.reply = failure(PoolOutcome::NoSuchPool,
                               QStringLiteral("There is no MAC address pool named \"%1\" at %2.")
                                   .arg(m_settings.name, m_connection.server()));
        return status;
    }
    // next may be last + 1 here, which is how a used-up pool looks; remaining() turns that into 0.
    status.first = quint64(result.integer(0, 0));
    status.next = quint64(result.integer(0, 1));
    status.last = quint64(result.integer(0, 2));
    // A new reply starts as ServerError, so success has to be set explicitly.
    status.reply.outcome = PoolOutcome::Done;
    return status;
}

PoolReply MacPool::giveBack(const QString &address)
{
    // Compares as a number from here on, so a different spelling of the same address makes no
    // difference.
    const std::optional<quint64> number = MacToNumber(address);
    if (!number)
        return failure(PoolOutcome::Invalid, notAMac(address));
    // Once only: after a give-back another station may take the address,
    // and a second give-back would then hand it out twice.
    if (m_lastTaken != number)
        return failure(
            PoolOutcome::Invalid,
            QStringLiteral("%1 can't be given back: it is not the address this station took last.").arg(address));
    // Cleared before the checks and the send, so the one chance is spent even when the name is
    // missing or the server can't be reached. The address then stays unused.
    m_lastTaken.reset();

    if (std::optional<PoolReply> problem = checkName())
        return *problem;
    if (std::optional<PoolReply> problem = ensureReady()) {
        problem->message += QLatin1Char(' ') + kNotGivenBack;
        return *problem;
    }
    // Never sent twice: if the reply is lost, the give-back may have been
    // done, and another station may already have the address again.
    const PgResult result = m_connection.exec(kGiveBackSql, {text(m_settings.name), QByteArray::number(*number)});
    PoolReply reply;
    reply.address = MacFromNumber(*number);
    if (!result.ok()) {
        // Replaces the whole reply, address included, which is why the address is set again on the
        // next line.
        reply = serverFailure(QStringLiteral("the give-back"), result);
        reply.address = MacFromNumber(*number);
        reply.message += QLatin1Char(' ') + kNotGivenBack;
        return reply;
    }
    // No row means no such pool; otherwise the boolean says whether the UPDATE matched. After
    // taking 12, next is 13 and the give-back sets it to 12. If another station took 13 meanwhile,
    // next is 14, not 12 + 1, and the result is Skipped.
    if (result.rowCount() == 0) {
        reply.outcome = PoolOutcome::NoSuchPool;
        reply.message = QStringLiteral("There is no MAC address pool named \"%1\" at %2 any more. %3")
                            .arg(m_settings.name, m_connection.server(), kNotGivenBack);
    } else if (!result.boolean(0, 0)) {
        reply.outcome = PoolOutcome::Skipped;
        reply.message = QStringLiteral("%1 was not given back to pool \"%2\": another address has been taken "
                                       "from it since. It stays unused.")
                            .arg(reply.address, m_settings.name);
    } else {
        reply.outcome = PoolOutcome::Done;
    }
    return reply;
}

PoolRecordRow NewPoolRow(const RecordEntry &entry, const QString &pool)
{
    // The id is made here, before any sending. Whoever sends a row again must keep this row: a new
    // one for the same entry would get another id and be stored twice.
    return {QUuid::createUuid().toString(QUuid::WithoutBraces), pool, entry};
}

PoolReply MacPool::record(const RecordEntry &entry)
{
    // Each call makes a new id, so calling this twice with one entry stores two rows. Use the
    // other overload to repeat a row.
    return record(NewPoolRow(entry, m_settings.name));
}

// Doesn't call checkName(): a row may belong to no pool, and it uses the pool in the row and not
// the one in the settings.
PoolReply MacPool::record(const PoolRecordRow &row)
{
    const RecordEntry &entry = row.entry;
    if (std::optional<PoolReply> problem = ensureReady()) {
        problem->message += QLatin1Char(' ') + kNotRecorded;
        return *problem;
    }

    // The order must match $1 to $15 in kRecordSql. An empty PgParameter marks a missing value: no
    // pool, no valid time or a negative image size. Times go out in UTC, so the time zones of
    // station and server don't shift them.
    const std::vector<PgParameter> parameters = {
        text(row.id),
        row.pool.isEmpty() ? PgParameter() : text(row.pool),
        entry.time.isValid() ? text(entry.time.toUTC().toString(Qt::ISODateWithMs)) : PgParameter(),
        text(entry.host),
        text(entry.port),
        text(entry.device),
        text(entry.boardType),
        text(entry.model),
        text(entry.action),
        text(entry.imageFile),
        entry.imageSize < 0 ? PgParameter() : QByteArray::number(entry.imageSize),
        text(entry.imageSha256),
        text(entry.macAddress),
        QByteArray(entry.ok ? "true" : "false"),
        text(entry.reason),
    };
    PgResult result = m_connection.exec(kRecordSql, parameters);
    // Only a lost connection leads to a second try. A refusal on an open connection would most
    // likely come again, so it goes straight to the failure below.
    if (!result.ok() && !m_connection.isOpen()) {
        // The reply was lost. The row carries its id, and the server keeps
        // one row per id: sending it again is safe.
        if (std::optional<PoolReply> problem = ensureReady()) {
            problem->message += QLatin1Char(' ') + kNotRecorded;
            return *problem;
        }
        // The last try: if this reply is lost as well, the failure is reported and the caller
        // still has the row with its id.
        result = m_connection.exec(kRecordSql, parameters);
    }
    if (!result.ok()) {
        PoolReply reply = serverFailure(QStringLiteral("the record row"), result);
        reply.message += QLatin1Char(' ') + kNotRecorded;
        return reply;
    }
    PoolReply reply;
    reply.outcome = PoolOutcome::Done;
    reply.address = entry.macAddress;
    return reply;
}

// Everything that can be judged on the station is checked before connecting, so a bad range never
// reaches the server or causes tables to be created.
PoolReply MacPool::create(const QString &firstText, const QString &lastText)
{
    if (std::optional<PoolReply> problem = checkName())
        return *problem;
    // Stations read the name from the settings file, which drops blanks
    // around values.
    if (m_settings.name != m_settings.name.trimmed())
        return failure(
            PoolOutcome::Invalid,
            QStringLiteral("\"%1\" can't be a pool name: it must not begin or end with blanks.").arg(m_settings.name));
    const std::optional<quint64> first = MacToNumber(firstText);
    if (!first)
        return failure(PoolOutcome::Invalid, notAMac(firstText));
    const std::optional<quint64> last = MacToNumber(lastText);
    if (!last)
        return failure(PoolOutcome::Invalid, notAMac(lastText));
    // Built from the parsed numbers, so the messages show the range as it was understood and not
    // as it was typed.
    const QString range = QStringLiteral("%1 to %2").arg(MacFromNumber(*first), MacFromNumber(*last));
    // Equal ends pass: that is a pool of one address.
    if (*first > *last)
        return failure(PoolOutcome::Invalid,
                       QStringLiteral("The range %1 is empty: its first address comes after its last.").arg(range));
    // Looks at the two ends only. A range from first octet 00 to 04 can have usable ends and still
    // contain the group octets 01 and 03, which the comparison of the first octets below catches.
    for (const quint64 end : {*first, *last}) {
        if (const QString why = UnusableBoardMacReason(end); !why.isEmpty())
            return failure(PoolOutcome::Invalid,
                           QStringLiteral("The range %1 can't be handed out: %2").arg(range, why));
    }
    // The group bit is the lowest bit of the first octet: with both ends
    // usable, the range is free of group addresses only when that octet is
    // the same in all.
    if ((*first >> 40) != (*last >> 40))
        return failure(PoolOutcome::Invalid,
                       QStringLiteral("The range %1 holds group (multicast) addresses, which no board may have "
                                      "as its own: the first octet must be even and the same for the whole range.")
                           .arg(range));

    if (std::optional<PoolReply> problem = ensureReady()) {
        problem->message += QLatin1Char(' ') + kNotCreated;
        return *problem;
    }
    // Sent once. The server's own constraints decide about names and overlaps, because a query
    // beforehand could be outdated by another station before the INSERT arrives.
    const PgResult result =
        m_connection.exec(kCreateSql, {text(m_settings.name), QByteArray::number(*first), QByteArray::number(*last)});
    if (result.ok()) {
        PoolReply reply;
        reply.outcome = PoolOutcome::Done;
        reply.address = MacFromNumber(*first);
        return reply;
    }
    // Applies even when the existing pool has the same range; the failed INSERT leaves its counter
    // alone.
    if (result.sqlState() == kUniqueViolation)
        return failure(PoolOutcome::NameTaken,
                       QStringLiteral("A pool named \"%1\" exists already at %2; it was left as it is. %3")
                           .arg(m_settings.name, m_connection.server(), kNotCreated));
    if (result.sqlState() == kExclusionViolation) {
        // Runs after the refusal, only to name the other pool in the message. That pool may have
        // changed or gone in between, so without a row the message says "another pool".
        const PgResult other =
            m_connection.exec(kOverlappingSql, {QByteArray::number(*first), QByteArray::number(*last)});
        const QString otherPool = other.rowCount() == 1
            ? QStringLiteral("pool \"%1\" (%2 to %3)")
                  .arg(other.text(0, 0), MacFromNumber(quint64(other.integer(0, 1))),
                       MacFromNumber(quint64(other.integer(0, 2))))
            : QStringLiteral("another pool");
        return failure(PoolOutcome::Overlap,
                       QStringLiteral("The range %1 overlaps %2 at %3: no address may belong to two pools. %4")
                           .arg(range, otherPool, m_connection.server(), kNotCreated));
    }
    // Other errors end here with the server's own words, such as a missing right to insert.
    PoolReply reply = serverFailure(QStringLiteral("the new pool"), result);
    reply.message += QLatin1Char(' ') + kNotCreated;
    return reply;
}

} // namespace provisioning
