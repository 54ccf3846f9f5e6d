#pragma once

// velmora-cli's command line read against the command table: one command,
// then its options in any order.

#include "base/Result.h"
#include "cli/CliOptions.h"

#include <QStringList>

namespace cli {

// `arguments` without the program's name. A failure says why the command
// line is wrong.
base::Result<CliOptions> ParseCommandLine(const QStringList &arguments);

} // namespace cli
