#pragma once

// One command of velmora-cli as the command table (CommandTable.h) holds
// it: its name, the options and words it takes, its help, and the
// functions that carry it out. A new command is a new row and its run
// function.

#include "cli/CliOptions.h"

#include <QString>

namespace cli {

class Output;
struct OneStep;

// Where the overview (help) lists a command.
enum class Group {
    Board,   // "Commands that work on a board"
    Pool,    // "Commands for the line's MAC address pool"
    Program, // the program's own (help, version): the overview's text names them
    Hidden,  // nowhere, and the shell's completion neither (--list)
};

// What a command's words that are no option are.
enum class Words {
    Arguments, // exactly the words its `arguments` name ("NAME FIRST LAST"); none when it names none
    Topic,     // the rest of the line is one topic: help COMMAND
    Unparsed,  // the rest of the line as it is, options and all
};

struct CommandRow
{
    const char *name; // as typed: "flash", or a sub-command "pool init"
    Group group;
    Options options; // the options it takes besides --help, which every command takes
    Words words;
    const char *arguments; // Words::Arguments: their names ("NAME FIRST LAST"); "" for none
    const char *summary;   // the overview's words for it, one line a line; nullptr for no board or pool command
    const char *help;      // its own help (help NAME, NAME --help); nullptr: none
    // Why the options given can't do, before anything runs ("erase ...
    // confirm with --yes."); empty when they can. nullptr: they always can.
    QString (*refusal)(const CliOptions &options);
    // Carries it out with one port or none; its exit status.
    int (*run)(const CliOptions &options, Output &output);
    // The same with several ports; nullptr: it works on one board.
    int (*runOnBoards)(const CliOptions &options);
    // A command of one step on a board (model, reset, ...): the step, which
    // run and runOnBoards carry out. nullptr for the others.
    const OneStep *step;
};

} // namespace cli
