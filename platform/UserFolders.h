#pragma once

// The folders where a user's programs keep their files, as the XDG base
// directory rules name and create them.

#include "platform/Result.h"

#include <QString>

namespace platform {

// $variable when it holds an absolute path (the rules ignore a relative
// one), else fallbackBelowHome below the home folder; for example
// XdgBaseFolder("XDG_STATE_HOME", ".local/state").
QString XdgBaseFolder(const char *variable, const char *fallbackBelowHome);

// Creates folder and the missing ones above it, each 0700 as the rules ask;
// folders that exist stay as they are. A failure names the folder and
// gives the system's reason.
Result<void> MakePrivateFolders(const QString &folder);

} // namespace platform
