#include "cli/CommandTable.h"

#include "cli/BoardCommands.h"
#include "cli/Boards.h"
#include "cli/ExitStatus.h"
#include "cli/Output.h"
#include "cli/PoolCommands.h"

#include <QCoreApplication>

#include <cstdio>

namespace cli {

namespace {

// What every command on a board takes.
constexpr Options kBoardOptions = Option::Port | Option::Baud | Option::Board | Option::Json;
constexpr Options kPoolOptions = Option::Database | Option::Json;

// Each command's own help, as help COMMAND prints it.
const char kFlashHelp[] = R"(usage: velmora-cli flash [--port PORT] [--board NAME] [--uboot FILE] [--kernel FILE]
                         [--logo FILE] [--rootfs FILE] [--server-ip ADDRESS]
                         [--board-ip ADDRESS] [--tftp-port N | --no-tftp]
                         [--tftp-window N] [--no-verify] [--baud RATE] [--json]
       velmora-cli flash --port PORT,PORT,... [--board-ip PORT=ADDRESS]...
                         [--kernel FILE] [--kernel PORT=FILE]... (the same for
                         --uboot, --logo, --rootfs) [other options as above]

Writes each image given into the NAND region of the board type, in the order
given. Every image is checked before the first line goes out (it must be a
regular file here, have a name U-Boot does not cut, fit its region, and no two
images may share a bare name); a refused image sends nothing at all. Each
image is opened once, when it is checked: it is hashed and served from that
open file, so a file renamed over its path afterwards changes nothing. Each
image is then the dialog's button: the address lines, the download (mw.b ...;
tftp ADDR NAME), and only once the board has printed "Bytes transferred = N"
with N the image's size, the erase and write. A step that fails ends the
command (on several ports, that board's work): nothing after it is sent.

Verification ([Flash] Verify=1, the default): before the erase the board sums
its copy with "crc32 ADDR LEN", and only the file's CRC-32 lets the erase go
("verified": crc32). After the write of an image other than a YAFFS2 root file
system the board reads NAND back ("nand read ADDR OFFSET LEN") and sums it
again; a different sum fails the step, and the board must not be shipped
("verified": crc32+readback). A board without crc32 is told once and keeps the
size of the download as its proof ("verified": size).

  --server-ip ADDRESS  the TFTP server the board fetches from; default: this
                       PC's address on the board's network
  --board-ip ADDRESS   the board's address; default: the port's own (below),
                       else IP in [Config]
  --board-ip PORT=ADDRESS
                       the address of the board on PORT (repeat it per port);
                       default: PORT.IP in [Ports], e.g. COM3.IP=192.168.1.103
  --kernel PORT=FILE   with several ports: the board on PORT gets FILE instead
                       of the --kernel FILE of the others (likewise --uboot,
                       --logo, --rootfs)
  --tftp-port N        the built-in server's port instead of [TFTP] Port (69)
  --no-tftp            no built-in server: the board fetches from another one
  --tftp-window N      the TFTP window the board asks the built-in server for,
                       instead of [TFTP] WindowSize (16); 0 leaves the board's
                       environment alone
  --no-verify          no crc32 and no read-back: only the size is proof

Several ports flash their boards at once. Each board's images are checked
before its own first line; a board with a refused image sends nothing and the
others go on. The built-in server serves each board only its own images, and
only to its own address: two boards may fetch the same bare name and get
different files. Another server (--no-tftp, [TFTP] Enabled=0) can't tell the
boards apart, so PORT=FILE then is refused.

The built-in TFTP server serves exactly the images of the command, under their
bare names, to the board's address while it runs: velmora-tftpd, shared by
every Velmora program on this PC (started when none runs), or where it is not
installed a server of this program's own. Port 69 needs the right to bind it,
given to velmora-tftpd alone (see README).
When it can't start (the port is taken, no right to bind), no image is sent
(exit 1): only --no-tftp or [TFTP] Enabled=0 means another server.

With the built-in server, "setenv tftpwindowsize N" goes before each download
and "setenv tftpwindowsize" (which deletes it) after it: U-Boot 2020.07 and
later then fetch N blocks per acknowledgement; older ones ignore it. The
variable is never saved on the board: every line that saves the environment
(the boot loader's, mac, model) is preceded by its deletion.
)";

const char kMacHelp[] = R"(usage: velmora-cli mac [--port PORT] [--pool NAME] [--tftp-window N]
                       [--baud RATE] [--json]

One board at a time: give mac one --port.

Gives the board the next MAC address: "setenv ethaddr ADDRESS; saveenv", read
until the environment is saved. Without a [Pool] section the address comes
from MAC in the settings file, advanced under its lock before it is sent (the
counter the dialogs share). With [Pool] Database (and --pool NAME or [Pool]
Name) it comes from the line's pool; when the database can't be reached
nothing is handed out (exit 3). An address the board refuses (write-once
ethaddr) is given back when nobody took one meanwhile. Unless [TFTP]
WindowSize (or --tftp-window) is 0 or the built-in server is off,
"setenv tftpwindowsize" goes first, so a download's window is never saved.
)";

const char kModelHelp[] = R"(usage: velmora-cli model [--port PORT] [--board NAME] [--tftp-window N]
                         [--baud RATE] [--json]

Gives the board its model name, the board type's name: "setenv model NAME;
saveenv", read until the environment is saved. As for mac, "setenv
tftpwindowsize" goes first unless the window is 0 or the server is off.

--port COM1,COM2,... (or --port repeated) does it on every board at once.
)";

