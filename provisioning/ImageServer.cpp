/*
 * Hands images to boards over TFTP in one of two forms, chosen by start(), which must come first:
 * a shared service program if one is found, else a server inside this process. The own server
 * takes its files from m_files and reports on its own threads, from where the calls are handed
 * over to this object. The service is reached through m_client, whose descriptor wakes
 * readReports(). Both forms end in the same signals. With the service, m_board is the address
 * registered by serveImages, 0 for none, and m_running holds the peers with a transfer under way.
 */
#include "provisioning/ImageServer.h"

#include "platform/ResultText.h"
#include "platform/ThreadHandOver.h"
#include "provisioning/ImageServing.h"
#include "tftp/ServedFiles.h"
#include "tftp/ServiceClient.h"
#include "tftp/TftpServer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>

namespace provisioning {

namespace {

// Rewords the failure for the user but keeps its system error number for the caller.
base::Failure startFailure(int port, const base::Failure &failure, const QString &program = QString())
{
    return platform::Failed(ImageServerStartFailure(port, platform::ReasonText(failure), program), failure.systemError);
}

base::Failure registrationRefused(const base::Failure &failure)
{
    return platform::Failed(ImageServerRegistrationRefused(platform::ReasonText(failure)), failure.systemError);
}

base::Failure serviceEnded()
{
    return platform::Failed(ImageServerRegistrationRefused(QStringLiteral("the shared TFTP service ended")));
}

} // namespace

ImageServer::ImageServer(QObject *parent) : QObject(parent), m_reports(std::make_unique<platform::CallReceiver>())
{ }

ImageServer::~ImageServer()
{
    // The own server's thread reports into this object: it stops first.
    m_server.reset();
    leaveService();
}

base::Result<void> ImageServer::start(int port, const QString &station)
{
    m_port = port;
    m_station = station;
    m_program =
        QString::fromStdString(tftp::service::findServiceProgram(QCoreApplication::applicationDirPath().toStdString()));
    // Stays as set even if joining fails; isServing() is then false because there is no client.
    m_shared = !m_program.isEmpty();
    if (m_shared)
        return joinService();

    m_files = std::make_shared<tftp::ServedFiles>();
    // Reports arrive on the server's threads; the owner hears them on its own.
    auto onReport = [this](const tftp::TransferReport &report) {
        // The report is captured by value: the call runs later, when the reference may no longer
        // be valid.
        platform::HandOverCall(*m_reports, [this, report] { emit transferEnded(report); });
    };
    auto server = std::make_unique<tftp::TftpServer>(m_files, onReport);
    // As the shared service tells its stations: at most four times a second.
    server->setProgressHandler(
        [this](const tftp::TransferReport &report) {
            platform::HandOverCall(*m_reports, [this, report] { emit transferProgress(report); });
        },
        std::chrono::milliseconds(250));
    if (const base::Result<void> started = server->start(static_cast<quint16>(port)); !started)
        return startFailure(port, started.failure());
    // Kept only once it has started, so a failed start leaves no half-started server in m_server.
    m_server = std::move(server);
    return {};
}

base::Result<void> ImageServer::joinService()
{
    tftp::service::JoinOptions options;
    options.program = m_program.toStdString();
    options.port = static_cast<std::uint16_t>(m_port);
    // The socket path is derived from the port, so stations that want the same port look for the
    // service in the same place.
    options.socketPath = tftp::service::socketPath(options.port);
    options.description = m_station.toStdString();
    base::Result<std::unique_ptr<tftp::service::Client>> joined = tftp::service::Client::join(options);
    if (!joined)
        return startFailure(m_port, joined.failure(), m_program);
    m_client = std::move(joined).value();
    // Watches the client's own descriptor, so it is made after the client and must go before it.
    m_notifier = std::make_unique<QSocketNotifier>(m_client->descriptor(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &ImageServer::readReports);
    // A new connection has no board registered yet; an old address kept here would make
    // serveImages withdraw something the service doesn't know.
    m_board = 0;
    return {};
}

void ImageServer::leaveService()
{
    // Goes first, so that it does not watch a descriptor the client has closed. With no service
    // joined, these resets do nothing.
    m_notifier.reset();
    m_client.reset(); // the service ends this station's registrations and transfers
    m_board = 0;
    m_running.clear();
}

void ImageServer::readReports()
{
    if (!m_client)
        return;
    std::vector<tftp::service::Report> reports;
    // The reports are handled before the result is looked at, so those that came in just before
    // the connection ended still count.
    const bool open = m_client->readReports(&reports);
    for (const tftp::service::Report &report : reports) {
        // Progress also enters the peer, so a transfer counts even if its start was not seen; the
        // set ignores repeats. Any other kind of report is taken as the end of the transfer.
        if (report.kind == "started" || report.kind == "progress") {
            m_running.insert(report.report.peer);
            if (report.kind == "progress")
                emit transferProgress(report.report);
            continue;
        }
        m_running.erase(report.report.peer);
        emit transferEnded(report.report);
    }
    if (open)
        return;
    // The service went away (it never does while stations are there, so
    // it failed): whatever ran for this board has ended.
    const std::set<std::string> cut = m_running;
    // Empties m_running, hence the copy above. It also comes before the signals, so a listener
    // that asks meanwhile finds no server and no running transfers.
    leaveService();
    for (const std::string &peer : cut) {
        tftp::TransferReport report;
        report.peer = peer;
        report.error = "the shared TFTP service ended";
        emit transferEnded(report);
    }
}

// Covers both forms without asking which is in use. The own server object is kept after it stops,
// while the client is destroyed.
void ImageServer::stop()
{
    if (m_server)
        m_server->stop();
    leaveService();
}

// With the service this only says that a client exists; a lost connection shows once readReports()
// has noticed it. serveImages therefore asks isConnected() itself.
bool ImageServer::isServing() const
{
    return m_shared ? m_client != nullptr : m_server && m_server->isRunning();
}

quint16 ImageServer::port() const
{
    if (m_shared)
        return m_client ? m_client->udpPort() : 0;
    return m_server ? m_server->port() : 0;
}

QString ImageServer::describe(const QString &serverAddress) const
{
    if (m_shared)
        return QStringLiteral("TFTP server: shared velmora-tftpd on %1 port %2, one for every Velmora program on "
                              "this PC; it serves this board the images of the steps that run.")
            .arg(serverAddress)
            .arg(port());
    return QStringLiteral("TFTP server started on %1 port %2 (own, this program's); it serves the four image files "
                          "chosen here.")
        .arg(serverAddress)
        .arg(port());
}

// Without m_files, which only the own server's start creates, the paths are dropped.
void ImageServer::setPaths(std::vector<std::string> paths)
{
    if (m_files)
        m_files->setPaths(std::move(paths));
}

base::Result<void> ImageServer::serveImages(quint32 boardAddress,
                                            std::vector<std::shared_ptr<const tftp::OpenFile>> images)
{
    if (!m_shared) {
        // The own server is given the images without the board's address.
        if (m_files)
            m_files->setOpenFiles(std::move(images));
        return {};
    }
    // An empty list withdraws the board. The result is ignored, as m_board is cleared either way.
    if (images.empty()) {
        if (m_client && m_board != 0)
            (void)m_client->unregisterBoard(m_board);
        m_board = 0;
        return {};
    }
    tftp::ServedFiles::BoardFiles files;
    for (const std::shared_ptr<const tftp::OpenFile> &image : images) {
        // Empty pointers stand for images without a local file and are skipped. Of two images with
        // the same bare name, emplace keeps the first.
        if (image)
            files.emplace(tftp::ServedFiles::bareName(image->path()), image);
    }
    // A service that ended (it crashed, or this station stopped its
    // transfers) is joined again, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!m_client || !m_client->isConnected()) {
            leaveService();
            if (base::Result<void> joined = joinService(); !joined)
                return joined;
        }
        // Only one board at a time is held this way: a change of address withdraws the former one
        // first, while the same address is just registered again.
        if (m_board != 0 && m_board != boardAddress)
            (void)m_client->unregisterBoard(m_board);
        // The files are not moved, because a second attempt needs them again.
        const base::Result<void> registered = m_client->registerBoard(boardAddress, files);
        if (registered) {
            m_board = boardAddress;
            return {};
        }
        // With the connection still up, the service itself refused, and asking again would not
        // help. If the connection is gone, the next round joins anew.
        if (m_client->isConnected())
            return registrationRefused(registered.failure());
    }
    // Reached when the connection was lost during registration in both rounds.
    return serviceEnded();
}

