#pragma once

// The commands for the line's MAC address pool in PostgreSQL: pool init,
// pool status, pool flush. With --json each prints one object.

#include "cli/CliOptions.h"
#include "cli/Output.h"
#include "provisioning/MacPool.h"

namespace cli {

// The exit status of the pool's answer: 0, 2 for bad settings, 3 when it
// can't be reached, else 1.
int PoolExitStatus(const provisioning::PoolReply &reply);

int RunPoolInit(const CliOptions &options, Output &output);
int RunPoolStatus(const CliOptions &options, Output &output);
int RunPoolFlush(const CliOptions &options, Output &output);

} // namespace cli
