// help, version, echo, sleep, run, reset, boot/bootd, bootm

#include "Console.h"
#include "Firmware.h"
#include "UbootText.h"

#include <chrono>

namespace ubootsim {

namespace {

// Adds the basic commands to the shell's table as small lambdas. help and ? go straight to the
// shell, while the others call the private methods here, which return a command result or, like
// reset(), leave by an exception.
class CoreCommands : public CommandGroup
{
public:
    explicit CoreCommands(Firmware &firmware) : m_firmware(firmware), m_console(firmware.console())
    {
        CommandShell &shell = firmware.shell();
        const std::string helpText = "\n"
                                     "\t- print brief description of all commands\n"
                                     "help command ...\n"
                                     "\t- print detailed usage of 'command'";
        // The second field is the largest argv size and counts the command name itself, so sleep
        // has 2 for its name and one delay.
        shell.add({"help", int(CommandShell::kMaxArgs), true, "print command description/usage", helpText,
                   [&shell](int, const std::vector<std::string> &argv) { return shell.help(argv); }});
        shell.add({"?", int(CommandShell::kMaxArgs), true, "alias for 'help'", "",
                   [&shell](int, const std::vector<std::string> &argv) { return shell.help(argv); }});
        shell.add({"version", 1, true, "print monitor, compiler and linker version", "",
                   [this](int, const std::vector<std::string> &) { return version(); }});
        shell.add({"echo", int(CommandShell::kMaxArgs), true, "echo args to console",
                   "[-n] [args..]\n    - echo args to console; -n suppresses newline",
                   [this](int, const std::vector<std::string> &argv) { return echo(argv); }});
        shell.add({"sleep", 2, true, "delay execution for some time",
                   "N\n    - delay execution for N seconds (N is _decimal_ and can be\n      fractional)",
                   [this](int, const std::vector<std::string> &argv) { return sleep(argv); }});
        shell.add({"run", int(CommandShell::kMaxArgs), true, "run commands in an environment variable",
                   "var [...]\n    - run the commands in the environment variable(s) 'var'",
                   [this](int flag, const std::vector<std::string> &argv) { return run(flag, argv); }});
        // reset() returns void, so the lambda states int as its result type to fit Command::run.
        // The false keeps an empty line from repeating a reset.
        shell.add({"reset", 2, false, "Perform RESET of the CPU",
                   "- cold boot without level specifier\nreset -w - warm reset if implemented",
                   [this](int, const std::vector<std::string> &) -> int { reset(); }});
        // Each name gets its own table entry, since the Command is moved into the shell.
        for (const char *name : {"boot", "bootd"}) {
            Command boot{name, 1,
                         true, "boot default, i.e., run 'bootcmd'",
                         "",   [this](int flag, const std::vector<std::string> &) { return bootDefault(flag); }};
            boot.isBootd = true;
            shell.add(std::move(boot));
        }
        shell.add({"bootm", int(CommandShell::kMaxArgs), true, "boot application image from memory",
                   "[addr [arg ...]]\n    - boot application image stored in memory\n"
                   "\tpassing arguments 'arg ...'; when booting a Linux kernel,\n"
                   "\t'arg' can be the address of an initrd image",
                   [this](int, const std::vector<std::string> &argv) { return bootm(argv); }});
    }

private:
    int version()
    {
        // display_options_get_banner(false) + compiler and linker versions
        m_console.printf("%s\n\n", board::kVersionString);
        m_console.puts("arm-linux-gnueabihf-gcc (Debian 12.2.0-14) 12.2.0\n");
        m_console.puts("GNU ld (GNU Binutils for Debian) 2.40\n");
        return 0;
    }

    int echo(const std::vector<std::string> &argv)
    {
        std::size_t i = 1;
        bool newline = true;
        // The option counts only as the first argument: "echo -n a b" prints "a b" without a
        // newline, while "echo a -n" prints "a -n".
        if (argv.size() > 1 && argv[1] == "-n") {
            newline = false;
            ++i;
        }
        for (bool space = false; i < argv.size(); ++i, space = true) {
            if (space)
                m_console.putc(' ');
            m_console.puts(argv[i]);
        }
        if (newline)
            m_console.putc('\n');
        return 0;
    }

