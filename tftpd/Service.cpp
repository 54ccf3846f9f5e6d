/*
 * Runs one poll loop over a Unix control socket, a wake-up pipe and a connection for each station.
 * A station must greet with HELLO, which starts the shared TFTP server if none runs, and may then
 * register boards together with open descriptors of their files. The station's id is the owner of
 * its registrations and comes back in the transfer reports, which is how a report finds its
 * station. The server's callbacks only queue reports and wake the loop; the loop does the sending.
 * Handlers close a connection but leave the station in the map, and run() removes it at the end of
 * the pass.
 */
#include "tftpd/Service.h"

#include "tftp/ServedFiles.h"
#include "tftp/ServiceProtocol.h"
#include "tftp/TftpServer.h"
#include "tftp/UdpSocket.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tftpd {

namespace {

using tftp::service::Connection;
using Clock = std::chrono::steady_clock;

// A descriptor closed when it goes out of scope.
class Descriptor
{
public:
    // Takes ownership of fd; -1 stands for none. It can be neither copied nor moved, so
    // onRegister() keeps its descriptors behind unique_ptr.
    explicit Descriptor(int fd = -1) : m_fd(fd) { }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor(Descriptor &&) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

struct Station
{
    // A closed connection marks the station for removal by run().
    Connection connection;
    // Also the key in m_stations and the owner number given to m_files and the server.
    std::uint64_t id = 0;
    std::string description; // empty until HELLO
};

// m_stations and m_log are used by the thread in run() only. The report callbacks touch nothing
// but m_reports, under its mutex, and the wake signal.
class Service
{
public:
    Service(const ServiceOptions &options, std::ostream &log) : m_options(options), m_log(log) { }
    int run();

private:
    enum class Listening { Yes, AnotherServes, Failed };
    Listening listen();
    void accept();
    void onStationReadable(Station &station);
    // False when the station is to be dropped.
    bool onLine(Station &station, const std::vector<std::string> &fields);
    void onHello(Station &station, const std::vector<std::string> &fields);
    void onRegister(Station &station, const std::vector<std::string> &fields);
    void drop(std::uint64_t id);
    void deliverReports();

    ServiceOptions m_options;
    std::ostream &m_log;
    // Must stay open while the service listens: closing the descriptor releases the lock.
    Descriptor m_lock;
    Descriptor m_listener;
    // Shared with the server, so a board registered or removed here changes what a running server
    // finds.
    std::shared_ptr<tftp::ServedFiles> m_files = std::make_shared<tftp::ServedFiles>();
    // Null until a HELLO has managed to start it; non-null means it was started on its port.
    std::unique_ptr<tftp::TftpServer> m_server;
    // A map keeps its elements in place, so a Station reference stays good while other stations
    // come and go.
    std::map<std::uint64_t, Station> m_stations;
    // Starts at 1 because a report with owner 0 belongs to no registration, and so it matches no
    // station.
    std::uint64_t m_nextId = 1;

