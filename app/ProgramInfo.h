#pragma once

// The window program's --help and --version. They are answered before any
// QApplication exists, so they need no display: the manual page is made
// from them at build time.

#include <optional>

// The exit status when argv asks for the help or the version (printed on
// stdout); nullopt otherwise.
std::optional<int> RunInfoOption(int argc, char **argv);
