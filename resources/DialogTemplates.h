#pragma once

#include "resources/DialogTemplate.h"

#include <QString>

namespace resources {

const DialogTemplate &MainDialogTemplate();  // 102
const DialogTemplate &AboutDialogTemplate(); // 100

// String table: returns an empty text for a number it does not hold.
QString LoadString(int id);

} // namespace resources
