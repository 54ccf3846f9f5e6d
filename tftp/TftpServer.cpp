#include "tftp/TftpServer.h"

#include "tftp/Packet.h"
#include "tftp/PortHolder.h"
#include "tftp/SocketNetwork.h"
#include "tftp/UdpSocket.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <sched.h>

namespace tftp {

namespace {

constexpr std::size_t kMaxServingThreads = 8;

// Milliseconds until `deadline`, rounded up so a wait never ends just short
// of it and spins; -1 (wait for a packet) when there is no deadline.
int waitMilliseconds(const std::optional<Clock::time_point> &deadline, Clock::time_point now)
{
    if (!deadline)
        return -1;
    if (*deadline <= now)
        return 0;
    // With 1.2 ms left this gives 2. Waits are capped at a minute, so 90 s gives 60000; the loop
    // then wakes early, finds nothing due and waits again.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
    return static_cast<int>(std::min<long long>(wait, 60'000));
}

std::size_t servingThreadsFor(std::size_t asked)
{
    if (asked > 0)
        return asked;
    // The processors this process may run on, which a CPU set or a
    // container may keep below those the machine has.
    std::size_t processors = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        processors = static_cast<std::size_t>(CPU_COUNT(&allowed));
    return std::clamp<std::size_t>(processors, 1, kMaxServingThreads);
}

// A datagram from the well-known port, on its way to a serving thread.
struct Incoming
{
    Endpoint from;
    std::vector<std::uint8_t> bytes;
};

// Which serving thread each client is with. A client stays with its thread
// while that thread serves it or still has a request of it to look at, so
// a retransmitted request meets the transfer it asked for; a new client
// goes to the thread with the fewest.
class ClientLedger
{
public:
    explicit ClientLedger(std::size_t workers) : m_clients(workers, 0) { }

    // The thread for a request from `client`; the request counts as in
    // flight there until requestHandled().
    std::size_t assign(const Endpoint &client)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_entries.find(key(client));
        if (it == m_entries.end()) {
            const auto fewest = std::min_element(m_clients.begin(), m_clients.end());
            const auto worker = static_cast<std::size_t>(fewest - m_clients.begin());
            ++*fewest;
            it = m_entries.emplace(key(client), Entry{worker, 0}).first;
        }
        ++it->second.inFlight;
        return it->second.worker;
    }

    // `worker` looked at one request of `client`; `served`: whether it now
    // runs a transfer for it.
    void requestHandled(const Endpoint &client, std::size_t worker, bool served)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_entries.find(key(client));
        if (it == m_entries.end() || it->second.worker != worker)
            return;
        --it->second.inFlight;
        if (it->second.inFlight == 0 && !served)
            erase(it);
    }

    // Lets go of the clients of `worker` it no longer serves, once some of
    // its transfers ended.
    template <typename Serves> void forgetEnded(std::size_t worker, const Serves &serves)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            const auto next = std::next(it);
            if (it->second.worker == worker && it->second.inFlight == 0 && !serves(endpoint(it->first)))
                erase(it);
            it = next;
        }
    }

private:
    struct Entry
    {
        std::size_t worker;
        std::size_t inFlight; // requests handed over and not yet looked at
    };
    using Key = std::uint64_t;
    static Key key(const Endpoint &client) { return (Key{client.address} << 16) | client.port; }
    static Endpoint endpoint(Key key)
    {
        return Endpoint{static_cast<std::uint32_t>(key >> 16), static_cast<std::uint16_t>(key & 0xFFFF)};
    }
    void erase(std::map<Key, Entry>::iterator it)
    {
        --m_clients[it->second.worker];
        m_entries.erase(it);
    }

    std::mutex m_mutex;
    std::map<Key, Entry> m_entries;
    std::vector<std::size_t> m_clients; // by thread
};

} // namespace

// The owner's handlers, called one at a time whichever thread calls.
struct Handlers
{
    ReportHandler onReport;
    ReportHandler onStart;
    ReportHandler onProgress;
    std::chrono::milliseconds progressInterval{0};
    std::mutex calling;

    ReportHandler serialised(const ReportHandler &handler)
    {
        if (!handler)
            return {};
        return [this, &handler](const TransferReport &report) {
            std::lock_guard<std::mutex> lock(calling);
            handler(report);
        };
    }
};

// One serving thread: its own core, channels and wake-up.
class TftpServer::Worker
{
public:
    Worker(std::size_t index, ClientLedger &ledger) : m_index(index), m_ledger(ledger) { }

    bool isValid() const { return m_wake.isValid(); }

