#pragma once

namespace cli {

// velmora-cli's exit statuses, as scripts test them.
enum ExitStatus : int {
    kAllDone = 0,     // every step ended well
    kStepFailed = 1,  // a step failed or was stopped; nothing after it was sent
    kBadUsage = 2,    // the command line or the settings file is wrong
    kUnreachable = 3, // the port or the pool can't be reached
    kRowNotKept = 4,  // the board's steps ended well, but a record row was written neither to the
                      // record file nor to the line's database (or its outbox)
};

} // namespace cli
