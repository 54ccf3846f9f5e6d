#pragma once

#include "cli/CliOptions.h"
#include "cli/Output.h"

namespace cli {

// Carries out one parsed command line; returns the exit status.
int RunCommand(const CliOptions &options, Output &output);

} // namespace cli
