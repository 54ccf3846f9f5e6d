// velmora-uboot-sim: a board whose boot loader behaves like U-Boot, on a
// pseudo-terminal. It stands in for real hardware in Velmora's end-to-end
// tests and demos.
//
//   velmora-uboot-sim --tftp-dir DIR --nand FILE [--nand-size BYTES]
//                     [--link PATH] [--bootdelay N]
//                     [--tftp-net [--tftp-port N]]
//                     [--damage-download OFFSET] [--damage-nand OFFSET]
//                     [--no-crc32]
//
// The first line on stdout is the device to open (e.g. /dev/pts/5). The
// board then runs until SIGTERM/SIGINT/SIGHUP; SIGUSR1 power-cycles it.
// --help says what each option does.

#include "Board.h"
#include "Console.h"
#include "NandChip.h"
#include "UbootText.h"
#include "UniqueFd.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace ubootsim;

namespace {

// The handler only sets these flags; the Console callback in main reads them and turns them into
// exceptions.
volatile std::sig_atomic_t g_stopRequested = 0;
volatile std::sig_atomic_t g_powerCycleRequested = 0;
// Must hold the pipe's write end before the handlers are installed, because onSignal writes to it
// unconditionally.
int g_wakeWriteFd = -1;

// Runs in signal context, so it does no more than set a flag and call write(), which is
// async-signal-safe. The flag is set before the byte is sent, so whoever wakes on the pipe already
// sees the reason.
void onSignal(int signal)
{
    if (signal == SIGUSR1)
        g_powerCycleRequested = 1;
    else
        g_stopRequested = 1;
    // The interrupted code may be about to inspect errno, and write() can change it.
    const int saved = errno;
    // The byte's value carries no meaning. If the pipe is full the write fails harmlessly, since
    // bytes are already waiting there to wake the reader.
    const char byte = 1;
    (void)::write(g_wakeWriteFd, &byte, 1);
    errno = saved;
}

// Filled by parseOptions and read by main. An empty optional means the option was not given, which
// keeps an offset of 0 distinct from no damage at all.
struct Options
{
    std::string tftpDirectory;
    std::string nandPath;
    std::optional<std::uint64_t> nandSize;
    std::string linkPath;
    int bootDelay = 3;
    bool tftpOverNetwork = false;
    std::uint16_t tftpPort = 69;
    std::optional<std::uint32_t> damageDownloadAt;
    std::optional<std::uint64_t> damageNandAt;
    bool withoutCrc32 = false;
    bool help = false;
};

const char *const kUsage = "usage: velmora-uboot-sim --tftp-dir DIR --nand FILE [--nand-size BYTES]\n"
                           "                         [--link PATH] [--bootdelay N] [--tftp-net [--tftp-port N]]\n"
                           "                         [--damage-download OFFSET] [--damage-nand OFFSET] [--no-crc32]\n"
                           "       velmora-uboot-sim --help\n";

const char *const kHelp = "A board whose boot loader answers like U-Boot, on a pseudo-terminal. The first\n"
                          "line printed is the device to open; SIGUSR1 power-cycles the board, SIGTERM\n"
                          "ends it.\n"
                          "\n"
                          "  --tftp-dir DIR        the files tftpboot fetches\n"
                          "  --nand FILE           the NAND chip's contents, made erased when missing\n"
                          "  --nand-size BYTES     its size, a multiple of 128 KiB (default 256 MiB)\n"
                          "  --link PATH           a symbolic link to the device, removed at exit\n"
                          "  --bootdelay N         the autoboot countdown; -1 none, -2 boots at once\n"
                          "  --tftp-net            fetch over UDP from serverip instead of --tftp-dir\n"
                          "  --tftp-port N         the server's UDP port with --tftp-net (default 69)\n"
                          "\n"
                          "Faults, for tests (OFFSET as C writes numbers: 4096 or 0x1000):\n"
                          "  --damage-download OFFSET\n"
                          "                        the byte at OFFSET into every TFTP download lands\n"
                          "                        inverted in RAM; the transfer still reports the\n"
                          "                        full size, crc32 of the copy differs from the file's\n"
                          "  --damage-nand OFFSET  the NAND byte at chip offset OFFSET is weak: nand\n"
                          "                        write programs and checks it as usual and says OK,\n"
                          "                        then it reads inverted, so a later nand read brings\n"
                          "                        other bytes back\n"
                          "  --no-crc32            a build without the crc32 command: it answers\n"
                          "                        \"Unknown command 'crc32' - try 'help'\"\n";

// Accepts the whole text or nothing, within the inclusive limits, and leaves *value untouched on
// failure. Base 0 follows C notation: "4096" and "0x1000" are equal, while "010" is 8.
bool parseNumber(const std::string &text, long long minimum, long long maximum, long long *value)
{
    if (text.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    char *end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || parsed < minimum || parsed > maximum)
        return false;
    *value = parsed;
    return true;
}

// Reads the arguments left to right, a repeated option overwriting the earlier value. Checks that
// involve several options wait until the loop is done, so the order on the command line does not
// matter. On false, *error holds the message and *options may be partly filled.
bool parseOptions(int argc, char **argv, Options *options, std::string *error)
{
    bool tftpPortGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the value and moves i past it, so the loop does not see it as
        // an option. It is taken whatever it looks like, which is what lets "--bootdelay -1" work.
        auto value = [&](std::string *out) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string text;
        long long number = 0;
        if (arg == "--tftp-dir") {
            if (!value(&options->tftpDirectory))
                return false;
        } else if (arg == "--nand") {
            if (!value(&options->nandPath))
                return false;
        } else if (arg == "--nand-size") {
            if (!value(&text))
                return false;
            if (!parseNumber(text, 1, (1LL << 40), &number)) {
                *error = "--nand-size: not a size in bytes: " + text;
                return false;
            }
            options->nandSize = std::uint64_t(number);
        } else if (arg == "--link") {
            if (!value(&options->linkPath))
                return false;
        } else if (arg == "--bootdelay") {
            if (!value(&text))
                return false;
            if (!parseNumber(text, -2, 3600, &number)) {
                *error = "--bootdelay: not a delay in seconds (-2..3600): " + text;
                return false;
            }
            options->bootDelay = int(number);
        } else if (arg == "--tftp-net") {
            options->tftpOverNetwork = true;
        } else if (arg == "--damage-download") {
            if (!value(&text))
                return false;
            // The upper limit is the largest 32-bit value, so the cast below loses nothing.
            if (!parseNumber(text, 0, 0xFFFFFFFFLL, &number)) {
                *error = "--damage-download: not an offset into a download: " + text;
                return false;
            }
            options->damageDownloadAt = std::uint32_t(number);
        } else if (arg == "--damage-nand") {
            if (!value(&text))
                return false;
            // The last offset on the largest chip that --nand-size accepts, 2^40 bytes.
            if (!parseNumber(text, 0, (1LL << 40) - 1, &number)) {
                *error = "--damage-nand: not an offset on the chip: " + text;
                return false;
            }
            options->damageNandAt = std::uint64_t(number);
        } else if (arg == "--no-crc32") {
            options->withoutCrc32 = true;
        } else if (arg == "--help") {
            // Returning at once skips the checks after the loop, so --help works without the
            // required options. A bad argument before it still fails first.
            options->help = true;
            return true;
        } else if (arg == "--tftp-port") {
            if (!value(&text))
                return false;
            if (!parseNumber(text, 1, 65535, &number)) {
                *error = "--tftp-port: not a UDP port: " + text;
                return false;
            }
            options->tftpPort = std::uint16_t(number);
            tftpPortGiven = true;
        } else {
            *error = "unknown argument: " + arg;
            return false;
        }
    }
    if (options->tftpDirectory.empty() || options->nandPath.empty()) {
        *error = "--tftp-dir and --nand are required";
        return false;
    }
    // Only possible when both options are given. Without --nand-size the chip's size is known only
    // after it is opened, so main relies on setWeakByte for that case.
    if (options->damageNandAt && options->nandSize && *options->damageNandAt >= *options->nandSize) {
        *error = "--damage-nand: the offset is past --nand-size";
        return false;
    }
    // Needs its own flag because tftpPort already holds 69 by default and cannot show whether the
    // user set it.
    if (tftpPortGiven && !options->tftpOverNetwork) {
        *error = "--tftp-port only applies with --tftp-net";
        return false;
    }
    struct stat st
    { };
    // stat() follows symbolic links, so a link to a directory is accepted as well.
    if (::stat(options->tftpDirectory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "--tftp-dir: not a directory: " + options->tftpDirectory;
        return false;
    }
    return true;
}

// A symlink to the device, removed again at exit if it still points there.
class DeviceLink
{
public:
    DeviceLink() = default;
    // A copy would remove the link when it was destroyed, while the original was still in use.
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;
    ~DeviceLink()
    {
        // The path is stored only once create() has succeeded, so a link that was never made is
        // not touched here.
        if (m_path.empty())
            return;
        char target[4096] = {};
        const ssize_t n = ::readlink(m_path.c_str(), target, sizeof target - 1);
        // readlink() adds no terminator, hence the explicit length. The comparison spares a link
        // that another run has meanwhile pointed at its own device.
        if (n > 0 && m_target == std::string(target, std::size_t(n)))
            ::unlink(m_path.c_str());
    }

