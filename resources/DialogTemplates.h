#pragma once

#include "platform/DialogTemplate.h"

#include <QString>

namespace resources {

const platform::DialogTemplate &MainDialogTemplate();  // 102
const platform::DialogTemplate &AboutDialogTemplate(); // 100

// String table: returns an empty text for a number it does not hold.
QString LoadString(int id);

} // namespace resources
