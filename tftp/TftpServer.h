#pragma once

// A TFTP server for the boot loader on the bench: it serves exactly the
// files a ServedFiles object lists, read-only, octet mode, on threads of its
// own so transfers go on while the owner's thread is busy or blocked.
//
// One thread takes the requests from the well-known port and hands each to
// one of several serving threads, the one with the fewest clients; every
// serving thread runs its transfers with a ServerCore of its own. Boards
// that fetch at once so run on separate cores, as they would with a server
// that forks per transfer. A client's requests always go to the thread that
// already serves it, so a retransmitted request still starts one transfer.

#include "base/Result.h"
#include "tftp/ServedFiles.h"
#include "tftp/ServerCore.h"
#include "tftp/TransferReport.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tftp {

class TftpServer
{
public:
    explicit TftpServer(std::shared_ptr<ServedFiles> files, ReportHandler onReport = {}, ServerLimits limits = {});
    // Stops the server.
    ~TftpServer();
    TftpServer(const TftpServer &) = delete;
    TftpServer &operator=(const TftpServer &) = delete;

    // The handlers are called on the server's threads, one call at a time,
    // and for each transfer in order: start, progress, end.
    // Called when a transfer ends or a request is refused. Set it while the
    // server is stopped. The handler must not call stop() or destroy the
    // server.
    void setReportHandler(ReportHandler onReport);
    // Called when a transfer starts; set it while the server is stopped.
    void setStartHandler(ReportHandler onStart);
    // Called as a transfer gets on, at most once per `interval` for each;
    // set it while the server is stopped.
    void setProgressHandler(ReportHandler onProgress, std::chrono::milliseconds interval);
    // How many threads serve transfers (0: one per processor, at most 8).
    // Set it while the server is stopped.
    void setServingThreads(std::size_t threads);

    // Listens on UDP `port` of every IPv4 address (0: any free port, see
    // port()). A failure says why it cannot, e.g. the port is taken or
    // below 1024 without the right to use it.
    base::Result<void> start(std::uint16_t port);
    // Ends every transfer (clients get an error packet) and the thread.
    // Returns within about a second. Safe to call when not running.
    void stop();

    // Ends the transfers of one registration owner's boards (their clients
    // get an error packet, the reports say `reason`), on the server's
    // threads soon after. Call it from the thread that starts and stops it.
    void abortOwner(std::uint64_t owner, const std::string &reason);

    bool isRunning() const { return m_loop != nullptr; }
    // The port listened on while running; 0 otherwise.
    std::uint16_t port() const { return m_port; }
    // Transfers started and not yet ended (refused requests never count),
    // e.g. to ask before quitting. Safe from any thread. A transfer counts
    // before its first packet goes out and no longer when its report is
    // handed over.
    std::size_t activeTransfers() const { return m_activeTransfers->value(); }

private:
    struct Loop;
    class Worker;

    std::shared_ptr<ServedFiles> m_files;
    ReportHandler m_onReport;
    ReportHandler m_onStart;
    ReportHandler m_onProgress;
    std::chrono::milliseconds m_progressInterval{0};
    ServerLimits m_limits;
    std::size_t m_servingThreads = 0;
    std::unique_ptr<Loop> m_loop;
    std::atomic<std::uint16_t> m_port{0};
    std::shared_ptr<TransferCount> m_activeTransfers = std::make_shared<TransferCount>();
};

} // namespace tftp
