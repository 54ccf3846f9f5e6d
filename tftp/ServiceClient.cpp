/*
 * Finds the TFTP service program, starts it detached and runs a station's side of the control
 * connection. join() repeats connecting, starting the program if needed and sending HELLO until a
 * WELCOME arrives, and only then builds a Client around the open connection. registerBoard() sends
 * a board's names with their descriptors and waits in awaitAnswer() for the reply. Reports share
 * that stream, so awaitAnswer() sets those it meets aside in m_pending, and readReports() hands
 * them out later, ahead of newer ones.
 */
#include "tftp/ServiceClient.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tftp::service {

namespace {

using Clock = std::chrono::steady_clock;

// A folder can pass the X_OK test too, hence the check for a regular file. stat() follows links,
// so a link to a program counts.
bool isExecutable(const std::string &path)
{
    struct stat info
    { };
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
        && ::access(path.c_str(), X_OK) == 0;
}

// Rounds up, so 0.3 ms left gives 1; rounding down would give 0 and make poll() return at once. A
// deadline in the past gives 0, because poll() takes a negative time-out as no limit.
int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

} // namespace

std::string findServiceProgram(const std::string &besideFolder)
{
    // The value is taken untested; a path that cannot be run shows up when startDetached() reports
    // the failed exec.
    if (const char *chosen = std::getenv("VELMORA_TFTPD"))
        return chosen; // empty: none, each program serves on its own
    if (const std::string beside = besideFolder + "/velmora-tftpd"; !besideFolder.empty() && isExecutable(beside))
        return beside;
    const char *path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // With "/a:/b" (5 characters) the passes cover 0 to 2 and 3 to 5, then start is 6 and the loop
    // ends. When no colon is left, min() turns npos into the text's size. Empty entries are passed
    // over.
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && isExecutable(folder + "/velmora-tftpd"))
            return folder + "/velmora-tftpd";
        start = end + 1;
    }
    return {};
}

