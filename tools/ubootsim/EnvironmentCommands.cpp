// printenv, setenv, saveenv (cmd/nvedit.c)

#include "Firmware.h"

namespace ubootsim {

namespace {

// Registers its commands in the constructor and keeps no state of its own. The lambdas capture
// references to objects inside the Firmware passed in, not to the constructor's locals, so they
// stay usable for as long as that Firmware lives.
class EnvironmentCommands : public CommandGroup
{
public:
    explicit EnvironmentCommands(Firmware &firmware)
    {
        CommandShell &shell = firmware.shell();
        Environment &environment = firmware.environment();
        Console &console = firmware.console();
        shell.add({"printenv", int(CommandShell::kMaxArgs), true, "print environment variables",
                   "[-a]\n    - print [all] values of all environment variables\n"
                   "printenv name ...\n    - print value of environment variable 'name'",
                   [&environment, &console](int, const std::vector<std::string> &argv) {
                       return environment.printFromCommand(console, argv);
                   }});
        shell.add({"setenv", int(CommandShell::kMaxArgs), false, "set environment variables",
                   "setenv [-f] name value ...\n"
                   "    - [forcibly] set environment variable 'name' to 'value ...'\n"
                   "setenv [-f] name\n"
                   "    - [forcibly] delete environment variable 'name'",
                   [&environment, &console](int, const std::vector<std::string> &argv) {
                       // argv[0] is the command name, so a bare setenv returns the usage code
                       // here, while "setenv name" has size 2 and goes on to the deletion form.
                       // The cast gives both returns the type int, which the deduced lambda return
                       // type requires.
                       if (argv.size() < 2)
                           return int(kCmdRetUsage);
                       return environment.setFromCommand(console, argv);
                   }});
        // saveEnvironment() gives nonzero on failure, which becomes command status 1.
        shell.add({"saveenv", 1, false, "save environment variables to persistent storage", "",
                   [&firmware](int, const std::vector<std::string> &) { return firmware.saveEnvironment() ? 1 : 0; }});
    }
};

} // namespace

std::unique_ptr<CommandGroup> addEnvironmentCommands(Firmware &firmware)
{
    return std::make_unique<EnvironmentCommands>(firmware);
}

} // namespace ubootsim
