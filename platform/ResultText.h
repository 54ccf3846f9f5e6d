#pragma once

// base::Result (base/Result.h) for the Qt layers: a failure made from Qt
// text, and its reason read back as Qt text. The reason travels as UTF-8.

#include "base/Result.h"

#include <QString>

namespace platform {

// A failure that says why in `reason`, with the system's error number
// behind it when one caused it.
inline base::Failure Failed(const QString &reason, int systemError = 0)
{
    return base::Failure{reason.toStdString(), systemError};
}

// Why it failed; empty for a result that succeeded.
inline QString ReasonText(const base::Failure &failure)
{
    return QString::fromStdString(failure.reason);
}

template <typename T> QString ReasonText(const base::Result<T> &result)
{
    return QString::fromStdString(result.reason());
}

} // namespace platform