    // Reports from the server's thread, for the main loop to route.
    tftp::WakeSignal m_reportsWaiting;
    std::mutex m_reportsMutex;
    std::vector<std::pair<tftp::TransferReport, const char *>> m_reports; // and its kind, when not an end
};

// Takes the lock before touching the socket path, then binds and listens. Losing the race for the
// lock is an outcome of its own, since run() treats it as success.
Service::Listening Service::listen()
{
    const std::string &path = m_options.socketPath;
    if (const base::Result<void> folder = tftp::service::preparePrivateFolder(path); !folder) {
        m_log << "velmora-tftpd: " << folder.reason() << "\n";
        return Listening::Failed;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, as the terminating zero needs a byte: with a 108-byte
    // sun_path the longest path has 107.
    if (path.size() >= sizeof address.sun_path) {
        m_log << "velmora-tftpd: the socket path " << path << " is too long\n";
        return Listening::Failed;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Held for the service's life: a second service started at the same
    // moment finds it taken and leaves the socket to this one.
    const std::string lockPath = path + ".lock";
    m_lock.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (m_lock.get() < 0) {
        m_log << "velmora-tftpd: cannot open " << lockPath << ": " << std::strerror(errno) << "\n";
        return Listening::Failed;
    }
    // Only the holder of the lock gets to the unlink below; in the other order a second service
    // would delete the path of a live one. The kernel drops the lock when its holder dies, so a
    // leftover lock file blocks nobody.
    if (::flock(m_lock.get(), LOCK_EX | LOCK_NB) != 0)
        return Listening::AnotherServes;
    ::unlink(path.c_str()); // left behind by a service that crashed
    // Non-blocking, because accept() takes connections until none is left.
    m_listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // The socket file is created by bind() with 0777 less this mask, which is 0600, so it is never
    // open to other users, even briefly. The mask applies to the whole process and is put back at
    // once.
    const mode_t oldMask = ::umask(0177);
    const bool bound = m_listener.get() >= 0
        && ::bind(m_listener.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::umask(oldMask);
    if (!bound || ::listen(m_listener.get(), 64) != 0) {
        m_log << "velmora-tftpd: cannot listen on " << path << ": " << std::strerror(errno) << "\n";
        return Listening::Failed;
    }
    return Listening::Yes;
}

void Service::accept()
{
    for (;;) {
        const int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        Connection connection(fd);
        ucred peer{};
        socklen_t length = sizeof peer;
        // The kernel supplies these credentials, so the peer cannot choose them. Only the
        // service's own effective user is let in; root is refused as well unless the service runs
        // as root.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
            (void)connection.send({"UNAVAILABLE", "this TFTP service belongs to another user"});
            m_log << "velmora-tftpd: refused a station of user " << peer.uid << "\n";
            continue;
        }
        Station station;
        station.connection = std::move(connection);
        // Ids are not reused, so a late report for a departed station cannot reach a newer one.
        station.id = m_nextId++;
        m_stations.emplace(station.id, std::move(station));
    }
}

// Expects HELLO, the protocol version and a description. The description may not be empty, because
// an empty one marks a station that has not greeted yet. Each failure closes the connection, which
// onLine() then reports to its caller.
void Service::onHello(Station &station, const std::vector<std::string> &fields)
{
    if (fields.size() != 3 || fields[1] != std::to_string(tftp::service::kProtocolVersion) || fields[2].empty()) {
        (void)station.connection.send(
            {"UNAVAILABLE",
             "this velmora-tftpd speaks protocol version " + std::to_string(tftp::service::kProtocolVersion)});
        station.connection.close();
        return;
    }
    // Tried again for each station while it does not serve: the port may
    // have been freed, or the capability granted, since.
    if (!m_server) {
        // Builds a report handler for one kind. The kind is kept as a bare pointer, which is fine
        // for string literals; null marks the end of a transfer, whose kind deliverReports() works
        // out from the report.
        const auto queue = [this](const char *kind) {
            return [this, kind](const tftp::TransferReport &report) {
                {
                    std::lock_guard<std::mutex> lock(m_reportsMutex);
                    m_reports.emplace_back(report, kind);
                }
                // Comes after the push, so the loop that wakes finds the report in the queue.
                m_reportsWaiting.notify();
            };
        };
        auto server = std::make_unique<tftp::TftpServer>(m_files, queue(nullptr));
        server->setStartHandler(queue("started"));
        server->setProgressHandler(queue("progress"), m_options.progressInterval);
        if (const base::Result<void> started = server->start(m_options.port); !started) {
            m_log << "velmora-tftpd: " << started.reason() << "\n";
            (void)station.connection.send({"UNAVAILABLE", started.reason()});
            station.connection.close();
            return;
        }
        // Stored only after a successful start; a failed server is discarded and the next HELLO
        // tries again.
        m_server = std::move(server);
        m_log << "velmora-tftpd: serving on UDP port " << m_server->port() << "\n";
    }
    // From here on the station counts as greeted, and a second HELLO ends its connection.
    station.description = fields[2];
    if (!station.connection.send({"WELCOME", std::to_string(m_server->port())}))
        station.connection.close();
}

// Builds the complete set of files first and registers it in one step, so a refusal at any file
// registers nothing. A refused station stays connected and may try again.
void Service::onRegister(Station &station, const std::vector<std::string> &fields)
{
    // The descriptors came with the line: take them all before anything
    // can fail, so none is left for the next line.
    std::vector<std::unique_ptr<Descriptor>> received;
    // File names start at field 2, and received[i - 2] belongs to fields[i]: in "REGISTER, board,
    // a, b" the first descriptor is for a, the second for b.
    for (std::size_t i = 2; i < fields.size(); ++i)
        received.push_back(std::make_unique<Descriptor>(station.connection.takeDescriptor()));
    // onLine() does not check the field count of REGISTER, so the board may be absent.
    const std::string board = fields.size() > 1 ? fields[1] : std::string();
    const auto refuse = [&](const std::string &why) {
        if (!station.connection.send({"REFUSED", board, why}))
            station.connection.close();
    };
    std::uint32_t address = 0;
    // Address 0 is kept out because reports use it for requests that no registration answered.
    if (!tftp::service::parseDottedQuad(board, &address) || address == 0)
        return refuse("\"" + board + "\" is no board address");
    tftp::ServedFiles::BoardFiles files;
    for (std::size_t i = 2; i < fields.size(); ++i) {
        Descriptor &fd = *received[i - 2];
        if (fd.get() < 0)
            return refuse("no open file came with \"" + fields[i] + "\"");
        // The file as the station opened it: its descriptor, which the
        // service adopts (a copy, since `fd` closes its own).
        base::Result<std::shared_ptr<const tftp::OpenFile>> adopted =
            tftp::OpenFile::adopt(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0), fields[i]);
        if (!adopted)
            return refuse("\"" + fields[i] + "\": " + adopted.reason());
        files[fields[i]] = std::move(adopted).value();
    }
    if (const base::Result<void> registered = m_files->registerBoard(
            address, tftp::ServedFiles::Owner{station.id, station.description}, std::move(files));
        !registered)
        return refuse(registered.reason());
    m_log << "velmora-tftpd: " << station.description << " registered board " << board << " with " << fields.size() - 2
          << " files\n";
    if (!station.connection.send({"REGISTERED", board}))
        station.connection.close();
}

// Needs at least the verb in fields. Before the greeting only HELLO is accepted; afterwards an
// unknown verb, or an UNREGISTER with the wrong number of fields, ends the connection.
bool Service::onLine(Station &station, const std::vector<std::string> &fields)
{
    const std::string &verb = fields[0];
    if (verb == "HELLO" && station.description.empty()) {
        onHello(station, fields);
    } else if (station.description.empty()) {
        return false; // nothing before HELLO
    } else if (verb == "REGISTER") {
        onRegister(station, fields);
    } else if (verb == "UNREGISTER" && fields.size() == 2) {
        std::uint32_t address = 0;
        // The station's own id goes along as the owner. No reply is sent, and an address that
        // cannot be parsed is ignored.
        if (tftp::service::parseDottedQuad(fields[1], &address))
            m_files->unregisterBoard(address, station.id);
    } else {
        return false;
    }
    // The handlers return nothing; a connection they closed shows up here.
    return station.connection.isOpen();
}

void Service::onStationReadable(Station &station)
{
    // The result is kept until the end: lines that arrived before the peer hung up are still
    // carried out, and only then is the connection closed.
    const bool open = station.connection.receiveAvailable();
    std::vector<std::string> fields;
    while (station.connection.isOpen() && station.connection.nextLine(&fields)) {
        if (!onLine(station, fields)) {
            station.connection.close();
            break;
        }
    }
    if (!open)
        station.connection.close();
}

void Service::drop(std::uint64_t id)
{
    const auto it = m_stations.find(id);
    if (it == m_stations.end())
        return;
    // Copied, since the erase below destroys the station and its string.
    const std::string description = it->second.description;
    m_stations.erase(it);
    // No new transfer for its boards from here on, and the running ones
    // end now: the board gets an error instead of waiting for blocks.
    m_files->unregister(id);
    if (m_server)
        m_server->abortOwner(id,
                             "the station that registered this board ended ("
                                 + (description.empty() ? std::string("unnamed") : description) + ")");
    if (!description.empty())
        m_log << "velmora-tftpd: " << description << " left\n";
}

// Draining comes before the swap. A report queued after the swap then leaves its own byte in the
// pipe and wakes the loop again; the other way round that byte could be swallowed and the report
// left waiting.
void Service::deliverReports()
{
    m_reportsWaiting.drain();
    std::vector<std::pair<tftp::TransferReport, const char *>> reports;
    {
        std::lock_guard<std::mutex> lock(m_reportsMutex);
        // Empties the queue under the lock in one short step, so the server's thread is not held
        // up while the sockets are written.
        reports.swap(m_reports);
    }
    for (const auto &[report, given] : reports) {
        const auto station = m_stations.find(report.owner);
        if (station == m_stations.end())
            continue; // a stranger's request, or its station left
        // A given kind wins, then refused, then the outcome: a refused report has success false as
        // well and would otherwise be announced as "failed".
        const char *kind = given ? given : report.refused ? "refused" : report.success ? "sent" : "failed";
        if (!station->second.connection.send(tftp::service::reportFields(report, kind)))
            station->second.connection.close();
    }
}

int Service::run()
{
    if (!m_reportsWaiting.isValid()) {
        m_log << "velmora-tftpd: cannot make a wake-up pipe\n";
        return 1;
    }
    switch (listen()) {
    case Listening::Yes:
        break;
    case Listening::AnotherServes:
        m_log << "velmora-tftpd: another service already answers on " << m_options.socketPath << "\n";
        return 0;
    case Listening::Failed:
        return 1;
    }
    m_log << "velmora-tftpd: listening on " << m_options.socketPath << "\n";

    // Moved forward on each pass that finds a station or a transfer, so the idle time is counted
    // afresh after the last of them.
    Clock::time_point idleSince = Clock::now();
    for (;;) {
        const bool idle = m_stations.empty() && (!m_server || m_server->activeTransfers() == 0);
        if (!idle)
            idleSince = Clock::now();
        else if (Clock::now() - idleSince >= m_options.idleExit)
            break;

        // Rebuilt on each pass: entry 0 is the listener, entry 1 the wake-up pipe, and entry i + 2
        // the station ids[i].
        std::vector<pollfd> waits;
        waits.push_back({m_listener.get(), POLLIN, 0});
        waits.push_back({m_reportsWaiting.descriptor(), POLLIN, 0});
        std::vector<std::uint64_t> ids;
        for (const auto &entry : m_stations) {
            waits.push_back({entry.second.connection.descriptor(), POLLIN, 0});
            ids.push_back(entry.first);
        }
        // With stations connected there is no deadline to watch, so the wait has no limit.
        int timeout = -1;
        if (idle) {
            // Rounded up: 0.4 ms left becomes 1, where cutting it to 0 would make the loop spin
            // until the time is over. The clock has moved on since the check above, so the rest
            // may be negative; it is raised to 0, because poll() takes a negative timeout as no
            // limit.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(m_options.idleExit - (Clock::now() - idleSince));
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        } else if (m_stations.empty()) {
            timeout = 100; // transfers that outlived their stations: look again soon
        }
        const int ready = ::poll(waits.data(), waits.size(), timeout);
        // After an interruption the revents are still the zeros set above, so the pass handles
        // nothing and goes round again.
        if (ready < 0 && errno != EINTR) {
            m_log << "velmora-tftpd: poll: " << std::strerror(errno) << "\n";
            break;
        }
        if (waits[1].revents)
            deliverReports();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto it = m_stations.find(ids[i]);
            if (waits[i + 2].revents && it != m_stations.end())
                onStationReadable(it->second);
        }
        // Stations accepted now have no entry in waits; they are first polled on the next pass.
        if (waits[0].revents)
            accept();
        // Stations are erased only here, once no handler holds a reference to one. ids has every
        // station that was present when the pass began, so connections closed by a report or a
        // handler are all found.
        for (std::uint64_t id : ids) {
            const auto it = m_stations.find(id);
            if (it != m_stations.end() && !it->second.connection.isOpen())
                drop(id);
        }
    }

    // The socket goes first: a station that comes now starts a new service.
    ::unlink(m_options.socketPath.c_str());
    m_listener.reset();
    // Released only after the path is gone. Were it released earlier, a new service could bind its
    // socket and the unlink above would remove it.
    m_lock.reset();
    if (m_server)
        m_server->stop();
    m_log << "velmora-tftpd: no station for " << m_options.idleExit.count() << " ms, ended\n";
    return 0;
}

} // namespace

// The options are copied into the Service, while log is kept by reference and written only from
// this call's thread.
int runService(const ServiceOptions &options, std::ostream &log)
{
    Service service(options, log);
    return service.run();
}

} // namespace tftpd