    int sleep(const std::vector<std::string> &argv)
    {
        if (argv.size() != 2)
            return kCmdRetUsage;
        unsigned long delayMs = dectoul(argv[1]) * 1000UL;
        const std::size_t dot = argv[1].find('.');
        // The digits after the dot are weighted 100, 10 and 1 ms, so "1.25" adds 2 * 100 + 5 * 10
        // = 250 ms. The weight then reaches 0, which ends the loop and ignores a fourth digit.
        if (dot != std::string::npos) {
            unsigned long fraction = 0;
            unsigned mult = 100;
            for (std::size_t i = dot + 1; i < argv[1].size() && mult > 0; ++i, mult /= 10) {
                const char c = argv[1][i];
                if (c < '0' || c > '9') {
                    // One character that is not a digit voids the whole fraction, so "1.2x" adds
                    // nothing to the full seconds.
                    fraction = 0;
                    break;
                }
                fraction += unsigned(c - '0') * mult;
            }
            delayMs += fraction;
        }
        // polls ctrlc() all the time, so pending input is consumed
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
        for (;;) {
            // Each ctrlc() takes one character, so the queue is drained until a ^C turns up, even
            // one typed behind other keys.
            while (m_console.tstc()) {
                if (m_console.ctrlc())
                    return kCmdRetFailure;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return 0;
            // Returns as soon as a key arrives, which is why the time left is worked out again on
            // every round.
            m_console.waitForInput(int(left.count()));
        }
    }

    // Runs the named variables from left to right and stops at the first that is undefined or
    // fails. Names are looked up only when their turn comes: in "run a b" with b undefined, a has
    // already been executed when the error appears.
    int run(int flag, const std::vector<std::string> &argv)
    {
        if (argv.size() < 2)
            return kCmdRetUsage;
        for (std::size_t i = 1; i < argv.size(); ++i) {
            // get() hands back a copy, so the script may change or delete its own variable while
            // it runs.
            const auto text = m_firmware.environment().get(argv[i]);
            if (!text) {
                m_console.printf("## Error: \"%s\" not defined\n", argv[i].c_str());
                return 1;
            }
            // kCmdFlagEnv is added to the caller's flags, so a repeat flag is passed down to the
            // nested commands as well.
            if (const int ret = m_firmware.shell().runCommandChecked(*text, flag | kCmdFlagEnv))
                return ret;
        }
        return 0;
    }

    [[noreturn]] void reset()
    {
        m_console.puts("resetting ...\n");
        // Up to a chunk of output may still be buffered, and the exception would otherwise
        // overtake the message. It also unwinds any run or boot commands nested above.
        m_console.flush();
        throw ResetRequested{};
    }

    int bootDefault(int flag)
    {
        // do_bootd(): run_command(env_get("bootcmd"), flag)
        const auto bootcmd = m_firmware.environment().get("bootcmd");
        // An unset bootcmd is passed on as an empty line, whereas run reports an undefined
        // variable.
        return m_firmware.shell().runCommandChecked(bootcmd.value_or(std::string()), flag);
    }

    int bootm(const std::vector<std::string> &argv)
    {
        // The address is read as hexadecimal; without one the firmware's image load address is
        // used.
        const std::uint32_t address = argv.size() > 1 ? hextoul(argv[1]) : m_firmware.imageLoadAddress();
        std::uint8_t header[8] = {};
        m_firmware.ram().read(address, header, sizeof header);
        // Built with shifts, most significant byte first, so the host's byte order does not
        // matter: 27 05 19 56 in RAM gives 0x27051956. The casts keep the top byte from being
        // shifted into the sign bit of an int.
        const std::uint32_t magic =
            std::uint32_t(header[0]) << 24 | std::uint32_t(header[1]) << 16 | std::uint32_t(header[2]) << 8 | header[3];
        // genimg_get_format(): legacy uImage or FIT; anything else is no
        // kernel at all (a blank NAND read back gives 0xff...).
        if (magic == 0x27051956) {
            m_console.printf("## Booting kernel from Legacy Image at %08lx ...\n", static_cast<unsigned long>(address));
        } else if (magic == 0xd00dfeed) {
            m_console.printf("## Loading kernel from FIT Image at %08lx ...\n", static_cast<unsigned long>(address));
        } else {
            m_console.printf("Wrong Image Type for %s command\n", argv[0].c_str());
            m_console.printf("ERROR %d: can't get kernel image!\n", -91); // -EPROTOTYPE
            return 1;
        }
        // Image checks, relocation and the hand-over are not modelled.
        m_console.puts("\nStarting kernel ...\n\n");
        // No return statement follows in this int function, so this call must not come back.
        m_firmware.runOperatingSystem();
    }

    Firmware &m_firmware;
    Console &m_console;
};

} // namespace

// Constructing the group is what registers the commands. Their lambdas hold its this pointer, so
// the caller must keep the returned object for as long as the shell can run them.
std::unique_ptr<CommandGroup> addCoreCommands(Firmware &firmware)
{
    return std::make_unique<CoreCommands>(firmware);
}

} // namespace ubootsim