// Forks twice and learns through a pipe how the exec went. A successful exec closes the write end,
// so the parent reads 0 bytes; a failed one sends its errno, so the parent reads a whole int.
// Success does not mean that the service listens yet: join() finds that out by connecting again.
base::Result<void> startDetached(const std::string &program, std::uint16_t port, const std::string &socketPath)
{
    // Everything the children need is made before fork(): between fork and
    // exec only async-signal-safe calls are allowed in a threaded program.
    const std::string portText = std::to_string(port);
    const char *const arguments[] = {program.c_str(), "--tftp-port",      portText.c_str(),
                                     "--socket",      socketPath.c_str(), nullptr};
    // What the service says goes nowhere, or to $VELMORA_TFTPD_LOG when set
    // (to see why it failed, or a sanitizer's findings).
    const char *logPath = std::getenv("VELMORA_TFTPD_LOG");
    // A log that cannot be opened gives -1, just like an unset one, and the output then goes to
    // /dev/null.
    const int log = logPath && *logPath ? ::open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        // Saved first, since close() may overwrite errno.
        const int saved = errno;
        if (log >= 0)
            ::close(log);
        return base::Failure{std::string("cannot start ") + program + ": " + std::strerror(saved), saved};
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int saved = errno;
        ::close(status[0]);
        ::close(status[1]);
        if (log >= 0)
            ::close(log);
        return base::Failure{"cannot start " + program + ": " + std::strerror(saved), saved};
    }
    if (child == 0) {
        // A session of its own, and a grandchild that no one waits for:
        // it outlives this station and never holds its terminal.
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        // Copies made by dup2() lose close-on-exec, so 0, 1 and 2 stay open across the exec. For
        // the same reason descriptor 3 gets the flag again below: without it the service would
        // hold the pipe open and the parent's read() would not end.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(log >= 0 ? log : null, 2);
        }
        // The status pipe on 3, nothing else of ours (a serial port, an
        // image) stays open in the service.
        if (status[1] != 3)
            ::dup2(status[1], 3);
        ::fcntl(3, F_SETFD, FD_CLOEXEC);
        ::syscall(SYS_close_range, 4u, ~0u, 0u);
        ::execv(program.c_str(), const_cast<char *const *>(arguments));
        // Reached only when execv() failed. _exit() skips the exit handlers and stdio buffers
        // copied from the parent.
        const int error = errno;
        (void)!::write(3, &error, sizeof error);
        ::_exit(127);
    }
    ::close(status[1]);
    if (log >= 0)
        ::close(log);
    // Collects the first child, which exits right after its own fork, so that it does not stay
    // behind as a zombie.
    int waited = 0;
    while (::waitpid(child, &waited, 0) < 0 && errno == EINTR) { }
    // The read() below waits until the exec is decided. It relies on the parent having closed its
    // own write end above; otherwise the end of the pipe would never be seen.
    int error = 0;
    ssize_t got;
    do
        got = ::read(status[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    ::close(status[0]);
    if (got == static_cast<ssize_t>(sizeof error))
        return base::Failure{"cannot start " + program + ": " + std::strerror(error), error};
    return {};
}

Client::Client(Connection connection, std::uint16_t udpPort) : m_connection(std::move(connection)), m_udpPort(udpPort)
{ }

base::Result<std::unique_ptr<Client>> Client::join(const JoinOptions &options)
{
    const Clock::time_point deadline = Clock::now() + options.patience;
    // Unset until the first start, so that one happens at once; later starts wait until more than
    // a second has passed since the previous one.
    std::optional<Clock::time_point> startedAt;
    std::string lastProblem = "it did not answer";
    while (Clock::now() < deadline) {
        base::Result<Connection> connected = connectTo(options.socketPath);
        if (!connected) {
            // None listens yet (or the last one is just ending): start one,
            // and again now and then should it have lost a race with an
            // ending one.
            if (!startedAt || Clock::now() - *startedAt > std::chrono::seconds(1)) {
                if (options.program.empty())
                    return base::Failure{
                        "the TFTP service velmora-tftpd was not found (beside this program or on PATH; "
                        "VELMORA_TFTPD names it)"};
                // Done before each start, so a folder that others can enter stops the join before
                // the program runs.
                if (const base::Result<void> folder = preparePrivateFolder(options.socketPath); !folder)
                    return base::Failure{"the TFTP service's control socket cannot be made: " + folder.reason()};
                if (const base::Result<void> started = startDetached(options.program, options.port, options.socketPath);
                    !started)
                    return started.failure();
                startedAt = Clock::now();
            }
            lastProblem = connected.reason();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        Connection connection = std::move(connected).value();
        // On failure the connection closes as it goes out of scope, and the next pass connects
        // anew.
        if (!connection.send({"HELLO", std::to_string(kProtocolVersion), options.description}))
            continue;
        std::vector<std::string> fields;
        // The answer and the end of the connection may come in one read:
        // a service that cannot serve says why and closes at once.
        bool open = true;
        // nextLine() is tried once more after receiveAvailable() returned false, so an UNAVAILABLE
        // line that arrived together with the close is still read.
        while (!connection.nextLine(&fields) && open) {
            if (!connection.waitReadable(millisecondsUntil(deadline)))
                break;
            open = connection.receiveAvailable();
        }
        // decodeLine() gives at least one field even for an empty line, so no fields means that no
        // whole line came.
        if (fields.empty()) {
            lastProblem = "it closed the connection before it answered";
            continue; // it was ending: the next one answers
        }
        // Moving the connection also moves bytes already read behind the WELCOME line, so early
        // reports are not lost.
        if (fields[0] == "WELCOME" && fields.size() == 2) {
            const int port = std::atoi(fields[1].c_str());
            return std::unique_ptr<Client>(new Client(std::move(connection), static_cast<std::uint16_t>(port)));
        }
        if (fields[0] == "UNAVAILABLE" && fields.size() == 2)
            return base::Failure{fields[1]};
        return base::Failure{"the TFTP service answered something unknown: " + encodeLine(fields)};
    }
    // For a patience of 5000 ms the text "5.000000" is cut to "5.0".
    return base::Failure{"the TFTP service at " + options.socketPath + " did not answer within "
                         + std::to_string(options.patience.count() / 1000.0).substr(0, 3) + " s (" + lastProblem + ")"};
}

// Reads lines until one names this board in its second field. Other lines that are not reports are
// dropped. The 10 seconds cover the whole wait, so a stream of reports does not extend it.
base::Result<std::vector<std::string>> Client::awaitAnswer(const std::string &board)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::vector<std::string> fields;
        while (m_connection.nextLine(&fields)) {
            Report report;
            if (parseReport(fields, &report.report, &report.kind)) {
                m_pending.push_back(std::move(report));
                continue;
            }
            if (fields.size() >= 2 && fields[1] == board)
                return fields;
        }
        // poll() ignores a negative descriptor, so without this check a closed connection would
        // wait out the full time.
        if (!m_connection.isOpen())
            return base::Failure{"the TFTP service ended"};
        if (!m_connection.waitReadable(millisecondsUntil(deadline)))
            return base::Failure{"the TFTP service did not answer"};
        if (!m_connection.receiveAvailable()) {
            // Read what it said last, then give up on it.
            std::vector<std::string> last;
            while (m_connection.nextLine(&last)) {
                if (last.size() >= 2 && last[1] == board)
                    return last;
            }
            m_connection.close();
            return base::Failure{"the TFTP service ended"};
        }
    }
}

