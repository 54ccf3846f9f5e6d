#pragma once

#include <functional>

namespace testsupport {

// Processes events until `condition` holds or timeoutMs passed; tells
// whether it holds.
bool WaitUntil(const std::function<bool()> &condition, int timeoutMs);

} // namespace testsupport