    void start(const std::shared_ptr<ServedFiles> &files, Handlers &handlers, const ServerLimits &limits,
               const std::shared_ptr<TransferCount> &count)
    {
        m_thread = std::thread([this, files, &handlers, limits, count] { run(files, handlers, limits, count); });
    }

    // From the dispatching thread.
    void post(Incoming request)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_inbox.push_back(std::move(request));
        }
        m_wake.notify();
    }

    void abortOwner(std::uint64_t owner, const std::string &reason)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ownersToAbort.emplace_back(owner, reason);
        }
        m_wake.notify();
    }

    void stop()
    {
        m_stopping = true;
        m_wake.notify();
    }

    std::thread &thread() { return m_thread; }

private:
    void run(const std::shared_ptr<ServedFiles> &files, Handlers &handlers, const ServerLimits &limits,
             const std::shared_ptr<TransferCount> &count);

    const std::size_t m_index;
    ClientLedger &m_ledger;
    WakeSignal m_wake;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::vector<Incoming> m_inbox;
    std::vector<std::pair<std::uint64_t, std::string>> m_ownersToAbort;
    std::thread m_thread;
};

void TftpServer::Worker::run(const std::shared_ptr<ServedFiles> &files, Handlers &handlers,
                             const ServerLimits &limits, const std::shared_ptr<TransferCount> &count)
{
    bool someEnded = false;
    const ReportHandler onReport = handlers.serialised(handlers.onReport);
    const ReportHandler report = [&](const TransferReport &ended) {
        someEnded = true;
        if (onReport)
            onReport(ended);
    };
    SocketNetwork network;
    ServerCore core(files, network, openFileSource, report, limits);
    core.shareTransferCount(count);
    core.setStartHandler(handlers.serialised(handlers.onStart));
    if (handlers.onProgress)
        core.setProgressHandler(handlers.serialised(handlers.onProgress), handlers.progressInterval);

    std::vector<std::uint8_t> datagram(kMaxDatagram + kHeaderSize);
    std::vector<int> descriptors;
    std::vector<bool> ready;
    std::vector<Incoming> requests;
    std::vector<std::pair<std::uint64_t, std::string>> aborts;

    while (!m_stopping.load()) {
        core.onTimers(Clock::now());
        network.flush();

        descriptors.clear();
        descriptors.push_back(m_wake.descriptor());
        const std::vector<int> channels = core.channels();
        descriptors.insert(descriptors.end(), channels.begin(), channels.end());
        if (!waitForReadable(descriptors, ready, waitMilliseconds(core.nextDeadline(), Clock::now())))
            break;
        if (ready[0]) {
            m_wake.drain();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                requests.swap(m_inbox);
                aborts.swap(m_ownersToAbort);
            }
            for (const auto &abort : aborts)
                core.abortOwner(abort.first, abort.second, Clock::now());
            aborts.clear();
            network.flush();
            for (const Incoming &request : requests) {
                core.onRequest(request.from, request.bytes.data(), request.bytes.size(), Clock::now());
                network.flush();
                m_ledger.requestHandled(request.from, m_index, core.servesPeer(request.from));
            }
            requests.clear();
        }
        // One datagram per ready channel and round: in step-by-step
        // transfers there is rarely a second, and not asking saves a call.
        for (std::size_t i = 0; i < channels.size(); ++i) {
            if (!ready[i + 1])
                continue;
            Endpoint from;
            const long size = network.receive(channels[i], datagram.data(), datagram.size(), &from);
            if (size < 0)
                continue;
            core.onChannelDatagram(channels[i], from, datagram.data(), static_cast<std::size_t>(size), Clock::now());
        }
        network.flush();
        core.readAhead();
        if (someEnded) {
            someEnded = false;
            m_ledger.forgetEnded(m_index, [&core](const Endpoint &client) { return core.servesPeer(client); });
        }
    }
    core.abortAll("server stopped", Clock::now());
    network.flush();
}

// What the server's threads share while it runs.
struct TftpServer::Loop
{
    explicit Loop(std::size_t servingThreads) : ledger(servingThreads)
    {
        for (std::size_t i = 0; i < servingThreads; ++i)
            workers.push_back(std::make_unique<Worker>(i, ledger));
    }

    bool isValid() const
    {
        return wake.isValid()
            && std::all_of(workers.begin(), workers.end(), [](const auto &worker) { return worker->isValid(); });
    }
    // Handlers run on the serving threads only, all of which were started
    // before the first request could reach one.
    bool isServingThread(std::thread::id id)
    {
        return std::any_of(workers.begin(), workers.end(),
                           [id](const auto &worker) { return worker->thread().get_id() == id; });
    }
    void dispatch();