// The nth descriptor belongs to the nth name, so both lists are filled in the same pass. The
// descriptors are only borrowed: the kernel gives the receiver its own duplicates. A set larger
// than send()'s limit per line fails before anything is sent.
base::Result<void> Client::registerBoard(std::uint32_t boardAddress, const ServedFiles::BoardFiles &files)
{
    const std::string board = dottedQuad(boardAddress);
    std::vector<std::string> fields{"REGISTER", board};
    std::vector<int> descriptors;
    for (const auto &entry : files) {
        if (!entry.second)
            return base::Failure{"no open file for " + entry.first};
        fields.push_back(entry.first);
        descriptors.push_back(entry.second->descriptor());
    }
    if (const base::Result<void> sent = m_connection.send(fields, descriptors); !sent)
        return base::Failure{"the TFTP service cannot be reached: " + sent.reason()};
    const base::Result<std::vector<std::string>> answer = awaitAnswer(board);
    if (!answer)
        return answer.failure();
    // awaitAnswer() returns only lines with two fields or more, so index 0 exists.
    if (answer.value()[0] == "REGISTERED")
        return {};
    if (answer.value()[0] == "REFUSED" && answer.value().size() == 3)
        return base::Failure{answer.value()[2]};
    return base::Failure{"the TFTP service answered something unknown: " + encodeLine(answer.value())};
}

// Does not wait for an answer, as the protocol has none for it; success means only that the line
// was sent.
base::Result<void> Client::unregisterBoard(std::uint32_t boardAddress)
{
    return m_connection.send({"UNREGISTER", dottedQuad(boardAddress)});
}

// Appends to the caller's list without clearing it. The result of the read is kept until the end,
// so reports that came just before the service closed are still delivered along with the false.
bool Client::readReports(std::vector<Report> *reports)
{
    const bool open = m_connection.receiveAvailable();
    std::vector<std::string> fields;
    while (m_connection.nextLine(&fields)) {
        Report report;
        if (parseReport(fields, &report.report, &report.kind))
            m_pending.push_back(std::move(report));
    }
    reports->insert(reports->end(), std::make_move_iterator(m_pending.begin()),
                    std::make_move_iterator(m_pending.end()));
    m_pending.clear();
    if (!open)
        m_connection.close();
    return open;
}

} // namespace tftp::service
