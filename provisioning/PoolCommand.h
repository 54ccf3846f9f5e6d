#pragma once

// The pool's command line, for whoever sets the pool up; it runs before
// and without any window:
//
//   velmora --pool-init NAME FIRST LAST [--database CONNINFO]
//
// creates the pool's tables when missing and pool NAME handing out FIRST to
// LAST (both included; addresses as aa:bb:cc:dd:ee:ff). Without --database
// the connection string comes from [Pool] Database of the settings file.

#include "provisioning/MacPool.h"

#include <QStringList>

#include <optional>

class QTextStream;

namespace provisioning {

// Exit statuses.
inline constexpr int kPoolCommandDone = 0;
inline constexpr int kPoolCommandRefused = 1;
inline constexpr int kPoolCommandUsage = 2;

// The pool command's usage, also part of the window program's --help.
QString PoolCommandUsage();

// Creates the tables when missing and pool `pool.name` handing out first
// to last; `told` says what was created when the reply is Done.
struct PoolCreation
{
    PoolReply reply;
    QString told;
};
PoolCreation CreatePool(const PoolSettings &pool, const QString &first, const QString &last);

// Carries out the pool command in arguments (the program's name left out);
// nullopt when they hold none, and the window should start.
std::optional<int> RunPoolCommand(const QStringList &arguments, QTextStream &out, QTextStream &err);
// The same on the program's arguments, printing on stdout and stderr.
std::optional<int> RunPoolCommand(int argc, char **argv);

} // namespace provisioning
