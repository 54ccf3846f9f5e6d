/*
 * Turns console lines into calls of registered commands, following the rules of U-Boot's simple
 * command line. loop() reads a line and gives it to runCommand(), which cuts it at semicolons;
 * each piece goes through processMacros() and parseLine(), and process() then looks the command up
 * and runs it. runCommandList() sends stored text of several lines down the same path. Results
 * travel back as -1 for a failure, 0 for done and 1 for done and repeatable, and loop() uses them
 * to decide what an empty line repeats.
 */
#include "CommandShell.h"

#include "Console.h"
#include "Environment.h"
#include "LineEditor.h"

#include <algorithm>

namespace ubootsim {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

constexpr int kHelpCommandWidth = 10; // CFG_SYS_HELP_CMD_WIDTH

} // namespace

CommandShell::CommandShell(Console &console, Environment &environment, LineEditor &editor)
    : m_console(console), m_environment(environment), m_editor(editor)
{ }

void CommandShell::add(Command command)
{
    m_commands.push_back(std::move(command));
}

// A name of the exact length wins at once, even if it also begins longer ones; otherwise a prefix
// must fit exactly one command. With only "reset" and "run" added, "re.b" has len 2 and finds
// "reset", while "r" fits both and gives null.
const Command *CommandShell::find(const std::string &name) const
{
    // find_cmd_tbl(): compare up to the first '.', accept a unique prefix
    const std::size_t dot = name.find('.');
    const std::size_t len = dot == std::string::npos ? name.size() : dot;
    const Command *candidate = nullptr;
    int found = 0;
    for (const Command &command : m_commands) {
        if (command.name.compare(0, len, name, 0, len) == 0 && command.name.size() >= len) {
            if (command.name.size() == len)
                return &command;
            candidate = &command;
            ++found;
        }
    }
    return found == 1 ? candidate : nullptr;
}

// Expands variables and takes off one level of quotes and backslashes. With a set to 5, the input
// echo ${a} '${a}' \$ becomes echo 5 ${a} $.
std::string CommandShell::processMacros(const std::string &input) const
{
    // cli_simple_process_macros(), state for state
    std::string output;
    std::size_t outputLeft = kBufferSize;
    std::size_t pos = 0;
    std::size_t inputLeft = input.size();
    std::size_t varNameStart = 0;
    int state = 0; // 0 wait for '$', 1 for '(' or '{', 2 for ')' or '}', 3 for '\''
    char prev = '\0';

    auto emit = [&](char c) {
        if (outputLeft) {
            output += c;
            --outputLeft;
        }
    };

    while (inputLeft && outputLeft) {
        char c = input[pos++];
        --inputLeft;
        if (state != 3) {
            if (c == '\\' && prev != '\\') {
                // The escaped character is counted here as well. A backslash at the very end has
                // nothing to escape, so the scan stops and leaves it out.
                if (inputLeft-- == 0)
                    break;
                prev = c;
                c = input[pos++];
            }
        }
        switch (state) {
        case 0:
            // The quotes are not put out themselves. Between them nothing is expanded and
            // backslashes are kept.
            if (c == '\'' && prev != '\\') {
                state = 3;
                break;
            }
            if (c == '$' && prev != '\\')
                ++state;
            else
                emit(c);
            break;
        case 1:
            if (c == '(' || c == '{') {
                ++state;
                varNameStart = pos;
            } else {
                // No bracket follows, so the '$' held back in state 0 is put out after all: "$x"
                // stays "$x".
                state = 0;
                emit('$');
                emit(c);
            }
            break;
        case 2:
            if (c == ')' || c == '}') {
                // pos is already past the closing bracket: in "${ip}" the name starts at 2 and pos
                // is 5, so the length is 5 - 2 - 1 = 2.
                const std::string name = input.substr(varNameStart, pos - varNameStart - 1);
                // An unset variable leaves nothing behind. A value is not scanned again, so a '$'
                // inside it stays as it is.
                if (const auto value = m_environment.get(name)) {
                    for (const char v : *value) {
                        if (!outputLeft)
                            break;
                        emit(v);
                    }
                }
                state = 0;
            }
            break;
        case 3:
            if (c == '\'' && prev != '\\')
                state = 0;
            else
                emit(c);
            break;
        }
        prev = c;
    }
    if (!outputLeft && !output.empty())
        output.pop_back(); // the NUL took the last place
    return output;
}

// Quotes mean nothing here, so a blank from a quoted text or a variable's value also splits words.
// After kMaxArgs words, anything further, even one blank, brings the message, and the words found
// so far are still returned.
std::vector<std::string> CommandShell::parseLine(const std::string &line)
{
    std::vector<std::string> argv;
    std::size_t pos = 0;
    while (argv.size() < kMaxArgs) {
        while (pos < line.size() && isBlank(line[pos]))
            ++pos;
        if (pos >= line.size())
            return argv;
        const std::size_t start = pos;
        while (pos < line.size() && !isBlank(line[pos]))
            ++pos;
        argv.push_back(line.substr(start, pos - start));
        if (pos >= line.size())
            return argv;
        ++pos;
    }
    m_console.printf("** Too many args (max. %zu) **\n", kMaxArgs);
    return argv;
}

int CommandShell::usage(const Command &command)
{
    m_console.printf("%s - %s\n\n", command.name.c_str(), command.usage.c_str());
    m_console.printf("Usage:\n%s ", command.name.c_str());
    m_console.puts(command.help);
    m_console.putc('\n');
    return 1;
}

