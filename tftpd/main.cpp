// velmora-tftpd: the TFTP server shared by every Velmora program on this
// PC. The first station that needs it starts it; see tftpd/Service.h.

#include "tftp/ServiceProtocol.h"
#include "tftpd/Service.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// Accepts a whole decimal number from low to high, both included, and writes *value only on
// success. "5000ms" fails because parsing stops at the m, an empty text because nothing was read.
bool parseNumber(const char *text, long long low, long long high, long long *value)
{
    char *end = nullptr;
    // strtoll() sets errno on overflow but does not clear it, so an older error would make a good
    // number fail.
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high)
        return false;
    *value = parsed;
    return true;
}

void printUsage(std::ostream &out)
{
    out << "usage: velmora-tftpd [--tftp-port N] [--socket PATH] [--idle-exit-ms N]\n"
           "       velmora-tftpd --help | --version\n"
           "\n"
           "The TFTP server every Velmora program on this PC shares. velmora and velmora-cli\n"
           "start it when a board needs an image (looked for beside them, then on PATH;\n"
           "VELMORA_TFTPD names another) and register each board's address with the images\n"
           "of its steps over the control socket; a board is served its own images only.\n"
           "It ends by itself once the last program left. Nobody needs to start it by hand.\n"
           "\n"
           "Options:\n"
           "  --tftp-port N     the UDP port to serve, default 69 (the installed program\n"
           "                    holds the right to bind it, cap_net_bind_service)\n"
           "  --socket PATH     the control socket, default $VELMORA_TFTP_SOCKET, else\n"
           "                    tftpd-<port>.sock in $XDG_RUNTIME_DIR/velmora/\n"
           "                    (/tmp/velmora-<uid>/ without XDG_RUNTIME_DIR)\n"
           "  --idle-exit-ms N  how long it waits after the last program left before it\n"
           "                    ends, default $VELMORA_TFTPD_IDLE_MS, else 5000\n"
           "  --help            print this text and exit\n"
           "  --version         print the program's version and exit\n";
}

// Status 2 tells a wrong command line from the 1 that runService() returns when it cannot listen.
int usage()
{
    printUsage(std::cerr);
    return 2;
}

} // namespace

// Later sources override earlier ones: the defaults in ServiceOptions, then the environment, then
// the options. An option given twice keeps its last value.
int main(int argc, char **argv)
{
    tftpd::ServiceOptions options;
    bool socketGiven = false;
    if (const char *idle = std::getenv("VELMORA_TFTPD_IDLE_MS")) {
        long long value = 0;
        // A bad value here is passed over and the default stays, while a bad option ends the
        // program. The limit of 86,400,000 ms also fits the int timeout that poll() takes.
        if (parseNumber(idle, 0, 24LL * 3600 * 1000, &value))
            options.idleExit = std::chrono::milliseconds(value);
    }
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        long long value = 0;
        if (argument == "--help" || argument == "-h") {
            printUsage(std::cout);
            return 0;
        }
        if (argument == "--version") {
            std::cout << "velmora-tftpd " << VELMORA_TFTPD_VERSION << "\n";
            return 0;
        }
        // Whatever gets this far needs a value, so a last word without one ends here, known or
        // not.
        if (i + 1 >= argc)
            return usage();
        const char *next = argv[++i];
        // A value that does not parse fails the condition and lands in the error branch with the
        // unknown options. The range makes the cast to 16 bits lossless.
        if (argument == "--tftp-port" && parseNumber(next, 0, 65535, &value)) {
            options.port = static_cast<std::uint16_t>(value);
        } else if (argument == "--socket" && *next) {
            options.socketPath = next;
            socketGiven = true;
        } else if (argument == "--idle-exit-ms" && parseNumber(next, 0, 24LL * 3600 * 1000, &value)) {
            options.idleExit = std::chrono::milliseconds(value);
        } else {
            std::cerr << "velmora-tftpd: bad argument " << argument << " " << next << "\n";
            return usage();
        }
    }
    // Worked out after the loop because the default path depends on the port, and --tftp-port may
    // stand anywhere.
    if (!socketGiven)
        options.socketPath = tftp::service::socketPath(options.port);
    return tftpd::runService(options, std::cerr);
}
