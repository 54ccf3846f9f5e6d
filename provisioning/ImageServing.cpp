#include "provisioning/ImageServing.h"

#include "platform/ResultText.h"
#include "settings/Settings.h"

#include <QCoreApplication>

namespace provisioning {

ImageServerSettings ReadImageServerSettings()
{
    ImageServerSettings server;
    server.enabled = settings::Read(settings::kTftpEnabledKey) != 0;
    server.port = settings::Read(settings::kTftpPortKey);
    server.windowSize = settings::Read(settings::kTftpWindowSizeKey);
    return server;
}

base::Result<void> CheckImageServerSettings(const ImageServerSettings &server)
{
    if (!server.enabled)
        return {};
    if (server.port < 0 || server.port > 65535)
        return platform::Failed(QStringLiteral("TFTP server not started: Port=%1 in section [TFTP] of %2 is not a port "
                                               "number. Images are not sent until it serves: mend the setting, or set "
                                               "Enabled=0 there to have the board fetch from an external TFTP server.")
                                    .arg(server.port)
                                    .arg(g_szIniPath));
    if (server.windowSize < 0 || server.windowSize > kMaxBoardTftpWindow)
        return platform::Failed(
            QStringLiteral("TFTP server not started: WindowSize=%1 in section [TFTP] of %2 is not a window "
                           "size (0 to %3 blocks; 0 leaves the board's environment alone). Images are not "
                           "sent until it serves: mend the setting.")
                .arg(server.windowSize)
                .arg(g_szIniPath)
                .arg(kMaxBoardTftpWindow));
    return {};
}

QString ImageServerStartFailure(int port, const QString &error, const QString &program)
{
    // The texts go in through one arg() call, which fills its places in a single pass: a percent
    // sign in the system's reason or in a path is not taken for a place marker.
    return QStringLiteral("TFTP server not started on port %1: %2. Images are not sent while it is not serving, "
                          "or the board could fetch another server's file. Free the port; or let the program bind "
                          "it: sudo setcap cap_net_bind_service=+ep %3; or, to have the board fetch from an "
                          "external TFTP server, set Enabled=0 in section [TFTP] of %4 (velmora-cli: --no-tftp).")
        .arg(port)
        .arg(error, program.isEmpty() ? QCoreApplication::applicationFilePath() : program, g_szIniPath);
}

QString ImageServerRegistrationRefused(const QString &reason)
{
    return QStringLiteral("The shared TFTP server does not serve this board: %1. Images are not sent, or the board "
                          "could fetch another board's file. Each board on this PC needs an address of its own "
                          "(IP in section [Config] of %2; velmora-cli: --board-ip).")
        .arg(reason, g_szIniPath);
}

// A refused transfer is told first, without size or time. Otherwise the duration's count is
// divided by 1000 and rounded to one decimal: 430 becomes "0.4".
QString DescribeTransfer(const tftp::TransferReport &report)
{
    const QString name = QString::fromStdString(report.fileName);
    const QString peer = QString::fromStdString(report.peer);
    if (report.refused)
        return QStringLiteral("TFTP: refused \"%1\" to %2: %3").arg(name, peer, QString::fromStdString(report.error));
    const QString size = QString::number(report.bytesSent);
    const QString seconds = QString::number(report.duration.count() / 1000.0, 'f', 1);
    if (report.success) {
        const QString line = QStringLiteral("TFTP: sent %1 (%2 bytes) to %3 in %4 s").arg(name, size, peer, seconds);
        // The window is mentioned only above one block. arg() applies to the added piece alone, so
        // a "%1" in the file name stays untouched.
        return report.windowSize > 1 ? line + QStringLiteral(", %1 blocks a window").arg(report.windowSize) : line;
    }
    return QStringLiteral("TFTP: %1 to %2 failed after %3 bytes, %4 s: %5")
        .arg(name, peer, size, seconds, QString::fromStdString(report.error));
}

} // namespace provisioning