int CommandShell::help(const std::vector<std::string> &argv)
{
    if (argv.size() == 1) {
        std::vector<const Command *> sorted;
        for (const Command &command : m_commands)
            sorted.push_back(&command);
        // Sorts pointers, so m_commands keeps the order in which commands were added.
        std::sort(sorted.begin(), sorted.end(), [](const Command *a, const Command *b) { return a->name < b->name; });
        for (const Command *command : sorted) {
            if (m_console.ctrlc())
                return 1;
            m_console.printf("%-*s- %s\n", kHelpCommandWidth, command->name.c_str(), command->usage.c_str());
        }
        return 0;
    }
    int rcode = 0;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (const Command *command = find(argv[i])) {
            rcode |= usage(*command);
        } else {
            m_console.printf("Unknown command '%s' - try 'help' without arguments for list of all known commands\n\n",
                             argv[i].c_str());
            rcode = 1;
        }
    }
    return rcode;
}

// Returns 0 for success; an unknown command or a usage error gives 1.
int CommandShell::process(int flag, const std::vector<std::string> &argv, int *repeatable)
{
    // cmd_process()
    const Command *command = find(argv[0]);
    if (!command) {
        m_console.printf("Unknown command '%s' - try 'help'\n", argv[0].c_str());
        return 1;
    }
    int rc = kCmdRetSuccess;
    // argv includes the command's own name, so a maxArgs of 2 allows one argument.
    if (argv.size() > std::size_t(command->maxArgs)) {
        rc = kCmdRetUsage;
    } else if (command->isBootd) {
        // flag is a local copy, so the mark reaches the command being run but not the commands
        // after it on the same line.
        if (flag & kCmdFlagBootd) {
            m_console.puts("'bootd' recursion detected\n");
            rc = kCmdRetFailure;
        } else {
            flag |= kCmdFlagBootd;
        }
    }
    if (rc == kCmdRetSuccess) {
        // The and-ing below means that one command that may not be repeated makes the whole line
        // unrepeatable.
        rc = command->run(flag, argv);
        *repeatable &= command->repeatable ? 1 : 0;
    }
    if (rc == kCmdRetUsage)
        rc = usage(*command);
    return rc;
}

// A failing command gives -1 in the end but does not stop the ones after it; only Ctrl-C does. An
// old Ctrl-C is cleared first so that it cannot end this line.
int CommandShell::runCommand(const std::string &cmd, int flag)
{
    // cli_simple_run_command()
    m_console.clearCtrlc();
    if (cmd.empty())
        return -1;
    if (cmd.size() >= kBufferSize) {
        m_console.puts("## Command too long!\n");
        return -1;
    }

    int repeatable = 1;
    int rc = 0;
    std::size_t str = 0;
    while (str < cmd.size()) {
        // find the separator: ';' outside quotes, not escaped, not first
        bool inQuotes = false;
        // In "a;b" sep stops at 1, the token is "a" and str moves to 2. A ';' right at str does
        // not separate but stays in the token.
        std::size_t sep = str;
        for (; sep < cmd.size(); ++sep) {
            const bool escaped = sep > 0 && cmd[sep - 1] == '\\';
            if (cmd[sep] == '\'' && !escaped)
                inQuotes = !inQuotes;
            if (!inQuotes && cmd[sep] == ';' && sep != str && !escaped)
                break;
        }
        const std::string token = cmd.substr(str, sep - str);
        str = sep < cmd.size() ? sep + 1 : sep;

        // Variables are expanded after the split, so a ';' inside a value is plain text and starts
        // no new command.
        const std::vector<std::string> argv = parseLine(processMacros(token));
        if (argv.empty()) {
            rc = -1;
            continue;
        }
        if (process(flag, argv, &repeatable))
            rc = -1;
        if (m_console.hadCtrlc())
            return -1;
    }
    return rc ? rc : repeatable;
}

// Folds 0 and 1, which differ only in whether the line may be repeated, into success.
int CommandShell::runCommandChecked(const std::string &line, int flag)
{
    return runCommand(line, flag) == -1 ? 1 : 0;
}

// Stops at the first line that fails, unlike the commands within one line.
int CommandShell::runCommandList(const std::string &text, int)
{
    // cli_simple_run_command_list(): each non-empty line, flag 0
    std::size_t start = 0;
    // A last line without '\n' runs too: its end becomes text.size(), and start then passes the
    // size and ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (!line.empty() && runCommand(line, 0) < 0)
            return 1;
        start = end + 1;
    }
    return 0;
}

// An empty line runs lastCommand again with the repeat flag. An interrupted one runs nothing and
// leaves rc alone, so a repeatable command can still be repeated afterwards.
void CommandShell::loop()
{
    std::string lastCommand;
    int rc = 1;
    for (;;) {
        std::string line;
        const int len = m_editor.readLine(kPrompt, &line);
        int flag = 0;
        if (len > 0)
            lastCommand = line.substr(0, kBufferSize);
        else if (len == 0)
            flag |= kCmdFlagRepeat;

        if (len == -1)
            m_console.puts("<INTERRUPT>\n");
        else
            rc = runCommand(lastCommand, flag);

        // After a failure or an unrepeatable line, Enter finds an empty text, for which
        // runCommand() does nothing and returns -1.
        if (rc <= 0)
            lastCommand.clear();
    }
}

} // namespace ubootsim
