#pragma once

// The server's decisions, apart from sockets, threads and clocks: which
// requests become transfers, which are refused and why, how many run at
// once, when they time out. TftpServer drives it from its thread with real
// UDP sockets; tests and the fuzz target drive it with fakes.

#include "base/Result.h"
#include "tftp/BlockSource.h"
#include "tftp/Endpoint.h"
#include "tftp/Options.h"
#include "tftp/ServedFiles.h"
#include "tftp/Transfer.h"
#include "tftp/TransferReport.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tftp {

// The UDP ports a server sends from: one fresh port ("channel") per
// transfer, as RFC 1350 has it.
class Network
{
public:
    virtual ~Network() = default;
    // A new port: its id (>= 0), or why there is none.
    virtual base::Result<int> openChannel() = 0;
    // Sends whatever is still queued for the channel, then closes it.
    virtual void closeChannel(int channel) = 0;
    // Where to write datagrams to send from the channel.
    virtual DatagramSink &sink(int channel) = 0;
};

struct ServerLimits
{
    std::size_t maxTransfers = 64;
    int maxRetries = 5;
    // Refused requests reported one by one per second; the rest are counted.
    std::size_t maxRefusalReportsPerSecond = 20;
    NegotiationLimits negotiation;
};

using ReportHandler = std::function<void(const TransferReport &)>;

// How many transfers run: one count for the cores that serve one port from
// several threads, so ServerLimits::maxTransfers holds for them together.
class TransferCount
{
public:
    // Counts one more unless `limit` are running already.
    bool tryTake(std::size_t limit);
    void release();
    std::size_t value() const { return m_count.load(); }

private:
    std::atomic<std::size_t> m_count{0};
};

class ServerCore
{
public:
    ServerCore(std::shared_ptr<ServedFiles> files, Network &network, SourceOpener opener, ReportHandler onReport,
               ServerLimits limits = {});
    // Closes the channels of transfers still running, without reports.
    ~ServerCore();
    ServerCore(const ServerCore &) = delete;
    ServerCore &operator=(const ServerCore &) = delete;

    // Also told when a transfer starts (its report so far: not yet a
    // success, no error); none by default.
    void setStartHandler(ReportHandler onStart) { m_onStart = std::move(onStart); }
    // Also told how a running transfer gets on (its report so far), at most
    // once per `interval` for each, when its client acknowledges.
    void setProgressHandler(ReportHandler onProgress, std::chrono::milliseconds interval)
    {
        m_onProgress = std::move(onProgress);
        m_progressInterval = interval;
    }
    // Counts this core's transfers in `count` (shared with other cores)
    // instead of a count of its own; call before the first request.
    void shareTransferCount(std::shared_ptr<TransferCount> count) { m_count = std::move(count); }

    // A datagram that arrived on the server's well-known port.
    void onRequest(const Endpoint &from, const std::uint8_t *data, std::size_t size, Clock::time_point now);
    // A datagram that arrived on a transfer's channel.
    void onChannelDatagram(int channel, const Endpoint &from, const std::uint8_t *data, std::size_t size,
                           Clock::time_point now);
    // Retransmits or gives up where a transfer's time-out has passed.
    void onTimers(Clock::time_point now);
    // Lets each transfer read its next block while its client is busy; call
    // after the queued datagrams went out.
    void readAhead();
    // Ends every transfer, telling each client why, and reports them.
    void abortAll(const std::string &reason, Clock::time_point now);
    // The same for the transfers of one registration owner's boards.
    void abortOwner(std::uint64_t owner, const std::string &reason, Clock::time_point now);

    // The earliest time onTimers() has work to do; none when idle.
    std::optional<Clock::time_point> nextDeadline() const;
    std::size_t activeTransfers() const { return m_transfers.size(); }
    std::vector<int> channels() const;
    // Whether a transfer to exactly this client address and port runs.
    bool servesPeer(const Endpoint &peer) const;

private:
    void refuse(Clock::time_point now, const Endpoint &to, const std::string &fileName, ErrorCode code,
                const std::string &clientMessage, const std::string &reason);
    // False when it could not start (the client was told, the owner too).
    bool startTransfer(const Endpoint &from, const Request &request, const ServedFiles::Lookup &found,
                       Clock::time_point now);
    void finishIfDone(int channel);
    void deliver(const TransferReport &report);

    std::shared_ptr<ServedFiles> m_files;
    Network &m_network;
    SourceOpener m_opener;
    ReportHandler m_onReport;
    ReportHandler m_onStart;
    ReportHandler m_onProgress;
    std::chrono::milliseconds m_progressInterval{0};
    std::map<int, Clock::time_point> m_progressTold; // by channel
    ServerLimits m_limits;
    std::map<int, std::unique_ptr<Transfer>> m_transfers;
    std::shared_ptr<TransferCount> m_count = std::make_shared<TransferCount>();
    std::optional<Clock::time_point> m_refusalWindowStart;
    std::size_t m_refusalsInWindow = 0;
    std::uint64_t m_unreportedRefusals = 0;
};

} // namespace tftp
