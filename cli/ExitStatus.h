#pragma once

namespace cli {

// velmora-cli's exit statuses, as scripts test them.
enum ExitStatus : int {
    kAllDone = 0,     // every step ended well
    kStepFailed = 1,  // a step failed or was stopped; nothing after it was sent
    kBadUsage = 2,    // the command line or the settings file is wrong
    kUnreachable = 3, // the port or the pool can't be reached
};

} // namespace cli