const char kResetHelp[] = R"(usage: velmora-cli reset [--port PORT] [--enter-uboot] [--baud RATE] [--json]

Sends "reset". With --enter-uboot, answers the autoboot countdown with a CR
(also after 2 s when no countdown was recognised) and waits for the prompt
(at most 10 s).

--port COM1,COM2,... (or --port repeated) does it on every board at once.
)";

const char kEraseHelp[] = R"(usage: velmora-cli erase --yes [--port PORT] [--server-ip ADDRESS]
                       [--board-ip ADDRESS] [--baud RATE] [--json]
       velmora-cli erase --yes --port PORT,PORT,... [--board-ip PORT=ADDRESS]...

Sends the address lines and the bare "nand erase", and waits for the board to
finish. On older boards this wipes everything, the boot loader included:
--yes confirms it.
)";

const char kPrintEnvHelp[] = R"(usage: velmora-cli printenv [--port PORT] [--baud RATE] [--json]

Sends "printenv" and waits until the board's prompt is back. The environment
is the board's console output (stdout, or stderr with --json).

--port COM1,COM2,... (or --port repeated) does it on every board at once.
)";

const char kConsoleHelp[] = R"(usage: velmora-cli console [--port PORT] [--baud RATE]

One board at a time: give console one --port.

Passes the board's console through to this terminal, in raw mode: every key
goes to the board as it is typed (Ctrl-C too). Ctrl-] leaves. When the input
is no terminal it is passed on as it comes, and its end leaves.
)";

// What help alone prints. In its place: %COMMANDS% the board and pool
// commands of the table, %BOARDS% the board types, %FIRSTPORT% and
// %LASTPORT% the ports' names.
const char kOverview[] = R"(usage: velmora-cli COMMAND [OPTIONS]

Velmora's checked U-Boot sequences without a window, for scripted benches and
production lines: the same lines, pauses, answers awaited and checks as the
buttons of the dialog, the same settings file and the same provisioning record.

%COMMANDS%
  help [COMMAND], COMMAND --help   this text, or one command's
  --version                        the program's version

Options common to the board commands:
  --port PORT      %FIRSTPORT% to %LASTPORT% (devices as mapped in [Ports] of the settings
                   file) or a device path such as /dev/ttyUSB0; default: the
                   port the dialog last used. Repeat it, or list ports split
                   by commas (--port COM1,COM2,COM3), to work on several
                   boards at once (flash, erase, model, reset, printenv)
  --baud RATE      the line's speed; the other line settings, and this one by
                   default, come from the settings file
  --board NAME     board type by name (quote it) or row number, default: the
                   settings file's; known types:
