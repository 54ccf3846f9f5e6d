// Loopback throughput: our TFTP server against tftpd-hpa, with the same
// client program fetching the same 100 MB file from each. Prints MB/s
// (10^6 bytes a second) and the ratio ours/theirs.
//
// Usage: bench_tftp [size in MB (default 100)] [runs per figure, median kept (default 3)]

#include "tftp/TftpServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Directories are tried in the order listed and PATH is not consulted. An empty result means not
// found; main then goes without that server or prints the client's row as not installed.
std::string findProgram(const std::string &name)
{
    for (const char *dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

// Starts a program without waiting for it, so the caller must waitpid the returned pid.
// arguments[0] has to be a full path, since execv does no PATH search. A program that cannot be
// executed still yields a valid pid and shows up only as exit status 127; -1 means the fork itself
// failed.
pid_t spawn(const std::vector<std::string> &arguments)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // The child's output would otherwise mix with the results table.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        // execv finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

// Runs a client to the end; its wall time in seconds, or none if it failed.
std::optional<double> timeProgram(const std::vector<std::string> &arguments)
{
    // Taken before the fork, so the figure includes the client's start-up and exit, for both
    // servers alike.
    const auto start = Clock::now();
    const pid_t child = spawn(arguments);
    if (child < 0)
        return std::nullopt;
    int status = 0;
    ::waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Death by a signal and any non-zero status count as failure, including the 127 from spawn
    // when execv fails.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return seconds;
}

// Binding with port 0 lets the kernel choose a free port, which getsockname reads back. The socket
// is closed again because in.tftpd has to bind that port itself.
std::uint16_t freeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// True once something answers a TFTP request on 127.0.0.1:port.
bool answersOn(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port);
    // A read request: two opcode bytes (0, 1), the file name, a zero, then the mode. sizeof also
    // counts the literal's own final zero, which ends the mode string, giving 21 bytes in all. The
    // file need not exist, as an error packet is an answer too.
    const char request[] = "\0\1no-such-file\0octet";
    bool answered = false;
    // The request is sent anew each time because a datagram that arrives before the server has
    // bound its port is lost. Silence ends the loop after 40 waits of 100 ms, about 4 seconds.
    for (int attempt = 0; attempt < 40 && !answered; ++attempt) {
        ::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr *>(&server), sizeof server);
        pollfd p{fd, POLLIN, 0};
        answered = ::poll(&p, 1, 100) > 0;
    }
    ::close(fd);
    return answered;
}

// Compares in pieces of 1 MiB. A file that cannot be opened never reaches end of file, so the last
// line returns false for it.
bool sameContent(const std::string &a, const std::string &b)
{
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        // The last read is usually short, so the counts are compared first: differing lengths end
        // here, and memcmp looks only at bytes really read.
        if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0)
            return false;
    }
    return fa.eof() && fb.eof();
}

struct Scenario
{
    std::string label;
    // Both the program name given to findProgram and the switch between command styles in
    // clientCommand.
    std::string client; // "curl" or "atftp"
    int blockSize;
    int windowSize; // 0: not asked for
};

// The first element is the program's full path, as spawn needs. The curl command ignores
// windowSize, so curl scenarios keep it at 0.
std::vector<std::string> clientCommand(const Scenario &s, const std::string &program, std::uint16_t port,
                                       const std::string &name, const std::string &target)
{
    if (s.client == "curl") {
        return {program,
                "-s",
                "--tftp-blksize",
                std::to_string(s.blockSize),
                "tftp://127.0.0.1:" + std::to_string(port) + "/" + name,
                "-o",
                target};
    }
    std::vector<std::string> command{program, "--get", "-r",       name,
                                     "-l",    target,  "--option", "blksize " + std::to_string(s.blockSize)};
    if (s.windowSize > 0)
        command.insert(command.end(), {"--option", "windowsize " + std::to_string(s.windowSize)});
    // Host and port are positional and come last, after the optional windowsize.
    command.insert(command.end(), {"127.0.0.1", std::to_string(port)});
    return command;
}

} // namespace

