/*
 * Runs the pool set-up from the command line and turns its result into an exit status. The
 * argc/argv overload decodes the arguments and hands them to the list overload, which parses them,
 * settles the connection string and calls CreatePool(). An empty optional means that neither
 * option was present, so the caller goes on to start the window. Usage errors, refusals and
 * success each have a status of their own.
 */
#include "provisioning/PoolCommand.h"

#include "provisioning/MacAddress.h"
#include "provisioning/MacPool.h"
#include "settings/Settings.h"

#include <QTextStream>

#include <cstdio>

namespace provisioning {
namespace {

const QString kInit = QStringLiteral("--pool-init");
const QString kDatabase = QStringLiteral("--database");

void printUsage(QTextStream &err)
{
    err << PoolCommandUsage();
}

// Returns the status as well as printing, so the parser can report a problem and leave in one
// statement.
int usageError(QTextStream &err, const QString &problem)
{
    err << "velmora: " << problem << "\n";
    printUsage(err);
    return kPoolCommandUsage;
}

} // namespace

QString PoolCommandUsage()
{
    return QStringLiteral("usage: velmora --pool-init NAME FIRST LAST [--database CONNINFO]\n"
                          "Creates the tables of the shared MAC address pool when missing, and pool NAME\n"
                          "handing out the addresses FIRST to LAST (both included, written as\n"
                          "aa:bb:cc:dd:ee:ff). CONNINFO is a libpq connection string without a password\n"
                          "(that belongs in ~/.pgpass or PGPASSWORD); without --database it comes from\n"
                          "Database= in section [Pool] of the settings file.\n");
}

// On failure only the reply is filled in and told stays empty.
PoolCreation CreatePool(const PoolSettings &pool, const QString &first, const QString &last)
{
    MacPool macPool(pool);
    PoolCreation creation;
    creation.reply = macPool.create(first, last);
    if (!creation.reply.ok())
        return creation;
    // create() has checked both addresses.
    const quint64 firstNumber = *MacToNumber(first);
    const quint64 lastNumber = *MacToNumber(last);
    // Both ends belong to the pool, hence the + 1: addresses ending in 00 to 0f make 15 - 0 + 1 =
    // 16. The addresses are written back from their numbers, not as they were typed.
    creation.told = QStringLiteral("Created MAC address pool \"%1\" at %2: %3 to %4, %5 addresses.")
                        .arg(pool.name, macPool.server(), MacFromNumber(firstNumber), MacFromNumber(lastNumber))
                        .arg(lastNumber - firstNumber + 1);
    return creation;
}

std::optional<int> RunPoolCommand(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    // A lone --database counts as a pool command too, so the forgotten --pool-init is reported
    // instead of a window opening.
    if (!arguments.contains(kInit) && !arguments.contains(kDatabase))
        return std::nullopt;

    // Being optional keeps "not given" apart from "given but empty": an explicit empty value does
    // not fall back to the settings file.
    std::optional<QString> database;
    QStringList init;
    bool haveInit = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // The value is taken as it stands, even if it looks like an option.
        if (argument == kDatabase && !database && i + 1 < arguments.size()) {
            database = arguments.at(++i);
        } else if (argument == kInit && !haveInit && i + 3 < arguments.size()) {
            haveInit = true;
            init = arguments.mid(i + 1, 3);
            // Skips the three values; the loop's own step then moves past the last one. With
            // --pool-init at 0, i becomes 3 and the next argument looked at is 4.
            i += 3;
        } else if (argument == kDatabase || argument == kInit) {
            // A known option gets here only when a branch above turned it down, for too few values
            // or a second use.
            return usageError(err, QStringLiteral("%1 is missing its values or given twice.").arg(argument));
        } else {
            return usageError(err, QStringLiteral("unexpected argument \"%1\".").arg(argument));
        }
    }
    if (!haveInit)
        return usageError(err, QStringLiteral("%1 says where, but not what: %2 is missing.").arg(kDatabase, kInit));

    PoolSettings pool;
    pool.name = init.at(0);
    if (database) {
        pool.database = *database;
    } else {
        settings::BuildIniPath();
        // Only the connection string comes from the settings; the pool's name stays the one from
        // the command line.
        pool.database = ReadPoolSettings().database;
        if (pool.database.isEmpty()) {
            err << QStringLiteral("velmora: no pool database: give --database CONNINFO, or set %1= in section "
                                  "[%2] of %3.\n")
                       .arg(QLatin1String(settings::kPoolDatabaseKey.name),
                            QLatin1String(settings::kPoolDatabaseKey.section), g_szIniPath);
            return kPoolCommandRefused;
        }
    }
    const PoolCreation creation = CreatePool(pool, init.at(1), init.at(2));
    if (!creation.reply.ok()) {
        err << "velmora: " << creation.reply.message << "\n";
        return kPoolCommandRefused;
    }
    out << creation.told << "\n";
    return kPoolCommandDone;
}

std::optional<int> RunPoolCommand(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Both streams buffer their text and flush when they are destroyed on return, so the output is
    // written before the caller can exit.
    QTextStream out(stdout);
    QTextStream err(stderr);
    return RunPoolCommand(arguments, out, err);
}

} // namespace provisioning
