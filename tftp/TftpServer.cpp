/*
 * Runs a TFTP server on its own thread, around one poll loop that owns the listening socket, the
 * transfer channels and the protocol core. start() binds the port on the caller's thread, so
 * failures are returned directly, and then hands the finished Loop to the new thread. Each round
 * runs timers, waits, then passes on either abort requests or received datagrams, flushing queued
 * output before it waits again. Other threads reach the loop through `stopping` or the locked
 * abort list, each followed by a wake-up.
 */
#include "tftp/TftpServer.h"

#include "tftp/Packet.h"
#include "tftp/PortHolder.h"
#include "tftp/SocketNetwork.h"
#include "tftp/UdpSocket.h"

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

namespace tftp {

// What the server thread owns while it runs.
struct TftpServer::Loop
{
    UdpSocket listener;
    WakeSignal wake;
    std::atomic<bool> stopping{false};
    std::mutex pendingMutex;
    // Guarded by pendingMutex: abortOwner() appends on the caller's thread and run() takes the
    // whole list.
    std::vector<std::pair<std::uint64_t, std::string>> ownersToAbort;

    struct Handlers
    {
        ReportHandler onReport;
        ReportHandler onStart;
        ReportHandler onProgress;
        std::chrono::milliseconds progressInterval{0};
    };
    void run(const std::shared_ptr<ServedFiles> &files, const Handlers &handlers, const ServerLimits &limits,
             std::atomic<std::size_t> &active);
};

namespace {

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

} // namespace

void TftpServer::Loop::run(const std::shared_ptr<ServedFiles> &files, const Handlers &handlers,
                           const ServerLimits &limits, std::atomic<std::size_t> &active)
{
    const ReportHandler &onReport = handlers.onReport;
    // Transfers start only on a request and end only with a report: the
    // count is set again at those two moments, before anyone hears of them.
    const ServerCore *counted = nullptr;
    const ReportHandler report = [&](const TransferReport &ended) {
        active = counted->activeTransfers();
        if (onReport)
            onReport(ended);
    };
    // Declared before the core, which refers to it, so that it is destroyed after the core.
    SocketNetwork network;
    ServerCore core(files, network, openFileSource, report, limits);
    counted = &core;
    core.setStartHandler(handlers.onStart);
    if (handlers.onProgress)
        core.setProgressHandler(handlers.onProgress, handlers.progressInterval);
    std::vector<std::uint8_t> datagram(kMaxDatagram + kHeaderSize);
    std::vector<int> descriptors;
    std::vector<bool> ready;
    constexpr int kRequestsPerRound = 16;

    while (!stopping.load()) {
        core.onTimers(Clock::now());
        network.flush();

        // The order fixes the indexes into `ready`: 0 is the wake signal, 1 the listener, and
        // channels[i] is at i + 2. `channels` is a copy, so it stays in step with `ready` even if
        // the core opens or closes channels during the round.
        descriptors.clear();
        descriptors.push_back(wake.descriptor());
        descriptors.push_back(listener.descriptor());
        const std::vector<int> channels = core.channels();
        descriptors.insert(descriptors.end(), channels.begin(), channels.end());
        if (!waitForReadable(descriptors, ready, waitMilliseconds(core.nextDeadline(), Clock::now())))
            break;
        if (ready[0]) {
            // Drain before taking the list. A request added after the swap then still has its
            // wake-up byte in the pipe; the other way round, that byte could be drained and the
            // request left waiting.
            wake.drain();
            std::vector<std::pair<std::uint64_t, std::string>> aborts;
            {
                std::lock_guard<std::mutex> lock(pendingMutex);
                // Swapping keeps the lock short and releases it before the core runs report
                // handlers, so a handler that calls abortOwner() does not deadlock on this mutex.
                aborts.swap(ownersToAbort);
            }
            for (const auto &abort : aborts)
                core.abortOwner(abort.first, abort.second, Clock::now());
            active = core.activeTransfers();
            network.flush();
            // Sockets that were also ready are not lost, because poll reports them again next
            // round. A stop() request arrives this way too and is seen by the loop condition.
            continue;
        }

        if (ready[1]) {
            // A bounded number per round, so a flood of requests cannot
            // starve the transfers already running.
            for (int i = 0; i < kRequestsPerRound; ++i) {
                Endpoint from;
                const long size = listener.receive(datagram.data(), datagram.size(), &from);
                if (size < 0)
                    break;
                core.onRequest(from, datagram.data(), static_cast<std::size_t>(size), Clock::now());
                // Updated before the flush, so a new transfer is counted before its first packet
                // leaves.
                active = core.activeTransfers();
                network.flush();
            }
        }
        // One datagram per ready channel and round: in step-by-step
        // transfers there is rarely a second, and not asking saves a call.
        for (std::size_t i = 0; i < channels.size(); ++i) {
            if (!ready[i + 2])
                continue;
            Endpoint from;
            // Returns -1 if the channel was closed earlier in this round, and does not block if
            // nothing is waiting.
            const long size = network.receive(channels[i], datagram.data(), datagram.size(), &from);
            if (size < 0)
                continue;
            core.onChannelDatagram(channels[i], from, datagram.data(), static_cast<std::size_t>(size), Clock::now());
        }
        // Sending comes before the disk read, so clients are not kept waiting for it.
        network.flush();
        core.readAhead();
    }
    // Aborting only queues the error packets; the flush puts them on the wire.
    core.abortAll("server stopped", Clock::now());
    network.flush();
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

Result<void> TftpServer::start(std::uint16_t port)
{
    if (isRunning())
        return Failure{"the TFTP server is already running on port " + std::to_string(m_port.load())};

    // Kept local until the bind succeeds, so a failed start() leaves the server stopped and can be
    // tried again.
    auto loop = std::make_unique<Loop>();
    if (!loop->wake.isValid())
        return Failure{"cannot create the server's wake-up pipe"};
    Result<UdpSocket> listener = UdpSocket::bind(0, port);
    if (!listener) {
        const Failure &failure = listener.failure();
        std::string text = "cannot listen on UDP port " + std::to_string(port) + " (" + failure.reason + ")";
        if (failure.systemError == EADDRINUSE) {
            text += ": another program, probably another TFTP server, already uses this port";
            if (const std::string holder = udpPortHolder(port); !holder.empty())
                text += " (" + holder + ")";
        } else if (failure.systemError == EACCES)
            text += ": ports below 1024 need administrator rights (or CAP_NET_BIND_SERVICE)";
        return Failure{text, failure.systemError};
    }
    loop->listener = std::move(listener).value();
    // Asks the socket rather than copying `port`, since port 0 lets the system choose one.
    m_port = loop->listener.localPort();
    m_loop = std::move(loop);
    Loop *running = m_loop.get();
    // The thread gets copies of the handlers, so it never reads the members that the setters
    // change.
    Loop::Handlers handlers{m_onReport, m_onStart, m_onProgress, m_progressInterval};
    m_thread = std::thread([running, files = m_files, handlers = std::move(handlers), limits = m_limits,
                            &active = m_activeTransfers] { running->run(files, handlers, limits, active); });
    return {};
}

void TftpServer::abortOwner(std::uint64_t owner, const std::string &reason)
{
    // Without a loop there are no transfers to end, and the request is dropped.
    if (!m_loop)
        return;
    {
        std::lock_guard<std::mutex> lock(m_loop->pendingMutex);
        m_loop->ownersToAbort.emplace_back(owner, reason);
    }
    m_loop->wake.notify();
}

void TftpServer::stop()
{
    if (!m_thread.joinable())
        return;
    // Set before the wake-up, so the loop sees it when it wakes.
    m_loop->stopping = true;
    m_loop->wake.notify();
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // Called from the report handler: the loop ends after it returns,
        // and the owner's next stop() or the destructor joins.
        return;
    }
    m_thread.join();
    // The thread uses the Loop through a raw pointer, so it may be freed only after the join.
    m_loop.reset();
    m_port = 0;
}

} // namespace tftp
