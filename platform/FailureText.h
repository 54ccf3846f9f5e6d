#pragma once

// base::Result carries its reasons in UTF-8; Qt code shows them as QString.

#include "base/Result.h"

#include <QString>

namespace platform {

inline QString ReasonText(const base::Failure &failure)
{
    return QString::fromStdString(failure.reason);
}

// Empty when the result is a success.
template <typename T> QString ReasonText(const base::Result<T> &result)
{
    return QString::fromStdString(result.reason());
}

} // namespace platform