    bool create(const std::string &path, const std::string &target, std::string *error)
    {
        struct stat st
        { };
        // lstat() looks at the link itself, so a dangling link to a device that is gone is still
        // found and replaced. A regular file or directory at the path is refused rather than
        // deleted.
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                *error = path + ": exists and is not a symbolic link";
                return false;
            }
            ::unlink(path.c_str()); // left behind by an earlier run
        }
        if (::symlink(target.c_str(), path.c_str()) != 0) {
            *error = path + ": " + std::strerror(errno);
            return false;
        }
        m_path = path;
        m_target = target;
        return true;
    }

private:
    std::string m_path;
    std::string m_target;
};

// Returns the exit status for a failed setup, so main can report and leave in one statement; bad
// arguments exit with 2 instead.
int fail(const std::string &message)
{
    std::fprintf(stderr, "velmora-uboot-sim: %s\n", message.c_str());
    return 1;
}

} // namespace

// Sets things up in dependency order: the chip, the wake pipe, the signal handlers, the
// pseudo-terminal and the link. The device name is printed only after these, so whoever reads it
// can open the device or send signals right away.
int main(int argc, char **argv)
{
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "velmora-uboot-sim: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (options.help) {
        std::printf("%s\n%s", kUsage, kHelp);
        return 0;
    }

    std::unique_ptr<NandChip> nand = NandChip::open(options.nandPath, options.nandSize, &error);
    if (!nand)
        return fail(error);
    // Catches an offset beyond the chip's actual size, which parseOptions could not know if
    // --nand-size was left out.
    if (options.damageNandAt && !nand->setWeakByte(*options.damageNandAt))
        return fail(format("--damage-nand: offset 0x%llx is not on the 0x%llx-byte chip",
                           static_cast<unsigned long long>(*options.damageNandAt),
                           static_cast<unsigned long long>(nand->size())));

    int wakePipe[2] = {-1, -1};
    // Both ends need O_NONBLOCK: the handler must not hang on a full pipe, and the loop that
    // drains it ends when read() finds nothing more.
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));
    const UniqueFd wakeRead(wakePipe[0]);
    const UniqueFd wakeWrite(wakePipe[1]);
    // Has to come before sigaction(), or an early signal would write to descriptor -1 and the
    // wake-up would be lost.
    g_wakeWriteFd = wakeWrite.get();
    struct sigaction action
    { };
    // The flags stay zero, so SA_RESTART is off and a blocking call such as read() can return with
    // EINTR when one of these signals arrives.
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1})
        ::sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    int masterFd = -1;
    int slaveFd = -1;
    char slaveName[256] = {};
    if (::openpty(&masterFd, &slaveFd, slaveName, nullptr, nullptr) != 0)
        return fail(std::string("openpty: ") + std::strerror(errno));
    const UniqueFd master(masterFd);
    // Held open for the whole run: the other side may close and reopen
    // the device without the pty hanging up.
    const UniqueFd slaveKeepAlive(slaveFd);
    ::fcntl(master.get(), F_SETFD, FD_CLOEXEC);
    ::fcntl(slaveKeepAlive.get(), F_SETFD, FD_CLOEXEC);
    // Raw mode turns off echo, line editing and newline translation in the terminal layer, so
    // bytes pass between the board and the other side unchanged. The current settings are read
    // first and then modified. The master becomes non-blocking, with its other status flags kept.
    termios tio{};
    ::tcgetattr(slaveKeepAlive.get(), &tio);
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    ::tcsetattr(slaveKeepAlive.get(), TCSANOW, &tio);
    ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);

    // Declared after the pty descriptors and therefore destroyed before them, so the link
    // disappears while the device it names still exists.
    DeviceLink link;
    if (!options.linkPath.empty() && !link.create(options.linkPath, slaveName, &error))
        return fail(error);

    std::printf("%s\n", slaveName);
    // Stdout is fully buffered when it goes to a pipe, so without the flush a program waiting for
    // the device name would not get it while the board runs.
    std::fflush(stdout);

    // Turns a pending signal into an exception, which unwinds whatever the board is doing at that
    // moment. With no flag set it simply returns.
    Console console(master.get(), wakeRead.get(), [&wakeRead] {
        char drain[64];
        // Drained before the flags are tested: a signal that arrives after the drain leaves a new
        // byte in the pipe and causes another wake-up. In the reverse order its byte could be
        // swallowed with the flag unseen.
        while (::read(wakeRead.get(), drain, sizeof drain) > 0) { }
        // Tested first, so a stop wins when a power cycle is pending too.
        if (g_stopRequested)
            throw ShutdownRequested{};
        if (g_powerCycleRequested) {
            // Cleared before the throw, so the request is not repeated after the reset. Several
            // SIGUSR1 arriving before this point count as one power cycle.
            g_powerCycleRequested = 0;
            throw ResetRequested{};
        }
    });

    BoardConfig config;
    config.tftpDirectory = options.tftpDirectory;
    config.tftpOverNetwork = options.tftpOverNetwork;
    config.tftpPort = options.tftpPort;
    config.bootDelay = options.bootDelay;
    // The environment is kept beside the chip's file, "nand.bin" giving "nand.bin.env", so boards
    // with different chip files do not share one.
    config.environmentPath = options.nandPath + ".env";
    config.damageDownloadAt = options.damageDownloadAt;
    config.withoutCrc32 = options.withoutCrc32;

    Board board(console, *nand, config);
    // Only the shutdown exception is caught here; a ResetRequested has to be dealt with inside
    // run(). Ending through a normal return lets the destructors run, and that is how the device
    // link gets removed after SIGTERM.
    try {
        board.run();
    } catch (const ShutdownRequested &) { }
    return 0;
}
