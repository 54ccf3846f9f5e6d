#pragma once

#include <QString>

namespace cli {

// The overview for an empty topic, else the help of one command ("flash",
// "pool init"); empty for a topic that is no command.
QString HelpText(const QString &topic);

} // namespace cli
