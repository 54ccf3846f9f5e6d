/*
 * Answers the program's information options by printing to stdout and handing back an exit status,
 * so that the caller can end before it builds anything else. The help text is one constant with a
 * placeholder, which is filled from the pool command's own usage text when it is printed.
 */
#include "app/ProgramInfo.h"

#include "provisioning/PoolCommand.h"
#include "resources/Version.h"

#include <QString>

#include <cstdio>
#include <cstring>

namespace {

const char kHelp[] = R"(usage: velmora [QT-OPTIONS]
       velmora --pool-init NAME FIRST LAST [--database CONNINFO]
       velmora --help | --version

Opens Velmora's window for one U-Boot board on the bench: the board's serial
console in a pane and one button per routine job (the TFTP server and board
addresses, writing the boot loader, kernel, logo or root file system image
into NAND, erasing the NAND, the model name, the next MAC address, the
environment, reset). Velmora serves the chosen images over its own TFTP
server. velmora-cli runs the same sequences without a window.

Options:
  --pool-init NAME FIRST LAST  create the line's shared MAC address pool
                               (below), then exit without a window
  --help                       print this text and exit
  --version                    print the program's version and exit
Qt's own options (-platform NAME, -style NAME and the like) apply as well.

%POOL%
Serial ports: opening a port needs membership of the group that owns its
device, dialout on Debian and Ubuntu (sudo adduser $USER dialout, then log in
again). A port that can't be opened for lack of permission names that group.
Port 69 of the TFTP server needs the right to bind it: the installed
velmora-tftpd has it.

Files: the settings $XDG_CONFIG_HOME/Velmora.ini (~/.config/Velmora.ini), the
record $XDG_DATA_HOME/velmora/provisioning.csv (~/.local/share/velmora/), the
console logs $XDG_STATE_HOME/velmora/logs/ (~/.local/state/velmora/logs/).
)";

} // namespace

std::optional<int> RunInfoOption(int argc, char **argv)
{
    // Only an option standing alone counts. "velmora --help -style NAME" has argc 4, so it gets
    // nullopt and the normal start goes on.
    if (argc != 2)
        return std::nullopt;
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("velmora %s\n", VELMORA_VERSION);
        return 0;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        QString text = QString::fromUtf8(kHelp);
        // The marker in kHelp must stay spelled exactly like this, or the help prints it
        // unreplaced. The result goes out through fputs, not printf, so a percent sign in the text
        // is never read as a format.
        text.replace(QLatin1String("%POOL%"), provisioning::PoolCommandUsage());
        std::fputs(text.toUtf8().constData(), stdout);
        return 0;
    }
    return std::nullopt;
}
