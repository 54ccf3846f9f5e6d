// Several boards at once: the shared service velmora-tftpd against
// tftpd-hpa. Each board is a TFTP client bound to its own loopback address
// (127.0.0.2, .3, ...) fetching its own image under the same name,
// image.bin. The service serves each address the file its station
// registered (one in-process station per board, over the control socket);
// tftpd-hpa serves the very same files through a remap rule on the
// client's address. Prints aggregate MB/s, the slowest board against the
// fastest and each server's CPU seconds per 100 MB (MB = 10^6 bytes).
//
// Usage: bench_tftp_service [--mib N (image size, default 32)] [--quick]
//                           [--runs N (median of N runs per figure, default 1)]

#include "TestClient.h"
#include "tftp/Endpoint.h"
#include "tftp/OpenFile.h"
#include "tftp/ServiceClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef VELMORA_TFTPD_PATH
// Used when the build passes no path; a non-empty VELMORA_TFTPD in the environment overrides it in
// main.
#define VELMORA_TFTPD_PATH ""
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The one name every board asks for, also the key registered with the service and the file name in
// each board's folder. The remap rule in main spells it out again, so the two must change
// together.
constexpr const char *kName = "image.bin";

// Returns the first executable match in directory order, or an empty string, which main takes to
// mean that the server is not installed.
std::string findProgram(const std::string &name)
{
    for (const char *dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

// Starts arguments[0], which must be a path because execv does not search PATH, and returns the
// child's pid or -1 when fork fails. A failed exec ends the child with status 127, which the
// caller is not told; it shows later as a station that can't join or a probe without an answer.
pid_t spawn(const std::vector<std::string> &arguments, bool quiet = true)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        if (quiet)
            ::dup2(null, STDERR_FILENO);
        // These pointers borrow the strings in `arguments`, which stay alive in the child until
        // execv replaces the process. execv also needs the closing null.
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

void stopChild(pid_t child)
{
    // main passes -1 for a server that is not running. Without this check, kill would take -1 as
    // every process it may signal, and 0 as the caller's own process group.
    if (child <= 0)
        return;
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
}

// Clock ticks of a process from /proc: utime + stime, and with
// `reaped` also those of the children it waited for.
// A /proc file's text; empty once the process is gone (a read of a file of
// a process that ended meanwhile fails with ESRCH, which std::ifstream
// turns into an exception).
std::string procText(const std::string &path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

double cpuTicks(pid_t pid, bool reaped)
{
    const std::string text = procText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size())
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values;
    for (std::string value; fields >> value;)
        values.push_back(value);
    // values[0] is field 3 (state); utime is field 14, stime 15, cutime 16, cstime 17.
    if (values.size() < 15)
        return -1;
    double ticks = 0;
    for (int field = 14; field <= (reaped ? 17 : 15); ++field)
        ticks += std::atof(values[static_cast<std::size_t>(field - 3)].c_str());
    return ticks;
}

// A server's CPU time over a run, its children's included: tftpd-hpa forks
// one per transfer and does not wait for them, so their time never shows
// in its own figures. Each child is read every few milliseconds while it
// lives; the last reading counts (what it spends after that, at most one
// interval, is missed).
class CpuMeter
{
public:
    // The baselines for the server and for the children it already has are taken before the thread
    // starts. Call stop() exactly once before the meter is destroyed: destroying a std::thread
    // that is still joinable ends the program.
    explicit CpuMeter(pid_t server) : m_server(server), m_ownBefore(cpuTicks(server, false))
    {
        m_before = children();
        m_thread = std::thread([this] {
            while (!m_stop) {
                // Only children found in this pass are overwritten, so one that has exited keeps
                // its last reading.
                for (const auto &[child, ticks] : children())
                    m_last[child] = ticks;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }

    // Seconds spent since the meter started.
    double stop()
    {
        // The thread writes m_last without a lock, so it must be joined before the map is read
        // here.
        m_stop = true;
        m_thread.join();
        // Read without the reaped children's time: those children are already summed from m_last,
        // and adding them here would count them twice.
        double ticks = cpuTicks(m_server, false) - m_ownBefore;
        for (const auto &[child, last] : m_last) {
            const auto before = m_before.find(child);
            // A child that stood at 10 ticks at the start and was last seen at 25 adds 15; one
            // forked during the run adds all 25.
            ticks += last - (before == m_before.end() ? 0 : before->second);
        }
        // Ticks become seconds: at 100 ticks a second, 250 ticks are 2.5 s.
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

private:
    std::map<pid_t, double> children() const
    {
        std::map<pid_t, double> found;
        std::istringstream list(
            procText("/proc/" + std::to_string(m_server) + "/task/" + std::to_string(m_server) + "/children"));
        for (pid_t child = 0; list >> child;)
            if (const double ticks = cpuTicks(child, true); ticks >= 0)
                found[child] = ticks;
        return found;
    }

    pid_t m_server;
    double m_ownBefore;
    std::map<pid_t, double> m_before;
    std::map<pid_t, double> m_last;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One xorshift step. Zero would stay zero for ever, so the seed must not be zero; each of the
// three lines can be undone, so different states stay different.
std::uint64_t nextState(std::uint64_t state)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// Board `board`'s image: its own bytes, so a board served another's file
// is caught.
void fillImage(int board, std::vector<std::uint8_t> *bytes)
{
    // The seed depends only on the board number, so an image is the same in every run. Different
    // seeds also make two boards' images differ in each whole 8-byte word, not just somewhere.
    std::uint64_t state = 88172645463325252ULL + static_cast<std::uint64_t>(board) * 7919;
    for (std::size_t i = 0; i < bytes->size(); i += 8) {
        state = nextState(state);
        // The last copy is cut to what is left: 20 bytes are filled as 8, 8 and 4.
        std::memcpy(bytes->data() + i, &state, std::min<std::size_t>(8, bytes->size() - i));
    }
}

std::uint32_t boardAddress(int board)
{
    return 0x7F000002u + static_cast<std::uint32_t>(board);
}

// What a board asks for in its read request. With a windowSize of 1 the windowsize option is left
// out altogether.
struct Config
{
    int blockSize;
    int windowSize; // 1: lockstep
};

// The result of one run. When ok is false, problem names the first failing board and the figures
// stay 0, so check ok before using or dividing by them.
struct Outcome
{
    bool ok = true;
    std::string problem;
    double aggregate = 0;     // MB/s
    double slowShare = 0;     // slowest board's MB/s over the fastest's
    double cpuPer100MB = 0;   // server CPU seconds
    std::size_t timeouts = 0; // client waits that ended without a packet, all boards
};

// Runs one download per board at the same moment, each on its own thread and socket, and checks
// each result against its image. `images` needs at least `boards` entries, and `server` is the
// process whose CPU time is measured.
Outcome runBoards(int boards, std::uint16_t port, pid_t server, const Config &config,
                  const std::vector<std::vector<std::uint8_t>> &images)
{
    // Sized in advance, so each thread writes its own element and needs no lock.
    std::vector<tftptest::DownloadResult> results(static_cast<std::size_t>(boards));
    std::vector<double> seconds(static_cast<std::size_t>(boards));
    // Opened before any clock starts, so that setting up sockets is not part of the measured time.
    std::vector<std::unique_ptr<tftptest::UdpClient>> sockets;
    for (int board = 0; board < boards; ++board)
        sockets.push_back(std::make_unique<tftptest::UdpClient>(boardAddress(board)));
    tftptest::DownloadOptions options;
    // In a read request a tsize of 0 asks the server to report the file's size.
    options.options = {{"blksize", std::to_string(config.blockSize)}, {"tsize", "0"}};
    if (config.windowSize > 1)
        options.options.push_back({"windowsize", std::to_string(config.windowSize)});
    options.receiveTimeout = std::chrono::milliseconds(2000);

    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    // Started before any request goes out, so that its baseline holds none of this run's work.
    CpuMeter meter(server);
    std::vector<std::thread> threads;
    for (int board = 0; board < boards; ++board) {
        // The board number is captured by value because the loop goes on changing it; what is
        // captured by reference outlives the threads, which are joined below.
        threads.emplace_back([&, board] {
            const auto index = static_cast<std::size_t>(board);
            ++ready;
            while (!go)
                std::this_thread::yield();
            const auto start = Clock::now();
            results[index] = tftptest::download(*sockets[index], port, kName, options);
            seconds[index] = std::chrono::duration<double>(Clock::now() - start).count();
        });
    }
    // Waiting until each thread stands at the gate keeps thread creation out of the timing and
    // makes the boards start together.
    while (ready < boards)
        std::this_thread::yield();
    // Taken before the gate opens, so the wall time covers the whole of each board's download.
    const auto start = Clock::now();
    go = true;
    for (std::thread &thread : threads)
        thread.join();
    // Read before the pause below, which would otherwise add 50 ms to the time and lower the
    // aggregate.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // A forked server's child may still be ending (e.g. waiting out the last ACK).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Stopped before the results are checked, because the early return for a failed board must not
    // leave the meter's thread running.
    const double cpu = meter.stop();

    Outcome outcome;
    double total = 0, fastest = 0, slowest = 1e300;
    for (int board = 0; board < boards; ++board) {
        const auto index = static_cast<std::size_t>(board);
        const tftptest::DownloadResult &result = results[index];
        // Comparing the bytes catches a complete download of the wrong file. One bad board fails
        // the whole run, as the totals would no longer compare.
        if (!result.complete || result.data != images[index]) {
            outcome.ok = false;
            outcome.problem = "board " + tftp::dottedQuad(boardAddress(board)) + ": "
                + (result.error          ? result.error->second
                       : result.complete ? "wrong bytes"
                                         : "no answer");
            return outcome;
        }
        outcome.timeouts += result.timeouts;
        const double bytes = static_cast<double>(result.data.size());
        total += bytes;
        const double rate = bytes / seconds[index];
        fastest = std::max(fastest, rate);
        slowest = std::min(slowest, rate);
    }
    // Eight boards with 8 MiB each are 67.1 MB; in 0.5 s that makes 134.2 MB/s. With 0.2 s of
    // server CPU time, the figure per 100 MB is 0.2 / 0.671, about 0.30 s.
    outcome.aggregate = total / 1e6 / wall;
    outcome.slowShare = slowest / fastest;
    outcome.cpuPer100MB = cpu / (total / 1e8);
    return outcome;
}

// The run with the median aggregate; a failed run wins, so it is seen.
Outcome median(std::vector<Outcome> runs)
{
    for (const Outcome &run : runs)
        if (!run.ok)
            return run;
    std::sort(runs.begin(), runs.end(), [](const Outcome &a, const Outcome &b) { return a.aggregate < b.aggregate; });
    // For an even count this is the upper of the two middle runs: of 4 it takes the third slowest.
    // The list must not be empty; main runs at least once.
    return runs[runs.size() / 2];
}

// True once something answers a read request on 127.0.0.1:port.
bool answersOn(std::uint16_t port)
{
    // The name does not exist on the server, so an error packet is the expected answer, and it
    // counts as well as any other. Forty waits of 100 ms give a starting server about four
    // seconds.
    tftptest::UdpClient probe;
    for (int attempt = 0; attempt < 40; ++attempt) {
        probe.sendTo(port, tftptest::readRequest("no-such-file"));
        if (probe.receive(std::chrono::milliseconds(100)))
            return true;
    }
    return false;
}

// The format must take exactly one double; text beyond 31 characters is cut off.
std::string figure(double value, const char *format = "%.1f")
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    long mebibytes = 32;
    int runs = 1;
    // Arguments apply in order and the last one wins: "--quick --mib 16" measures 16 MiB. An
    // option that lacks its value ends in the usage text like an unknown one.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--quick") {
            mebibytes = 8;
        } else if (argument == "--runs" && i + 1 < argc) {
            // atol gives 0 for text that is no number, which the clamp turns into 1.
            runs = static_cast<int>(std::clamp(std::atol(argv[++i]), 1L, 99L));
        } else if (argument == "--mib" && i + 1 < argc) {
            mebibytes = std::clamp(std::atol(argv[++i]), 1L, 1024L);
        } else {
            std::fprintf(stderr, "usage: bench_tftp_service [--mib N (default 32)] [--quick (8 MiB)] [--runs N]\n");
            return argument == "--help" ? 0 : 2;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    // The largest count must stay last: maxBoards is taken from the back, and it decides how many
    // images, folders and stations are made.
    const std::vector<int> counts{1, 4, 8};
    const int maxBoards = counts.back();
    const std::size_t size = static_cast<std::size_t>(mebibytes) << 20;

    // A writable array, because mkdtemp puts the real name in place of the X characters. It
    // creates the folder for its owner alone, hence the chmod below.
    char folderTemplate[] = "/tmp/velmora-bench-tftp-service-XXXXXX";
    if (!::mkdtemp(folderTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = folderTemplate;
    ::chmod(folder.c_str(), 0755); // tftpd-hpa reads as an unprivileged user
    std::vector<std::string> cleanup;

    // Each board's image in a folder named after its address: tftpd-hpa's
    // remap rule turns "image.bin" into "<client address>/image.bin".
    std::vector<std::vector<std::uint8_t>> images(static_cast<std::size_t>(maxBoards));
    std::vector<std::string> paths;
    for (int board = 0; board < maxBoards; ++board) {
        const std::string sub = folder + "/" + tftp::dottedQuad(boardAddress(board));
        ::mkdir(sub.c_str(), 0755);
        auto &image = images[static_cast<std::size_t>(board)];
        image.resize(size);
        fillImage(board, &image);
        const std::string path = sub + "/" + kName;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a server opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
        ::chmod(path.c_str(), 0644);
        paths.push_back(path);
    }
    const std::string mapFile = folder + "/remap";
    std::ofstream(mapFile) << "r ^image\\.bin$ \\i/image.bin\n";

    // The service, run here so its CPU time can be read.
    std::string tftpdProgram = VELMORA_TFTPD_PATH;
    if (const char *given = std::getenv("VELMORA_TFTPD"); given && *given)
        tftpdProgram = given;
    const std::string socketPath = folder + "/service/tftpd.sock";
    ::mkdir((folder + "/service").c_str(), 0700);
    // With port 0 the number is not known here; it is read from a station once that has joined.
    const pid_t service = spawn({tftpdProgram, "--tftp-port", "0", "--socket", socketPath, "--idle-exit-ms", "600000"});
    std::vector<std::unique_ptr<tftp::service::Client>> stations;
    std::uint16_t servicePort = 0;
    std::string serviceProblem;
    {
        tftp::service::JoinOptions join;
        join.port = 0;
        join.socketPath = socketPath;
        // One deadline for all the stations together. The first join may fail while the new
        // process is still creating its socket, so it is tried again every 20 ms; a station gets
        // at least one try even after the deadline.
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        for (int board = 0; board < maxBoards && serviceProblem.empty(); ++board) {
            join.description = "bench station " + std::to_string(board + 1);
            for (;;) {
                auto joined = tftp::service::Client::join(join);
                if (joined) {
                    stations.push_back(std::move(joined).value());
                    break;
                }
                if (Clock::now() > deadline) {
                    serviceProblem = joined.reason();
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!serviceProblem.empty())
                break;
            auto opened = tftp::OpenFile::open(paths[static_cast<std::size_t>(board)]);
            if (!opened) {
                serviceProblem = opened.reason();
                break;
            }
            // Each station registers its own file under the shared name, for its board's address
            // only.
            tftp::ServedFiles::BoardFiles files{{kName, std::move(opened).value()}};
            if (const auto registered = stations.back()->registerBoard(boardAddress(board), files); !registered)
                serviceProblem = registered.reason();
            servicePort = stations.back()->udpPort();
        }
    }
    if (!serviceProblem.empty()) {
        std::fprintf(stderr, "the service (%s) cannot serve: %s\n", tftpdProgram.c_str(), serviceProblem.c_str());
        stopChild(service);
        return 1;
    }
    // The stations read their reports as a real one does, so none piles up.
    std::atomic<bool> stationsDone{false};
    // From here on this thread uses `stations`, so the main thread must leave the list alone until
    // it has joined the thread. The 100 ms limit on poll bounds how long the thread takes to
    // notice stationsDone.
    std::thread stationLoop([&] {
        while (!stationsDone) {
            std::vector<pollfd> fds;
            for (const auto &station : stations)
                fds.push_back({station->descriptor(), POLLIN, 0});
            ::poll(fds.data(), fds.size(), 100);
            std::vector<tftp::service::Report> reports;
            for (const auto &station : stations)
                station->readReports(&reports);
        }
    });

    const std::string hpaProgram = findProgram("in.tftpd");
    pid_t hpa = -1;
    std::uint16_t hpaPort = 0;
    if (!hpaProgram.empty()) {
        // A free port: bind one, let it go, hand it over.
        tftptest::UdpClient finder;
        // The socket closes at the end of this block, which frees the port for tftpd-hpa.
        hpaPort = finder.port();
    }
    if (!hpaProgram.empty()) {
        hpa = spawn({hpaProgram, "--listen", "--foreground", "--address", "127.0.0.1:" + std::to_string(hpaPort),
                     "--secure", "--map-file", mapFile, folder});
        if (!answersOn(hpaPort)) {
            std::fprintf(stderr, "tftpd-hpa did not come up on port %u\n", hpaPort);
            stopChild(hpa);
            // With -1 the benchmark goes on with the service alone, and the hpa columns show "-".
            hpa = -1;
        }
    } else {
        std::fprintf(stderr, "tftpd-hpa (in.tftpd) is not installed: only the service's figures\n");
    }

    // The lockstep entry of a block size must come before its windowed one: the windowed rows
    // reuse hpa figures that are stored as the table is worked through.
    const std::vector<Config> configs{{512, 1}, {1468, 1}, {512, 8}, {1468, 8}};
    std::printf("%d, 4 and %d boards at once on loopback (127.0.0.2 ...), each its own %ld MiB image; "
                "MB = 10^6 bytes; median of %d run(s)\n",
                counts.front(), maxBoards, mebibytes, runs);
    std::printf("svc: velmora-tftpd; hpa: tftpd-hpa. Goals: svc aggregate >= hpa's, slowest/fastest >= 0.80, "
                "svc CPU per MB <= hpa's.\n");
    std::printf("tftpd-hpa has no windowsize: it answers windowsize 8 in lockstep, so windowsize 8 rows compare "
                "against its lockstep figures at that block size.\n\n");
    std::printf("%-16s %6s | %9s %9s %6s | %8s %8s | %10s %10s | %s\n", "blksize/window", "boards", "svc MB/s",
                "hpa MB/s", "ratio", "svc s/f", "hpa s/f", "svc cpu/100", "hpa cpu/100", "goals missed");
    // First index the configuration, second the position in counts; windowed configurations keep
    // an empty list.
    std::vector<std::vector<Outcome>> hpaLockstep(configs.size());
    for (std::size_t c = 0; c < configs.size(); ++c) {
        const Config &config = configs[c];
        for (std::size_t n = 0; n < counts.size(); ++n) {
            const int boards = counts[n];
            // Runs alternate between the servers, so a busy moment of the
            // machine hits both alike.
            std::vector<Outcome> svcRuns, hpaRuns;
            for (int run = 0; run < runs; ++run) {
                svcRuns.push_back(runBoards(boards, servicePort, service, config, images));
                if (hpa > 0 && config.windowSize == 1)
                    hpaRuns.push_back(runBoards(boards, hpaPort, hpa, config, images));
            }
            const Outcome svc = median(svcRuns);
            std::optional<Outcome> other;
            if (hpa > 0) {
                if (config.windowSize == 1) {
                    other = median(hpaRuns);
                    hpaLockstep[c].push_back(*other);
                } else {
                    // Finds the lockstep run with the same block size and number of boards: 512/8
                    // with 4 boards is set against 512/lockstep with 4 boards.
                    for (std::size_t l = 0; l < configs.size(); ++l)
                        if (configs[l].blockSize == config.blockSize && configs[l].windowSize == 1
                            && n < hpaLockstep[l].size())
                            other = hpaLockstep[l][n];
                }
            }
            const std::string label = std::to_string(config.blockSize) + "/"
                + (config.windowSize > 1 ? std::to_string(config.windowSize) : "lockstep");
            auto cell = [](const Outcome &o, double value, const char *format) {
                return o.ok ? figure(value, format) : std::string("failed");
            };
            std::string missed;
            // Compared only when both runs succeeded, since a failed one holds zeros. 90 MB/s
            // against 120 reads "25% short", and 0.36 CPU seconds against 0.30 reads "cpu +20%".
            if (svc.ok && other && other->ok) {
                if (svc.aggregate < other->aggregate)
                    missed += " aggregate " + figure(100 * (1 - svc.aggregate / other->aggregate), "%.0f") + "% short;";
                if (svc.cpuPer100MB > other->cpuPer100MB)
                    missed += " cpu +" + figure(100 * (svc.cpuPer100MB / other->cpuPer100MB - 1), "%.0f") + "%;";
            }
            if (svc.ok && svc.slowShare < 0.8)
                missed += " svc s/f " + figure(svc.slowShare, "%.2f") + " < 0.80;";
            // Time-outs are no goal of their own, but they are shown here because waiting for lost
            // packets distorts the speeds.
            if (svc.ok && svc.timeouts > 0)
                missed += " (svc: " + std::to_string(svc.timeouts) + " client time-outs)";
            if (other && other->ok && other->timeouts > 0)
                missed += " (hpa: " + std::to_string(other->timeouts) + " client time-outs)";
            // A failed service run replaces the remarks, while an hpa failure is added to those
            // about the service.
            if (!svc.ok)
                missed = " svc failed: " + svc.problem;
            else if (other && !other->ok)
                missed += " hpa failed: " + other->problem;
            // The strings behind these c_str() calls are temporaries that live until the end of
            // the full printf statement, so the call must not be split up.
            std::printf(
                "%-16s %6d | %9s %9s %6s | %8s %8s | %10s %10s |%s\n", label.c_str(), boards,
                cell(svc, svc.aggregate, "%.1f").c_str(), other ? cell(*other, other->aggregate, "%.1f").c_str() : "-",
                svc.ok && other && other->ok ? figure(svc.aggregate / other->aggregate, "%.2f").c_str() : "-",
                cell(svc, svc.slowShare, "%.2f").c_str(), other ? cell(*other, other->slowShare, "%.2f").c_str() : "-",
                cell(svc, svc.cpuPer100MB, "%.2f").c_str(),
                other ? cell(*other, other->cpuPer100MB, "%.2f").c_str() : "-",
                missed.empty() ? " none" : missed.c_str());
            // Shows each row as soon as it is measured, even when the output goes to a pipe or a
            // file.
            std::fflush(stdout);
        }
    }
    std::printf("\ns/f: slowest board's MB/s over the fastest's; cpu/100: server CPU seconds (user + system) per "
                "100 MB served.\n");

    // The order matters: the loop ends first, as it still reads the stations, then the stations
    // are destroyed, and then the service is stopped.
    stationsDone = true;
    stationLoop.join();
    stations.clear();
    stopChild(service);
    stopChild(hpa);
    // rmdir removes only empty folders, so the contents go first and the top folder last.
    for (const std::string &path : paths) {
        ::unlink(path.c_str());
        ::rmdir(path.substr(0, path.rfind('/')).c_str());
    }
    ::unlink(mapFile.c_str());
    // Stopped by a signal, the service leaves its socket and lock behind.
    ::unlink(socketPath.c_str());
    ::unlink((socketPath + ".lock").c_str());
    ::rmdir((folder + "/service").c_str());
    ::rmdir(folder.c_str());
    return 0;
}