    UdpSocket listener;
    WakeSignal wake;
    std::atomic<bool> stopping{false};
    Handlers handlers;
    ClientLedger ledger;
    std::vector<std::unique_ptr<Worker>> workers;
    std::thread dispatcher;
};

void TftpServer::Loop::dispatch()
{
    std::vector<std::uint8_t> datagram(kMaxDatagram + kHeaderSize);
    const std::vector<int> descriptors{wake.descriptor(), listener.descriptor()};
    std::vector<bool> ready;
    constexpr int kRequestsPerRound = 16;

    while (!stopping.load()) {
        if (!waitForReadable(descriptors, ready, -1))
            break;
        if (ready[0])
            wake.drain();
        if (!ready[1])
            continue;
        // A bounded number per round, so the stop flag is looked at even
        // in a flood of requests.
        for (int i = 0; i < kRequestsPerRound; ++i) {
            Endpoint from;
            const long size = listener.receive(datagram.data(), datagram.size(), &from);
            if (size < 0)
                break;
            const std::size_t worker = ledger.assign(from);
            workers[worker]->post(Incoming{from, std::vector<std::uint8_t>(datagram.data(), datagram.data() + size)});
        }
    }
}

TftpServer::TftpServer(std::shared_ptr<ServedFiles> files, ReportHandler onReport, ServerLimits limits)
    : m_files(files ? std::move(files) : std::make_shared<ServedFiles>())
    , m_onReport(std::move(onReport))
    , m_limits(limits)
{ }

TftpServer::~TftpServer()
{
    stop();
}

void TftpServer::setReportHandler(ReportHandler onReport)
{
    if (!isRunning())
        m_onReport = std::move(onReport);
}

void TftpServer::setStartHandler(ReportHandler onStart)
{
    if (!isRunning())
        m_onStart = std::move(onStart);
}

void TftpServer::setProgressHandler(ReportHandler onProgress, std::chrono::milliseconds interval)
{
    if (isRunning())
        return;
    m_onProgress = std::move(onProgress);
    m_progressInterval = interval;
}

void TftpServer::setServingThreads(std::size_t threads)
{
    if (!isRunning())
        m_servingThreads = threads;
}

base::Result<void> TftpServer::start(std::uint16_t port)
{
    if (isRunning())
        return base::Failure{"the TFTP server is already running on port " + std::to_string(m_port.load())};

    auto loop = std::make_unique<Loop>(servingThreadsFor(m_servingThreads));
    if (!loop->isValid())
        return base::Failure{"cannot create the server's wake-up pipes"};
    base::Result<UdpSocket> listener = UdpSocket::bind(0, port);
    if (!listener) {
        const base::Failure &failure = listener.failure();
        std::string text = "cannot listen on UDP port " + std::to_string(port) + " (" + failure.reason + ")";
        if (failure.systemError == EADDRINUSE) {
            text += ": another program, probably another TFTP server, already uses this port";
            if (const std::string holder = udpPortHolder(port); !holder.empty())
                text += " (" + holder + ")";
        } else if (failure.systemError == EACCES)
            text += ": ports below 1024 need administrator rights (or CAP_NET_BIND_SERVICE)";
        return base::Failure{text, failure.systemError};
    }
    loop->listener = std::move(listener).value();
    loop->handlers.onReport = m_onReport;
    loop->handlers.onStart = m_onStart;
    loop->handlers.onProgress = m_onProgress;
    loop->handlers.progressInterval = m_progressInterval;
    m_port = loop->listener.localPort();
    for (const auto &worker : loop->workers)
        worker->start(m_files, loop->handlers, m_limits, m_activeTransfers);
    Loop *running = loop.get();
    loop->dispatcher = std::thread([running] { running->dispatch(); });
    m_loop = std::move(loop);
    return {};
}

void TftpServer::abortOwner(std::uint64_t owner, const std::string &reason)
{
    if (!m_loop)
        return;
    for (const auto &worker : m_loop->workers)
        worker->abortOwner(owner, reason);
}

void TftpServer::stop()
{
    if (!m_loop)
        return;
    m_loop->stopping = true;
    m_loop->wake.notify();
    for (const auto &worker : m_loop->workers)
        worker->stop();
    if (m_loop->isServingThread(std::this_thread::get_id())) {
        // Called from a handler: the threads end after it returns, and the
        // owner's next stop() or the destructor joins them.
        return;
    }
    m_loop->dispatcher.join();
    for (const auto &worker : m_loop->workers)
        worker->thread().join();
    m_loop.reset();
    m_port = 0;
}

} // namespace tftp
