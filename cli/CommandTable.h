#pragma once

// velmora-cli's commands: one row each (CommandRow.h), in the order the
// overview lists them.

#include "cli/CommandWords.h"

namespace cli {

const CommandRows &CommandTable();

// Carries out a parsed command line: its command's run, or with several
// ports its runOnBoards. Returns the exit status.
int RunCommand(const CliOptions &options, Output &output);

} // namespace cli
