#pragma once

// The simple command-line parser and command table of U-Boot:
// common/cli_simple.c (';' splitting unless quoted or escaped, ${var} and
// $(var) expansion, blank-separated arguments, the read-run loop that
// repeats the last line on an empty one when every command in it was
// repeatable), common/command.c (unique-prefix lookup, max-args check,
// "Unknown command", usage text, help) and run_command_list() of
// common/cli.c.

#include <functional>
#include <string>
#include <vector>

namespace ubootsim {

class Console;
class Environment;
class LineEditor;

// include/command.h
enum CommandFlag { kCmdFlagRepeat = 0x0001, kCmdFlagBootd = 0x0002, kCmdFlagEnv = 0x0004 };
enum CommandResult { kCmdRetSuccess = 0, kCmdRetFailure = 1, kCmdRetUsage = -1 };

struct Command
{
    std::string name;
    int maxArgs = 1;
    bool repeatable = false;
    std::string usage;
    std::string help; // long help; U-Boot prints it after "Usage:\n<name> "
    std::function<int(int flag, const std::vector<std::string> &argv)> run;
    bool isBootd = false;
};

class CommandShell
{
public:
    // CONFIG_SYS_CBSIZE, CONFIG_SYS_MAXARGS, CONFIG_SYS_PROMPT
    static constexpr std::size_t kBufferSize = 1024;
    static constexpr std::size_t kMaxArgs = 64;
    static constexpr const char *kPrompt = "=> ";

    CommandShell(Console &console, Environment &environment, LineEditor &editor);

    void add(Command command);
    const Command *find(const std::string &name) const;

    // cli_simple_run_command(): 1 when repeatable, 0 when not, -1 on error.
    int runCommand(const std::string &line, int flag);
    // run_command(): 0 on success, 1 on error.
    int runCommandChecked(const std::string &line, int flag);
    // run_command_list(): runs line by line, stops at the first failure.
    int runCommandList(const std::string &text, int flag);
    // cli_simple_loop(): never returns (exceptions end it).
    [[noreturn]] void loop();

    int usage(const Command &command);
    // _do_help()
    int help(const std::vector<std::string> &argv);

private:
    std::string processMacros(const std::string &input) const;
    std::vector<std::string> parseLine(const std::string &line);
    int process(int flag, const std::vector<std::string> &argv, int *repeatable);

    Console &m_console;
    Environment &m_environment;
    LineEditor &m_editor;
    std::vector<Command> m_commands;
};

} // namespace ubootsim
