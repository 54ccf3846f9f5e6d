#pragma once

// What a table of commands tells a person and the shell: a command by its
// name, the sub-commands of a word, the help texts and the words of the
// shell's completion. The table itself is CommandTable().

#include "cli/CommandRow.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace cli {

using CommandRows = std::vector<CommandRow>;

// The row named `name` ("flash", "pool init"); nullptr for none.
const CommandRow *FindCommand(const CommandRows &rows, const QString &name);

// The sub-commands of `word` in the table's order ("init", "status",
// "flush" for "pool"); empty when it has none.
QStringList SubCommands(const CommandRows &rows, const QString &word);

// The overview for an empty topic, else the help of one command ("flash",
// "pool init", "pool" for its sub-commands' help); empty for a topic that
// is no command with help of its own.
QString HelpText(const CommandRows &rows, const QString &topic);

// What the shell's completion offers, one word a line: "commands" (with a
// command, its sub-commands), "options COMMAND...", "boards", "ports",
// "bauds" (the dialog's baud rates). Empty when `what` names none of them.
QStringList CompletionWords(const CommandRows &rows, const QStringList &what);

} // namespace cli
