#pragma once

// The images the boards of one command fetch: the built-in TFTP server,
// where each board is served only the images opened for it, at its own
// address, under their bare names. Two boards may ask for the same name
// and each gets its own file.

#include "tftp/OpenFile.h"
#include "tftp/TransferReport.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tftp {
class ServedFiles;
class TftpServer;
} // namespace tftp

namespace cli {

class BoardImageServer
{
public:
    // Called on the caller's thread (from its event loop) for every
    // transfer report.
    using ReportHandler = std::function<void(const tftp::TransferReport &report)>;

    explicit BoardImageServer(ReportHandler onReport);
    ~BoardImageServer();
    BoardImageServer(const BoardImageServer &) = delete;
    BoardImageServer &operator=(const BoardImageServer &) = delete;

    // Starts serving on UDP `port`; why it can't, with what to do, or empty.
    QString start(int port);

    // Serves `images` to the board at `boardIp` (host order) for `who`
    // ("COM3"); why not (another holds the address), or empty.
    QString registerBoard(quint32 boardIp, const QString &who,
                          const std::vector<std::shared_ptr<const tftp::OpenFile>> &images);

    // The board a report concerns: its address (host order), if known.
    static std::optional<quint32> boardOf(const tftp::TransferReport &report);

private:
    std::shared_ptr<tftp::ServedFiles> m_files;
    std::unique_ptr<tftp::TftpServer> m_server;
    ReportHandler m_onReport;
};

} // namespace cli
