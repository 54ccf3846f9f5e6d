#pragma once

#include <functional>

namespace testsupport {

// How long a test waits for something that comes within moments when all
// is well; only a failing test waits this long.
constexpr int kWaitMs = 10000;

// Processes events until `condition` holds or timeoutMs passed; tells
// whether it holds.
bool WaitUntil(const std::function<bool()> &condition, int timeoutMs = kWaitMs);

} // namespace testsupport