// Returns 1 only if the folder or our server cannot be set up. A missing in.tftpd, a missing
// client or a failed run is shown in the output and still ends with 0.
int main(int argc, char **argv)
{
    // Text that is not a number becomes 0 in atol and is then raised to 1.
    const long megabytes = argc > 1 ? std::max(1L, std::atol(argv[1])) : 100;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::uint64_t size = static_cast<std::uint64_t>(megabytes) * 1'000'000;

    char folderTemplate[] = "/tmp/velmora-bench-tftp-XXXXXX";
    if (!::mkdtemp(folderTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = folderTemplate;
    ::chmod(folder.c_str(), 0755); // tftpd-hpa reads as an unprivileged user
    const std::string name = "image.bin";
    const std::string source = folder + "/" + name;
    const std::string target = folder + "/received.bin";
    {
        // The enclosing block closes the stream, so the file is flushed before a server reads it.
        std::ofstream out(source, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        // The fixed seed gives the same bytes on every run. It must not be zero, because these
        // shifts and xors would then yield only zeros.
        std::uint64_t state = 88172645463325252ULL;
        for (std::uint64_t written = 0; written < size; written += chunk.size()) {
            for (char &c : chunk) {
                state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                c = static_cast<char>(state);
            }
            // Cuts the final piece to size: at 100 MB, 95 full chunks make 99,614,720 bytes and
            // the last write adds 385,280.
            const std::uint64_t length = std::min<std::uint64_t>(chunk.size(), size - written);
            out.write(chunk.data(), static_cast<std::streamsize>(length));
        }
    }
    ::chmod(source.c_str(), 0644);

    auto files = std::make_shared<tftp::ServedFiles>(std::vector<std::string>{source});
    tftp::TftpServer ours(files);
    if (const base::Result<void> started = ours.start(0); !started) {
        std::fprintf(stderr, "cannot start our server: %s\n", started.reason().c_str());
        return 1;
    }

    const std::string tftpd = findProgram("in.tftpd");
    // Stays -1 while there is no server to compare with; the later tests for theirs > 0 depend on
    // that.
    pid_t theirs = -1;
    std::uint16_t theirPort = 0;
    if (!tftpd.empty()) {
        theirPort = freeUdpPort();
        // --secure makes the folder the server's root, so clients ask both servers for plain
        // image.bin. --foreground keeps the server in the spawned process, so this pid is the one
        // to signal and wait for.
        theirs = spawn({tftpd, "--listen", "--address", "127.0.0.1:" + std::to_string(theirPort), "--secure",
                        "--foreground", folder});
        if (!answersOn(theirPort)) {
            std::fprintf(stderr, "tftpd-hpa did not come up on port %u\n", theirPort);
            ::kill(theirs, SIGTERM);
            ::waitpid(theirs, nullptr, 0);
            theirs = -1;
        }
    } else {
        std::fprintf(stderr, "tftpd-hpa (in.tftpd) is not installed: only our figures\n");
    }

    const std::vector<Scenario> scenarios{
        {"curl blksize 512", "curl", 512, 0},
        {"curl blksize 1468", "curl", 1468, 0},
        {"atftp blksize 512", "atftp", 512, 0},
        {"atftp blksize 1468", "atftp", 1468, 0},
        {"atftp blksize 512 windowsize 16", "atftp", 512, 16},
        {"atftp blksize 1468 windowsize 16", "atftp", 1468, 16},
    };

    std::printf("TFTP on loopback, %ld MB file, median of %d run(s) each; MB = 10^6 bytes\n", megabytes, runs);
    std::printf("%-34s %12s %12s %8s\n", "client", "ours MB/s", "tftpd MB/s", "ratio");
    for (const Scenario &scenario : scenarios) {
        const std::string program = findProgram(scenario.client);
        if (program.empty()) {
            std::printf("%-34s (%s not installed)\n", scenario.label.c_str(), scenario.client.c_str());
            continue;
        }
        // Runs alternate between the servers so a busy moment of the
        // machine hits both alike; the median of each side is printed.
        auto once = [&](std::uint16_t port) -> double {
            ::unlink(target.c_str());
            // The old target is removed beforehand, so a client that writes nothing cannot pass
            // with the previous run's file. The comparison below lies outside the timed span.
            const std::optional<double> seconds = timeProgram(clientCommand(scenario, program, port, name, target));
            if (!seconds || !sameContent(source, target))
                return 0;
            // 100 MB in 0.5 seconds gives 200.
            return static_cast<double>(size) / 1e6 / *seconds;
        };
        std::vector<double> mineRuns, otherRuns;
        for (int run = 0; run < runs; ++run) {
            mineRuns.push_back(once(ours.port()));
            if (theirs > 0)
                otherRuns.push_back(once(theirPort));
        }
        // A single failed run, recorded as 0, makes the whole figure 0, which prints as failed.
        auto median = [](std::vector<double> values) {
            if (values.empty() || std::count(values.begin(), values.end(), 0.0) > 0)
                return 0.0;
            std::sort(values.begin(), values.end());
            const std::size_t mid = values.size() / 2;
            // Runs of 90, 120 and 100 give 100; just 90 and 120 give 105.
            return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
        };
        const double mine = median(mineRuns);
        const double other = median(otherRuns);
        // The dash stays unless both sides have a figure, which also avoids dividing by zero.
        char ratio[32] = "-";
        if (mine > 0 && other > 0)
            std::snprintf(ratio, sizeof ratio, "%.2f", mine / other);
        auto figure = [](double value) {
            char text[32];
            if (value > 0)
                std::snprintf(text, sizeof text, "%.1f", value);
            else
                std::snprintf(text, sizeof text, "failed");
            return std::string(text);
        };
        // A dash in the tftpd column means no such server is running, while failed means it ran
        // but a fetch went wrong.
        std::printf("%-34s %12s %12s %8s\n", scenario.label.c_str(), figure(mine).c_str(),
                    theirs > 0 ? figure(other).c_str() : "-", ratio);
        std::fflush(stdout);
    }

    ours.stop();
    // The test matters: kill with pid -1 would signal every process this user may signal.
    if (theirs > 0) {
        ::kill(theirs, SIGTERM);
        ::waitpid(theirs, nullptr, 0);
    }
    ::unlink(target.c_str());
    ::unlink(source.c_str());
    ::rmdir(folder.c_str());
    return 0;
}