// Adds a board beside those already registered. m_board is left alone, so a later serveImages call
// does not withdraw this board on its own account.
base::Result<void> ImageServer::serveBoardAmongOthers(quint32 boardAddress,
                                                      std::vector<std::shared_ptr<const tftp::OpenFile>> images)
{
    tftp::ServedFiles::BoardFiles files;
    for (const std::shared_ptr<const tftp::OpenFile> &image : images) {
        if (image)
            files.emplace(tftp::ServedFiles::bareName(image->path()), image);
    }
    if (!m_shared) {
        if (!m_files)
            return {};
        tftp::ServedFiles::Owner owner;
        owner.id = 1; // every board here is this program's
        owner.description = m_station.toStdString();
        if (const base::Result<void> registered = m_files->registerBoard(boardAddress, owner, std::move(files));
            !registered)
            return registrationRefused(registered.failure());
        return {};
    }
    // Joined again, the service would have forgotten the other boards.
    if (!m_client || !m_client->isConnected())
        return serviceEnded();
    if (const base::Result<void> registered = m_client->registerBoard(boardAddress, files); !registered)
        return registrationRefused(registered.failure());
    return {};
}

std::size_t ImageServer::activeTransfers() const
{
    // Counts peers from the reports read so far, so two transfers of one peer address count once.
    if (m_shared)
        return m_running.size();
    return m_server ? m_server->activeTransfers() : 0;
}

} // namespace provisioning
