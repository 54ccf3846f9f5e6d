#pragma once

// The real PostgreSQL servers the pool's tests run against. scripts/test
// starts a throw-away cluster (scripts/pg-test-cluster) and puts its
// connection string in VELMORA_TEST_DATABASE; without it the tests that
// need a server skip, loudly (and fail under CI).

#include "provisioning/MacPool.h"
#include "support/SkipRule.h"
#include "support/WaitUntil.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace provisioning {
inline void PrintTo(PoolOutcome outcome, std::ostream *os)
{
    static const char *const names[] = {"Done",    "Skipped",     "NoSuchPool",  "Exhausted",   "NameTaken", "Overlap",
                                        "Invalid", "BadSettings", "Unreachable", "ServerError", "Queued"};
    *os << names[int(outcome)];
}
} // namespace provisioning

inline constexpr const char *kTestServerVariable = "VELMORA_TEST_DATABASE";

// The connection string of the shared test server (a superuser), if any.
std::optional<QString> TestServer();

#define SKIP_WITHOUT_TEST_SERVER()                                                                                     \
    do {                                                                                                               \
        if (!TestServer())                                                                                             \
            SKIP_OR_FAIL_UNDER_CI(std::string("no PostgreSQL test server: ") + kTestServerVariable                     \
                                  + " is not set. scripts/test sets it; by hand: export VELMORA_TEST_DATABASE=\"$("    \
                                    "scripts/pg-test-cluster start /tmp/velmora-pg)\"");                               \
    } while (false)

// A name no other test (or other run) uses: prefix_ and random hex digits.
QString UniqueName(const char *prefix);

// The connection string with other values for some keys (key=value form).
QString WithValues(const QString &conninfo, const QString &extra);

// Runs statements as the server's superuser; fails the test on an error.
void RunAsSuperuser(const QString &conninfo, const QString &sql);

// A database of one test's own on the shared server, dropped at its end.
class ScratchDatabase
{
public:
    explicit ScratchDatabase(const QString &server);
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase &) = delete;
    ScratchDatabase &operator=(const ScratchDatabase &) = delete;

    QString name() const { return m_name; }
    QString conninfo() const { return m_conninfo; }

private:
    QString m_server;
    QString m_name;
    QString m_conninfo;
};

// A cluster of one test's own, for tests that stop and start the server.
class PrivateCluster
{
public:
    PrivateCluster();
    ~PrivateCluster();
    PrivateCluster(const PrivateCluster &) = delete;
    PrivateCluster &operator=(const PrivateCluster &) = delete;

    // Both wait until the server is up, or down. False, with the script's
    // words in error(), when they could not.
    bool start();
    bool stop();
    QString error() const { return m_error; }

    QString conninfo() const { return m_conninfo; }
    QString folder() const { return m_folder.path(); }

private:
    bool runScript(const QString &command);

    QTemporaryDir m_folder;
    QString m_conninfo;
    QString m_error;
};

// How long the pool's tests wait for a server and its clients.
constexpr int kPoolWaitMs = 60000;

// The pool's row: first, next, last; nullopt when there is no such pool.
struct PoolRow
{
    quint64 first;
    quint64 next;
    quint64 last;
};
std::optional<PoolRow> ReadPoolRow(const QString &conninfo, const QString &name);
