#pragma once

// The commands that work on a board, with one port: each runs its steps on
// the board's station, one at a time, and ends with the exit status of
// how they went. With several ports see Boards.h.

#include "cli/Bench.h"
#include "cli/CliOptions.h"
#include "cli/Output.h"

namespace cli {

int RunFlash(const CliOptions &options, Output &output);
int RunMac(const CliOptions &options, Output &output);
int RunConsole(const CliOptions &options, Output &output);
// A command of one step: the step of its row (CommandRow::step).
int RunOneStep(const CliOptions &options, Output &output);

// The commands of one step.
extern const OneStep kModelStep;
extern const OneStep kResetStep;
extern const OneStep kEraseStep;
extern const OneStep kPrintEnvStep;

} // namespace cli
