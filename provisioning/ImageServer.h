#pragma once

// The TFTP server a station's board fetches its images from: the service
// every Velmora program on this PC shares (velmora-tftpd) when it is
// installed, else a server of the station's own as before. Either way the
// owner hears of its board's transfers on its own thread.

#include "base/Result.h"
#include "tftp/OpenFile.h"
#include "tftp/TransferReport.h"

#include <QObject>
#include <QString>

#include <memory>
#include <set>
#include <string>
#include <vector>

class QSocketNotifier;

namespace platform {
class CallReceiver;
}
namespace tftp {
class ServedFiles;
class TftpServer;
namespace service {
class Client;
}
} // namespace tftp

namespace provisioning {

class ImageServer : public QObject
{
    Q_OBJECT

public:
    explicit ImageServer(QObject *parent = nullptr);
    ~ImageServer() override;

    // Serves on UDP `port` (0: any free port). `station` tells other
    // stations who holds a board: "COM3 (velmora-cli, pid 1234)". A
    // failure is the refusal every image step gets while nothing serves
    // (see ImageServerStartFailure), with the system's error number behind it.
    base::Result<void> start(int port, const QString &station);
    // Ends this station's transfers: its own server stops, or it leaves
    // the shared service (which stops them with an error to the board).
    void stop();

    bool isServing() const;
    bool isShared() const { return m_shared; }
    quint16 port() const;
    // For the window's pane: "TFTP server started on 10.0.2.2 port 69 (own,
    // ...)" or "TFTP server: shared velmora-tftpd on 10.0.2.2 port 69 ...".
    QString describe(const QString &serverAddress) const;

    // Own server only: the files it serves besides the steps' images.
    void setPaths(std::vector<std::string> paths);
    // Serves exactly `images` (those of the steps that run, under their
    // bare names) to the board at `boardAddress`; none ends it. A failure
    // says why not, e.g. another station holds that board.
    base::Result<void> serveImages(quint32 boardAddress, std::vector<std::shared_ptr<const tftp::OpenFile>> images);
    // For a station with several boards (velmora-cli on several ports):
    // serves `images` to the board at `boardAddress` beside the station's
    // other boards, each of which sees only its own images, the own server
    // included. A failure says why not. Not mixed with serveImages().
    base::Result<void> serveBoardAmongOthers(quint32 boardAddress,
                                             std::vector<std::shared_ptr<const tftp::OpenFile>> images);
    // Transfers of this station's board that have started and not ended.
    std::size_t activeTransfers() const;

signals:
    // A transfer of this station's board got on: report.bytesSent so far,
    // at most four times a second.
    void transferProgress(const tftp::TransferReport &report);
    void transferEnded(const tftp::TransferReport &report);

private:
    base::Result<void> joinService();
    void readReports();
    void leaveService();

    bool m_shared = false;
    int m_port = 0;
    QString m_station;
    QString m_program;
    std::shared_ptr<tftp::ServedFiles> m_files;
    std::unique_ptr<tftp::TftpServer> m_server;
    // The own server's reports come to this object's thread through it;
    // those still queued when it goes are dropped with it.
    std::unique_ptr<platform::CallReceiver> m_reports;
    std::unique_ptr<tftp::service::Client> m_client;
    std::unique_ptr<QSocketNotifier> m_notifier;
    quint32 m_board = 0;
    std::set<std::string> m_running; // peers of transfers under way (shared)
};

} // namespace provisioning