%BOARDS%
  --json           one JSON object per step on stdout (the board's console
                   and Velmora's lines then go to stderr)

What a person sees: the board's console as it comes, and one line per step,
"[Velmora] ok flash-kernel: ..." or "[Velmora] failed ...".
With --json each step is {"action", "image", "size", "sha256", "mac",
"result" (ok, failed, aborted or refused), "reason", "summary", "seconds",
"recorded" (the record file has the step's row), and with [Pool] Database
"pooled" (true, "queued": it waits in the outbox, or false), "verified" and
"crc32" (how an image was verified); absent values are null ("recorded" too,
for a step that keeps no row).

Several boards in one command (--port COM1,COM2,...): every board runs the
same steps at once on its own port, with its own record rows; a failure stops
only its own board. Each board needs its own address for flash and erase:
--board-ip PORT=ADDRESS, or COM<n>.IP=ADDRESS in [Ports] of the settings file
(a command on several ports refuses a board without one, exit 2). On a
terminal each board has one live line (port, address, step, the share of the
download the TFTP server has sent, result); elsewhere every line is
led by its port ("[Velmora] COM2: ok flash-kernel ...", the board's console
as "COM2| ..."). With --json every step object also has "port". At the end a
table lists each board: port, board address, steps done, result (ok, failed,
refused, stopped, port unreachable, or "ok, a record row was lost"), seconds.

Ctrl-C stops the running step at once and then the board's command with the
Ctrl-C byte, as the dialog's Ctrl-C does; nothing after it is sent, and the
step keeps its record row. SIGTERM (a timeout, a service stop) and SIGHUP (a
closed terminal) do the same. A second one ends the program at once.

Exit status: 0 every step ended well; 1 a step failed or was stopped (nothing
after it was sent); 2 bad usage or settings; 3 the port or the pool can't be
reached; 4 the board's steps ended well, but a record row was kept neither in
the record file nor in the line's database or its outbox. On several boards,
the worst board's: 3 over 1 over 4 over 0 (2 is found before any board is
touched).

Files: the settings $XDG_CONFIG_HOME/Velmora.ini (~/.config/Velmora.ini), the
record $XDG_DATA_HOME/velmora/provisioning.csv (~/.local/share/velmora/); with
[Pool] Database every row also goes to the line's database. A row the database
does not take waits beside the record in provisioning-outbox.jsonl and goes,
oldest first, at the next step, or with pool flush.
)";

// The sub-commands of pool share one help.
const char kPoolHelp[] = R"(usage: velmora-cli pool init NAME FIRST LAST [--database CONNINFO] [--json]
       velmora-cli pool status NAME [--database CONNINFO] [--json]
       velmora-cli pool flush [--database CONNINFO] [--json]

init creates the pool's tables when missing and pool NAME handing out the
addresses FIRST to LAST (both included, aa:bb:cc:dd:ee:ff); it refuses an
existing name, a range that overlaps another pool's, a backwards range and
group addresses. Run it once, as the database's owner. (velmora --pool-init
does the same.)
status prints the pool's range, its next address and how many are left, and
how many record rows wait in the outbox (rows the database did not take).
flush sends those rows, oldest first; a row is stored once, however often it
is sent. Exit status 0 when none waits any more, 3 when the database can't be
reached (the rows keep waiting).

CONNINFO is a libpq connection string or postgresql:// URI without a password
(that belongs in ~/.pgpass or PGPASSWORD); default: [Pool] Database.
)";

QString needsAnImage(const CliOptions &options)
{
    if (!options.images.empty())
        return {};
    QStringList names;
    for (const provisioning::ImageKindRow &image : provisioning::kImageKindRows)
        names << QStringLiteral("--%1").arg(QLatin1String(image.cliOption));
    const QString last = names.takeLast();
    return QStringLiteral("flash needs at least one of %1, %2.").arg(names.join(QStringLiteral(", ")), last);
}

QString needsYes(const CliOptions &options)
{
    if (options.yes)
        return {};
    return QStringLiteral("erase wipes the whole NAND, the boot loader included: confirm with --yes.");
}

int runHelp(const CliOptions &options, Output &output)
{
    const QString text = HelpText(CommandTable(), options.helpTopic);
    if (text.isEmpty()) {
        output.error(QStringLiteral("no help on \"%1\": it is no command.").arg(options.helpTopic));
        return kBadUsage;
    }
    std::fputs(text.toUtf8().constData(), stdout);
    return kAllDone;
}

