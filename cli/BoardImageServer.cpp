/*
 * Runs the TFTP server for the boards of one command. The file table is shared with the server, so
 * registerBoard fills what start serves, and transfer reports are carried from the server to the
 * main thread before the handler sees them.
 */
#include "cli/BoardImageServer.h"

#include "provisioning/ImageServing.h"
#include "tftp/ServedFiles.h"
#include "tftp/TftpServer.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace cli {

BoardImageServer::BoardImageServer(ReportHandler onReport)
    : m_files(std::make_shared<tftp::ServedFiles>()), m_onReport(std::move(onReport))
{ }

BoardImageServer::~BoardImageServer() = default;

QString BoardImageServer::start(int port)
{
    // Report and handler are copied into the queued call, which runs later in the main thread's
    // event loop; it can still arrive after this object is gone, so what the handler uses must
    // outlive it.
    QObject *const mainThread = QCoreApplication::instance();
    auto onReport = [mainThread, handler = m_onReport](const tftp::TransferReport &report) {
        QMetaObject::invokeMethod(
            mainThread,
            [handler, report] {
                if (handler)
                    handler(report);
            },
            Qt::QueuedConnection);
    };
    m_server = std::make_unique<tftp::TftpServer>(m_files, onReport);
    if (const tftp::Result<void> started = m_server->start(static_cast<quint16>(port)); !started) {
        m_server.reset();
        return provisioning::ImageServerStartFailure(port, QString::fromStdString(started.reason()));
    }
    return {};
}

QString BoardImageServer::registerBoard(quint32 boardIp, const QString &who,
                                        const std::vector<std::shared_ptr<const tftp::OpenFile>> &images)
{
    tftp::ServedFiles::BoardFiles files;
    // Keyed by bare name: of two images with one name, the later replaces the earlier.
    for (const std::shared_ptr<const tftp::OpenFile> &image : images)
        files[tftp::ServedFiles::bareName(image->path())] = image;
    tftp::ServedFiles::Owner owner;
    owner.id = 1; // every board of this command is this program's
    owner.description = who.toStdString();
    if (const tftp::Result<void> registered = m_files->registerBoard(boardIp, owner, std::move(files)); !registered)
        return QString::fromStdString(registered.reason());
    return {};
}

std::optional<quint32> BoardImageServer::boardOf(const tftp::TransferReport &report)
{
    if (report.board != 0)
        return report.board;
    // "192.168.1.50:1234"
    const std::string host = report.peer.substr(0, report.peer.rfind(':'));
    // Without a port the whole text is tried. The example gives 0xC0A80132 in host order; text
    // that is no IPv4 address gives none.
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

} // namespace cli
