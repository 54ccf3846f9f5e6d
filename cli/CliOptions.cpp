#include "cli/CliOptions.h"

#include "console/LineSettings.h"
#include "console/PortMap.h"
#include "platform/ResultText.h"
#include "provisioning/BoardTypes.h"
#include "provisioning/ImageServing.h"
#include "settings/SettingsKeys.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <map>
#include <set>

namespace cli {

namespace {

using provisioning::ImageKind;

const std::map<QString, Command> &commandsByName()
{
    static const std::map<QString, Command> commands = {
        {QStringLiteral("flash"), Command::Flash},     {QStringLiteral("mac"), Command::Mac},
        {QStringLiteral("model"), Command::Model},     {QStringLiteral("reset"), Command::Reset},
        {QStringLiteral("erase"), Command::Erase},     {QStringLiteral("printenv"), Command::PrintEnv},
        {QStringLiteral("console"), Command::Console}, {QStringLiteral("help"), Command::Help},
        {QStringLiteral("version"), Command::Version},
    };
    return commands;
}

// The options each command takes; every one of them takes a value unless
// listed in kSwitches.
const std::set<QString> kSwitches = {QStringLiteral("json"),      QStringLiteral("no-tftp"),
                                     QStringLiteral("no-verify"), QStringLiteral("enter-uboot"),
                                     QStringLiteral("yes"),       QStringLiteral("help")};

std::set<QString> allowedOptions(Command command)
{
    const std::set<QString> board = {QStringLiteral("port"), QStringLiteral("baud"), QStringLiteral("board"),
                                     QStringLiteral("json"), QStringLiteral("help")};
    std::set<QString> allowed = board;
    switch (command) {
    case Command::Flash:
        for (const provisioning::ImageKindRow &row : provisioning::kImageKindRows)
            allowed.insert(QString::fromLatin1(row.cliOption));
        allowed.insert({QStringLiteral("server-ip"), QStringLiteral("board-ip"), QStringLiteral("tftp-port"),
                        QStringLiteral("tftp-window"), QStringLiteral("no-tftp"), QStringLiteral("no-verify")});
        break;
    case Command::Erase:
        allowed.insert({QStringLiteral("yes"), QStringLiteral("server-ip"), QStringLiteral("board-ip")});
        break;
    case Command::Reset:
        allowed.insert(QStringLiteral("enter-uboot"));
        break;
    case Command::Mac:
        allowed.insert({QStringLiteral("pool"), QStringLiteral("tftp-window")});
        break;
    case Command::Model:
        allowed.insert(QStringLiteral("tftp-window"));
        break;
    case Command::Console:
        allowed = {QStringLiteral("port"), QStringLiteral("baud"), QStringLiteral("help")};
        break;
    case Command::PoolInit:
    case Command::PoolStatus:
    case Command::PoolFlush:
        allowed = {QStringLiteral("database"), QStringLiteral("json"), QStringLiteral("help")};
        break;
    case Command::PrintEnv:
        break;
    case Command::Help:
    case Command::Version:
        allowed = {QStringLiteral("help")};
        break;
    case Command::List:
        allowed = {};
        break;
    }
    return allowed;
}

const std::map<QString, Command> &poolCommandsByName()
{
    static const std::map<QString, Command> commands = {{QStringLiteral("init"), Command::PoolInit},
                                                        {QStringLiteral("status"), Command::PoolStatus},
                                                        {QStringLiteral("flush"), Command::PoolFlush}};
    return commands;
}

std::optional<quint32> parseAddress(const QString &text)
{
    QHostAddress address;
    if (!address.setAddress(text) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return address.toIPv4Address();
}

std::optional<int> parseInt(const QString &text, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

base::Failure refuse(const QString &error)
{
    return platform::Failed(error);
}

QString ImageOptionName(ImageKind kind)
{
    return QString::fromLatin1(provisioning::Describe(kind).cliOption);
}

// The image an option names: --kernel FILE and the like.
std::optional<ImageKind> ImageOptionKind(const QString &name)
{
    for (const provisioning::ImageKindRow &row : provisioning::kImageKindRows)
        if (name == QLatin1String(row.cliOption))
            return row.kind;
    return std::nullopt;
}

} // namespace

QString PortKey(const QString &port)
{
    static const QRegularExpression comName(QStringLiteral("^COM(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch match = comName.match(port); match.hasMatch())
        return QStringLiteral("COM%1").arg(match.captured(1).toInt());
    return port;
}

std::vector<std::pair<ImageKind, QString>> ImagesFor(const CliOptions &options, const QString &port)
{
    std::vector<std::pair<ImageKind, QString>> images;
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

QString CommandName(Command command)
{
    if (command == Command::PoolInit)
        return QStringLiteral("pool init");
    if (command == Command::PoolStatus)
        return QStringLiteral("pool status");
    if (command == Command::PoolFlush)
        return QStringLiteral("pool flush");
    for (const auto &[name, each] : commandsByName())
        if (each == command)
            return name;
    return {};
}

base::Result<CliOptions> ParseCommandLine(const QStringList &arguments)
{
    CliOptions options;
    if (arguments.isEmpty())
        return refuse(QStringLiteral("no command given."));

    qsizetype next = 1;
    const QString first = arguments.first();
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        options.command = Command::Help;
        if (arguments.size() > 1)
            options.helpTopic = arguments.mid(1).join(QLatin1Char(' '));
        return options;
    }
    if (first == QLatin1String("--version")) {
        options.command = Command::Version;
    } else if (first == QLatin1String("--list")) {
        options.command = Command::List;
        options.arguments = arguments.mid(1);
        return options;
    } else if (first == QLatin1String("pool")) {
        const QString sub = arguments.value(1);
        if (const auto found = poolCommandsByName().find(sub); found != poolCommandsByName().end())
            options.command = found->second;
        else if (sub == QLatin1String("--help") || sub.isEmpty()) {
            options.command = Command::Help;
            options.helpTopic = QStringLiteral("pool");
            return options;
        } else
            return refuse(QStringLiteral("\"pool %1\" is no command; pool has init, status and flush.").arg(sub));
        next = 2;
    } else {
        const auto found = commandsByName().find(first);
        if (found == commandsByName().end())
            return refuse(QStringLiteral("\"%1\" is no command.").arg(first));
        options.command = found->second;
    }

    const std::set<QString> allowed = allowedOptions(options.command);
    for (qsizetype i = next; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (!argument.startsWith(QLatin1String("--")) || argument == QLatin1String("--")) {
            if (options.command == Command::Help) {
                options.helpTopic = arguments.mid(i).join(QLatin1Char(' '));
                break;
            }
            options.arguments << argument;
            continue;
        }
        QString name = argument.mid(2);
        std::optional<QString> value;
        if (const qsizetype equals = name.indexOf(QLatin1Char('=')); equals >= 0) {
            value = name.mid(equals + 1);
            name.truncate(equals);
        }
        if (!allowed.count(name))
            return refuse(QStringLiteral("%1 takes no option --%2.").arg(CommandName(options.command), name));
        if (kSwitches.count(name)) {
            if (value)
                return refuse(QStringLiteral("--%1 takes no value.").arg(name));
        } else if (!value) {
            if (i + 1 >= arguments.size())
                return refuse(QStringLiteral("--%1 needs a value.").arg(name));
            value = arguments.at(++i);
        }

        if (name == QLatin1String("help")) {
            const QString topic = CommandName(options.command);
            options = CliOptions();
            options.command = Command::Help;
            options.helpTopic = topic;
            return options;
        } else if (name == QLatin1String("json")) {
            options.json = true;
        } else if (name == QLatin1String("no-tftp")) {
            options.noTftp = true;
        } else if (name == QLatin1String("no-verify")) {
            options.noVerify = true;
        } else if (name == QLatin1String("enter-uboot")) {
            options.enterUBoot = true;
        } else if (name == QLatin1String("yes")) {
            options.yes = true;
        } else if (name == QLatin1String("port")) {
            for (const QString &port : value->split(QLatin1Char(','))) {
                const QString each = port.trimmed();
                if (each.isEmpty())
                    return refuse(QStringLiteral("--port %1 names an empty port.").arg(*value));
                for (const QString &given : options.ports)
                    if (PortKey(given) == PortKey(each))
                        return refuse(QStringLiteral("port %1 is given twice.").arg(each));
                options.ports << each;
            }
        } else if (name == QLatin1String("board")) {
            options.board = *value;
        } else if (name == QLatin1String("pool")) {
            options.pool = *value;
        } else if (name == QLatin1String("database")) {
            options.database = *value;
        } else if (name == QLatin1String("baud")) {
            options.baudRate = parseInt(*value, 50, 4000000);
            if (!options.baudRate)
                return refuse(QStringLiteral("--baud %1 is no baud rate.").arg(*value));
        } else if (name == QLatin1String("tftp-port")) {
            options.tftpPort = parseInt(*value, 0, 65535);
            if (!options.tftpPort)
                return refuse(QStringLiteral("--tftp-port %1 is no port number.").arg(*value));
        } else if (name == QLatin1String("tftp-window")) {
            options.tftpWindow = parseInt(*value, 0, provisioning::kMaxBoardTftpWindow);
            if (!options.tftpWindow)
                return refuse(QStringLiteral("--tftp-window %1 is no window size (0 to %2 blocks).")
                                  .arg(*value)
                                  .arg(provisioning::kMaxBoardTftpWindow));
        } else if (name == QLatin1String("board-ip") && value->contains(QLatin1Char('='))) {
            const qsizetype equals = value->lastIndexOf(QLatin1Char('='));
            const QString port = value->left(equals).trimmed();
            const std::optional<quint32> address = parseAddress(value->mid(equals + 1).trimmed());
            if (port.isEmpty() || !address)
                return refuse(QStringLiteral("--board-ip %1 is no PORT=ADDRESS with an IPv4 address.").arg(*value));
            for (const auto &[given, unused] : options.portBoardIps)
                if (PortKey(given) == PortKey(port))
                    return refuse(QStringLiteral("--board-ip names %1 twice.").arg(port));
            options.portBoardIps.emplace_back(port, *address);
        } else if (name == QLatin1String("server-ip") || name == QLatin1String("board-ip")) {
            const std::optional<quint32> address = parseAddress(*value);
            if (!address)
                return refuse(QStringLiteral("--%1 %2 is no IPv4 address.").arg(name, *value));
            (name == QLatin1String("server-ip") ? options.serverIp : options.boardIp) = address;
        } else {
            const std::optional<ImageKind> kind = ImageOptionKind(name);
            if (!kind)
                return refuse(QStringLiteral("--%1 is no option of velmora-cli.").arg(name));
            options.images.push_back({*kind, *value, QString()});
        }
    }

    // PORT=FILE names one board's own image once the ports are known; with
    // one port a value is a file name as it is.
    if (options.ports.size() > 1) {
        for (ImageOption &image : options.images) {
            const qsizetype equals = image.path.indexOf(QLatin1Char('='));
            if (equals <= 0)
                continue;
            const QString port = image.path.left(equals);
            for (const QString &given : options.ports)
                if (PortKey(given) == PortKey(port)) {
                    image.port = given;
                    image.path = image.path.mid(equals + 1);
                }
        }
    }
    for (size_t i = 0; i < options.images.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (options.images[i].kind == options.images[j].kind
                && PortKey(options.images[i].port) == PortKey(options.images[j].port)) {
                const QString option = QStringLiteral("--%1").arg(ImageOptionName(options.images[i].kind));
                return refuse(options.images[i].port.isEmpty()
                                  ? QStringLiteral("%1 is given twice.").arg(option)
                                  : QStringLiteral("%1 is given twice for %2.").arg(option, options.images[i].port));
            }

    if (options.ports.size() > 1) {
        if (options.command == Command::Mac || options.command == Command::Console)
            return refuse(QStringLiteral("%1 works on one board: give one --port.").arg(CommandName(options.command)));
        if (options.boardIp)
            return refuse(QStringLiteral("with several ports, two boards can't share one address: give "
                                         "--board-ip PORT=ADDRESS for each port, or PORT.IP= in section [%1] of "
                                         "the settings file.")
                              .arg(QLatin1String(settings::kPortsSection)));
    }
    for (const auto &[port, address] : options.portBoardIps) {
        bool known = false;
        for (const QString &given : options.ports)
            known = known || PortKey(given) == PortKey(port);
        if (!known)
            return refuse(QStringLiteral("--board-ip names %1, which is no --port of this command.").arg(port));
    }

    switch (options.command) {
    case Command::Flash:
        if (options.images.empty())
            return refuse(QStringLiteral("flash needs at least one of --uboot, --kernel, --logo, --rootfs."));
        break;
    case Command::Erase:
        if (!options.yes)
            return refuse(QStringLiteral("erase wipes the whole NAND, the boot loader included: confirm with "
                                         "--yes."));
        break;
    case Command::PoolInit:
        if (options.arguments.size() != 3)
            return refuse(QStringLiteral("pool init needs NAME FIRST LAST."));
        break;
    case Command::PoolStatus:
        if (options.arguments.size() != 1)
            return refuse(QStringLiteral("pool status needs NAME."));
        break;
    default:
        if (!options.arguments.isEmpty())
            return refuse(QStringLiteral("unexpected argument \"%1\".").arg(options.arguments.first()));
        break;
    }
    return options;
}

QStringList CompletionWords(const QStringList &what)
{
    QStringList words;
    const QString kind = what.value(0);
    if (kind == QLatin1String("commands")) {
        if (what.value(1) == QLatin1String("pool")) {
            for (const auto &[name, command] : poolCommandsByName())
                words << name;
        } else if (what.size() == 1) {
            for (const auto &[name, command] : commandsByName())
                words << name;
            words << QStringLiteral("pool");
        }
    } else if (kind == QLatin1String("options")) {
        const QString named = what.mid(1).join(QLatin1Char(' '));
        std::optional<Command> command;
        if (const auto found = commandsByName().find(named); found != commandsByName().end())
            command = found->second;
        for (const auto &[name, each] : poolCommandsByName())
            if (named == QLatin1String("pool ") + name)
                command = each;
        if (command && *command != Command::Version)
            for (const QString &option : allowedOptions(*command))
                words << QLatin1String("--") + option;
    } else if (kind == QLatin1String("boards") && what.size() == 1) {
        for (int row = 0; row < provisioning::kBoardTypeCount; ++row)
            words << provisioning::BoardTypeName(row);
    } else if (kind == QLatin1String("bauds") && what.size() == 1) {
        for (const int rate : console::kBaudRates)
            words << QString::number(rate);
    } else if (kind == QLatin1String("ports") && what.size() == 1) {
        for (int number = 1; !console::DefaultDeviceForPort(number).isEmpty(); ++number)
            words << QStringLiteral("COM%1").arg(number);
    }
    return words;
}

} // namespace cli
