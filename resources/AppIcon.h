#pragma once

#include <QIcon>

namespace resources {

// Registers the icon files bundled into velmora_lib. A static library's
// resources are only there once this has run; AppIcon() calls it itself.
// Safe to call more than once.
void InitResources();

// The program icon in 16, 32 and 48 pixels, for window and task bar.
QIcon AppIcon();

} // namespace resources