int runVersion(const CliOptions &, Output &)
{
    std::printf("velmora-cli %s\n", qPrintable(QCoreApplication::applicationVersion()));
    return kAllDone;
}

// For the shell's completion (packaging/velmora-cli.bash).
int runList(const CliOptions &options, Output &)
{
    const QStringList words = CompletionWords(CommandTable(), options.arguments);
    if (words.isEmpty())
        return kBadUsage;
    std::fputs(words.join(QLatin1Char('\n')).append(QLatin1Char('\n')).toUtf8().constData(), stdout);
    return kAllDone;
}

} // namespace

const CommandRows &CommandTable()
{
    // name, group, options, words, arguments, summary, help, refusal, run, runOnBoards, step
    static const CommandRows rows = {
        {"flash", Group::Board,
         kBoardOptions | Option::Images | Option::ServerIp | Option::BoardIp | Option::TftpPort | Option::TftpWindow
             | Option::NoTftp | Option::NoVerify,
         Words::Arguments, "",
         "write images to the NAND: --uboot, --kernel, --logo, --rootfs,\n"
         "in the order given",
         kFlashHelp, needsAnImage, RunFlash, FlashOnBoards, nullptr},
        {"mac", Group::Board, kBoardOptions | Option::Pool | Option::TftpWindow, Words::Arguments, "",
         "give the board the next MAC address (settings file's counter, or\n"
         "the line's pool)",
         kMacHelp, nullptr, RunMac, nullptr, nullptr},
        {"model", Group::Board, kBoardOptions | Option::TftpWindow, Words::Arguments, "",
         "give the board its model name (the board type's name)", kModelHelp, nullptr, RunOneStep, RunStepOnBoards,
         &kModelStep},
        {"reset", Group::Board, kBoardOptions | Option::EnterUBoot, Words::Arguments, "",
         "restart the board, --enter-uboot stops it in U-Boot", kResetHelp, nullptr, RunOneStep, RunStepOnBoards,
         &kResetStep},
        {"erase", Group::Board, kBoardOptions | Option::Yes | Option::ServerIp | Option::BoardIp, Words::Arguments, "",
         "erase the whole NAND (needs --yes)", kEraseHelp, needsYes, RunOneStep, RunStepOnBoards, &kEraseStep},
        {"printenv", Group::Board, kBoardOptions, Words::Arguments, "", "print the board's environment", kPrintEnvHelp,
         nullptr, RunOneStep, RunStepOnBoards, &kPrintEnvStep},
        {"console", Group::Board, Option::Port | Option::Baud, Words::Arguments, "",
         "the board's console on this terminal; Ctrl-] leaves", kConsoleHelp, nullptr, RunConsole, nullptr, nullptr},
        {"pool init", Group::Pool, kPoolOptions, Words::Arguments, "NAME FIRST LAST",
         "create pool NAME handing out FIRST to LAST", kPoolHelp, nullptr, RunPoolInit, nullptr, nullptr},
        {"pool status", Group::Pool, kPoolOptions, Words::Arguments, "NAME",
         "the pool's range, next address and what is left,\n"
         "and the record rows waiting in the outbox",
         kPoolHelp, nullptr, RunPoolStatus, nullptr, nullptr},
        {"pool flush", Group::Pool, kPoolOptions, Words::Arguments, "", "send the record rows waiting in the outbox",
         kPoolHelp, nullptr, RunPoolFlush, nullptr, nullptr},
        {"help", Group::Program, {}, Words::Topic, "", nullptr, kOverview, nullptr, runHelp, nullptr, nullptr},
        {"version", Group::Program, {}, Words::Arguments, "", nullptr, nullptr, nullptr, runVersion, nullptr, nullptr},
        {"--list", Group::Hidden, {}, Words::Unparsed, "", nullptr, nullptr, nullptr, runList, nullptr, nullptr},
    };
    return rows;
}

int RunCommand(const CliOptions &options, Output &output)
{
    const CommandRow &command = *options.command;
    // The command line refuses several ports for a command on one board.
    if (options.ports.size() > 1 && command.runOnBoards)
        return command.runOnBoards(options);
    return command.run(options, output);
}

} // namespace cli
