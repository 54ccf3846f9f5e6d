#pragma once

// One pool of MAC addresses that every station of a production line draws
// from, kept in PostgreSQL (tables in provisioning/pool.sql), and the
// provisioning record beside it. Optional section [Pool] of the settings
// file:
//
//   [Pool]
//   Database=host=db.example dbname=velmora user=station
//   Name=line-1
//
// Database is a libpq connection string (key=value words or a
// postgresql:// URI) without a password: that comes from ~/.pgpass or
// PGPASSWORD. When the database can't be reached nothing is handed out;
// there is no fallback to a local counter.

#include "platform/PgConnection.h"
#include "provisioning/ProvisioningRecord.h"

#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace provisioning {

struct PoolSettings
{
    QString database; // libpq connection string; empty when the station has no pool
    QString name;     // the pool's name
};

// Section [Pool] of the settings file (g_szIniPath must have been formed).
PoolSettings ReadPoolSettings();

enum class PoolOutcome {
    Done,        // the request did what it asked
    Skipped,     // give-back: another take came between; the address stays unused
    NoSuchPool,  // there is no pool of that name
    Exhausted,   // every address of the pool has been handed out
    NameTaken,   // creation: a pool of that name exists already
    Overlap,     // creation: another pool holds some of the addresses
    Invalid,     // the request itself is wrong (a bad range, an address not taken here)
    BadSettings, // no database or name, a password in the connection string, a string libpq can't read
    Unreachable, // no connection to the server could be made
    ServerError, // the server refused the statement, or the connection broke during it
    Queued,      // record: the database did not take the row; it waits in the local outbox
};

struct PoolReply
{
    PoolOutcome outcome = PoolOutcome::ServerError;
    QString address; // take: the address handed out; give-back: the address given; record: the row's address
    QString message; // for every outcome but Done: what happened, for the technician
    bool ok() const { return outcome == PoolOutcome::Done; }
};

// A record row for the database: its id (made once, so a row sent again is
// stored once) and the pool it belongs to.
struct PoolRecordRow
{
    QString id;   // a UUID without braces
    QString pool; // the pool's name; empty when the station has none
    RecordEntry entry;
};

// A row with a new id.
PoolRecordRow NewPoolRow(const RecordEntry &entry, const QString &pool);

// Where a pool stands: its range and the address the next take hands out
// (last + 1 when every address has been handed out).
struct PoolStatus
{
    PoolReply reply; // Done when the numbers below hold
    quint64 first = 0;
    quint64 next = 0;
    quint64 last = 0;
    quint64 remaining() const { return next > last ? 0 : last - next + 1; }
};

// The pool through one connection of its own, opened on the first request
// and again whenever it was lost. Every call blocks until the server has
// answered or the bounds of PgConnection::Options have run out; use it from
// one thread at a time (MacPoolClient runs one on a thread of its own).
class MacPool
{
public:
    explicit MacPool(PoolSettings settings, platform::PgConnection::Options options = DefaultOptions());

    static platform::PgConnection::Options DefaultOptions();

    // Hands out the pool's next address. No address is ever handed out
    // twice; one whose reply was lost on the way stays unused.
    PoolReply take();
    // Returns the address this object took last, for a board that refused
    // it — only while nobody has taken one since (then Skipped). Each taken
    // address can be given back once; any other address is Invalid.
    PoolReply giveBack(const QString &address);
    // Appends a row to the record. A row whose reply was lost is sent once
    // more: the server keeps only one copy.
    PoolReply record(const RecordEntry &entry);
    // The same for a row that has its id and pool already.
    PoolReply record(const PoolRecordRow &row);

    // Creates the tables when missing and the pool of the settings' name
    // handing out first..last (both included). Refuses an existing name, a
    // range that overlaps another pool's, and ranges with group addresses.
    PoolReply create(const QString &first, const QString &last);

    // The pool's range and next address; hands nothing out.
    PoolStatus status();

    // Host (or socket folder), port and database the pool is at.
    QString server() const;

private:
    // Connects when there is no usable connection, and creates missing
    // tables. Nothing is in flight then, so it is always safe.
    std::optional<PoolReply> ensureReady();
    std::optional<PoolReply> open();
    std::optional<PoolReply> ensureTables();
    std::optional<PoolReply> checkName() const;
    PoolReply failure(PoolOutcome outcome, const QString &message) const;
    PoolReply serverFailure(const QString &during, const platform::PgResult &result) const;
    QString where() const;

    PoolSettings m_settings;
    platform::PgConnection::Options m_options;
    platform::PgConnection m_connection;
    bool m_tablesChecked = false;
    std::optional<quint64> m_lastTaken;
};

} // namespace provisioning

Q_DECLARE_METATYPE(provisioning::PoolReply)
