#include "cli/Bench.h"

#include "console/PortMap.h"
#include "platform/ResultText.h"
#include "provisioning/BoardTypes.h"
#include "settings/Settings.h"
#include "station/Station.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cerrno>
#include <optional>

namespace cli {

namespace {

// "COM3" (or com3): 3; none for a device path.
std::optional<int> comNumber(const QString &port)
{
    static const QRegularExpression comName(QStringLiteral("^COM(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = comName.match(port);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

} // namespace

QString PortKey(const QString &port)
{
    if (const std::optional<int> number = comNumber(port))
        return console::PortName(*number);
    return port;
}

base::Result<Bench> BenchFor(const CliOptions &options, const QString &port)
{
    Bench bench;
    const base::Result<console::LineSettings> line = console::ReadLineSettings();
    if (!line)
        return line.failure();
    bench.line = line.value();
    if (options.baudRate)
        bench.line.baudRate = *options.baudRate;

    bench.port = port;
    if (bench.port.isEmpty())
        bench.port = console::PortName(settings::Read(settings::kSerialPortKey) + 1);
    if (const int number = comNumber(bench.port).value_or(0); number > 0) {
        bench.port = console::PortName(number);
        bench.device = console::DeviceForPort(number, g_szIniPath);
        if (bench.device.isEmpty())
            return platform::Failed(QStringLiteral("no device is mapped to %1: map it in section [%2] of %3.")
                                        .arg(bench.port, QLatin1String(settings::kPortsSection), g_szIniPath));
        if (const base::Result<std::optional<quint32>> address = console::BoardAddressForPort(number, g_szIniPath);
            !address)
            return address.failure();
    } else {
        bench.device = bench.port;
    }

    if (options.board.isEmpty()) {
        bench.boardIndex = settings::Read(settings::kBoardTypeKey);
        if (!provisioning::IsBoardIndex(bench.boardIndex))
            bench.boardIndex = 0; // as the dialog's combo box does
        return bench;
    }
    bool isNumber = false;
    const int row = options.board.toInt(&isNumber);
    bench.boardIndex = -1;
    if (isNumber && provisioning::IsBoardIndex(row))
        bench.boardIndex = row;
    for (int each = 0; each < provisioning::kBoardTypeCount && bench.boardIndex < 0; ++each)
        if (provisioning::BoardTypeName(each).compare(options.board, Qt::CaseInsensitive) == 0)
            bench.boardIndex = each;
    if (bench.boardIndex < 0)
        return platform::Failed(
            QStringLiteral("\"%1\" is no board type (velmora-cli --help lists them).").arg(options.board));
    return bench;
}

quint32 BoardAddress(const CliOptions &options, const QString &port)
{
    if (options.boardIp)
        return *options.boardIp;
    // The port's own address when one is set, as on several ports.
    if (const base::Result<quint32> own = BoardAddressOf(options, port))
        return own.value();
    return quint32(settings::Read(settings::kBoardIpKey, 0));
}

base::Result<quint32> BoardAddressOf(const CliOptions &options, const QString &port)
{
    for (const auto &[given, address] : options.portBoardIps)
        if (PortKey(given) == PortKey(port))
            return address;
    if (const int number = comNumber(port).value_or(0); number > 0) {
        const base::Result<std::optional<quint32>> set = console::BoardAddressForPort(number, g_szIniPath);
        if (!set)
            return set.failure();
        if (set.value())
            return *set.value();
        return platform::Failed(QStringLiteral("%1 has no board address, and two boards can't share one: give "
                                               "--board-ip %1=ADDRESS, or set %1%2=ADDRESS in section [%3] of %4.")
                                    .arg(PortKey(port), QLatin1String(settings::kPortBoardIpSuffix),
                                         QLatin1String(settings::kPortsSection), g_szIniPath));
    }
    return platform::Failed(QStringLiteral("%1 has no board address, and two boards can't share one: give --board-ip "
                                           "%1=ADDRESS.")
                                .arg(port));
}

quint32 ServerAddress(const CliOptions &options, quint32 boardIp)
{
    return options.serverIp ? *options.serverIp : station::ServerAddressFor(boardIp);
}

QString PortOpenFailure(const Bench &bench, const base::Failure &failure)
{
    QString text = QStringLiteral("%1: can't open this port: %2: %3")
                       .arg(bench.port, bench.device, platform::ReasonText(failure));
    if (failure.systemError == EACCES)
        text += QStringLiteral(". ") + console::OpenPermissionHint(bench.device);
    return text;
}

provisioning::ImageServerSettings ServerSettingsFor(const CliOptions &options)
{
    provisioning::ImageServerSettings server = provisioning::ReadImageServerSettings();
    if (options.tftpPort) {
        server.enabled = true;
        server.port = *options.tftpPort;
    }
    if (options.tftpWindow)
        server.windowSize = *options.tftpWindow;
    return server;
}

bool UnsetsTftpWindow(const CliOptions &options)
{
    return ServerSettingsFor(options).boardWindow() != 0;
}

QString StationName(const QString &ports)
{
    return QStringLiteral("%1 (velmora-cli, pid %2)").arg(ports).arg(QCoreApplication::applicationPid());
}

std::vector<std::pair<provisioning::ImageKind, QString>> ImagesFor(const CliOptions &options, const QString &port)
{
    std::vector<std::pair<provisioning::ImageKind, QString>> images;
    for (const ImageOption &first : options.images) {
        bool seen = false;
        for (const auto &[kind, path] : images)
            seen = seen || kind == first.kind;
        if (seen)
            continue;
        // A port's own file beats the one for every board, whichever came first.
        std::optional<QString> chosen;
        for (const ImageOption &each : options.images)
            if (each.kind == first.kind && each.port.isEmpty())
                chosen = each.path;
        for (const ImageOption &each : options.images)
            if (each.kind == first.kind && !each.port.isEmpty() && PortKey(each.port) == PortKey(port))
                chosen = each.path;
        if (chosen)
            images.emplace_back(first.kind, *chosen);
    }
    return images;
}

} // namespace cli
