#pragma once

// A board command on several ports at once: every board runs the same
// steps on its own port, in one event loop, each on its own station with
// its own record rows and images; a failure stops only its own board.
//
// The exit status is the worst board's: 3 (a port can't be reached) over 1
// (a step failed or was refused) over 4 (a record row was kept nowhere)
// over 0; 2 when the command line or the settings are wrong, before any
// board is touched.

#include "cli/CliOptions.h"

namespace cli {

// flash: every board its own images, served by one built-in server.
int FlashOnBoards(const CliOptions &options);
// A command of one step: the step of its row (CommandRow::step) on every board.
int RunStepOnBoards(const CliOptions &options);

// The worse of two board statuses in that order.
int WorseStatus(int a, int b);

} // namespace cli
