#include "cli/CommandLine.h"

#include "cli/Bench.h"
#include "cli/CommandTable.h"
#include "platform/ResultText.h"
#include "provisioning/ImageServing.h"
#include "settings/SettingsKeys.h"

#include <QHostAddress>

#include <utility>

namespace cli {

namespace {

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

// "init, status and flush".
QString listed(QStringList words)
{
    const QString last = words.takeLast();
    return words.isEmpty() ? last : QStringLiteral("%1 and %2").arg(words.join(QStringLiteral(", ")), last);
}

CliOptions helpOn(const QString &topic)
{
    CliOptions options;
    options.command = FindCommand(CommandTable(), QStringLiteral("help"));
    options.helpTopic = topic;
    return options;
}

// What each switch sets.
const std::pair<Option, bool CliOptions::*> kSwitchFlags[] = {
    {Option::Json, &CliOptions::json},         {Option::NoTftp, &CliOptions::noTftp},
    {Option::NoVerify, &CliOptions::noVerify}, {Option::EnterUBoot, &CliOptions::enterUBoot},
    {Option::Yes, &CliOptions::yes},
};

// Takes the value of option `option` (typed as `name`) into `options`;
// a failure says why it is no value for it.
base::Result<void> takeOption(CliOptions &options, Option option, const QString &name, const QString &value)
{
    for (const auto &[each, flag] : kSwitchFlags)
        if (each == option) {
            options.*flag = true;
            return {};
        }
    switch (option) {
    case Option::Port:
        for (const QString &port : value.split(QLatin1Char(','))) {
            const QString each = port.trimmed();
            if (each.isEmpty())
                return refuse(QStringLiteral("--port %1 names an empty port.").arg(value));
            for (const QString &given : options.ports)
                if (PortKey(given) == PortKey(each))
                    return refuse(QStringLiteral("port %1 is given twice.").arg(each));
            options.ports << each;
        }
        break;
    case Option::Board:
        options.board = value;
        break;
    case Option::Pool:
        options.pool = value;
        break;
    case Option::Database:
        options.database = value;
        break;
    case Option::Baud:
        options.baudRate = parseInt(value, 50, 4000000);
        if (!options.baudRate)
            return refuse(QStringLiteral("--baud %1 is no baud rate.").arg(value));
        break;
    case Option::TftpPort:
        options.tftpPort = parseInt(value, 0, 65535);
        if (!options.tftpPort)
            return refuse(QStringLiteral("--tftp-port %1 is no port number.").arg(value));
        break;
    case Option::TftpWindow:
        options.tftpWindow = parseInt(value, 0, provisioning::kMaxBoardTftpWindow);
        if (!options.tftpWindow)
            return refuse(QStringLiteral("--tftp-window %1 is no window size (0 to %2 blocks).")
                              .arg(value)
                              .arg(provisioning::kMaxBoardTftpWindow));
        break;
    case Option::BoardIp:
        if (value.contains(QLatin1Char('='))) {
            const qsizetype equals = value.lastIndexOf(QLatin1Char('='));
            const QString port = value.left(equals).trimmed();
            const std::optional<quint32> address = parseAddress(value.mid(equals + 1).trimmed());
            if (port.isEmpty() || !address)
                return refuse(QStringLiteral("--board-ip %1 is no PORT=ADDRESS with an IPv4 address.").arg(value));
            for (const auto &[given, unused] : options.portBoardIps)
                if (PortKey(given) == PortKey(port))
                    return refuse(QStringLiteral("--board-ip names %1 twice.").arg(port));
            options.portBoardIps.emplace_back(port, *address);
            break;
        }
        [[fallthrough]];
    case Option::ServerIp: {
        const std::optional<quint32> address = parseAddress(value);
        if (!address)
            return refuse(QStringLiteral("--%1 %2 is no IPv4 address.").arg(name, value));
        (option == Option::ServerIp ? options.serverIp : options.boardIp) = address;
        break;
    }
    case Option::Images:
        for (const provisioning::ImageKindRow &row : provisioning::kImageKindRows)
            if (name == QLatin1String(row.cliOption))
                options.images.push_back({row.kind, value, QString()});
        break;
    default: // --help, see ParseCommandLine
        break;
    }
    return {};
}

// PORT=FILE names one board's own image once the ports are known; with
// one port a value is a file name as it is. No kind twice for one port.
base::Result<void> takeImagePorts(CliOptions &options)
{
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
                const QString option =
                    QStringLiteral("--%1").arg(QLatin1String(provisioning::Describe(options.images[i].kind).cliOption));
                return refuse(options.images[i].port.isEmpty()
                                  ? QStringLiteral("%1 is given twice.").arg(option)
                                  : QStringLiteral("%1 is given twice for %2.").arg(option, options.images[i].port));
            }
    return {};
}

// What several ports and the addresses given for them allow.
base::Result<void> checkPorts(const CliOptions &options)
{
    const CommandRow &command = *options.command;
    if (options.ports.size() > 1) {
        if (!command.runOnBoards)
            return refuse(QStringLiteral("%1 works on one board: give one --port.").arg(QLatin1String(command.name)));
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
    return {};
}

// The words that are no options, as the command takes them.
base::Result<void> checkArguments(const CliOptions &options)
{
    const CommandRow &command = *options.command;
    if (command.words != Words::Arguments)
        return {};
    const QString names = QString::fromLatin1(command.arguments);
    const qsizetype wanted = names.isEmpty() ? 0 : names.count(QLatin1Char(' ')) + 1;
    if (wanted == 0 && !options.arguments.isEmpty())
        return refuse(QStringLiteral("unexpected argument \"%1\".").arg(options.arguments.first()));
    if (options.arguments.size() != wanted)
        return refuse(QStringLiteral("%1 needs %2.").arg(QLatin1String(command.name), names));
    return {};
}

} // namespace

base::Result<CliOptions> ParseCommandLine(const QStringList &arguments)
{
    const CommandRows &table = CommandTable();
    CliOptions options;
    if (arguments.isEmpty())
        return refuse(QStringLiteral("no command given."));

    qsizetype next = 1;
    const QString first = arguments.first();
    if (first == QLatin1String("--help") || first == QLatin1String("-h"))
        return helpOn(arguments.mid(1).join(QLatin1Char(' ')));
    const QStringList subs = SubCommands(table, first);
    if (first == QLatin1String("--version")) {
        options.command = FindCommand(table, QStringLiteral("version"));
    } else if (!subs.isEmpty()) {
        const QString sub = arguments.value(1);
        if (subs.contains(sub))
            options.command = FindCommand(table, first + QLatin1Char(' ') + sub);
        else if (sub == QLatin1String("--help") || sub.isEmpty())
            return helpOn(first);
        else
            return refuse(QStringLiteral("\"%1 %2\" is no command; %1 has %3.").arg(first, sub, listed(subs)));
        next = 2;
    } else {
        // A sub-command is typed as two words.
        options.command = first.contains(QLatin1Char(' ')) ? nullptr : FindCommand(table, first);
        if (!options.command)
            return refuse(QStringLiteral("\"%1\" is no command.").arg(first));
    }
    const CommandRow &command = *options.command;
    if (command.words == Words::Unparsed) {
        options.arguments = arguments.mid(next);
        return options;
    }

    const Options allowed = command.options | Option::Help;
    for (qsizetype i = next; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (!argument.startsWith(QLatin1String("--")) || argument == QLatin1String("--")) {
            if (command.words == Words::Topic) {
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
        const std::optional<Option> option = OptionNamed(name);
        if (!option || !allowed.testFlag(*option))
            return refuse(QStringLiteral("%1 takes no option --%2.").arg(QLatin1String(command.name), name));
        if (IsSwitch(*option)) {
            if (value)
                return refuse(QStringLiteral("--%1 takes no value.").arg(name));
        } else if (!value) {
            if (i + 1 >= arguments.size())
                return refuse(QStringLiteral("--%1 needs a value.").arg(name));
            value = arguments.at(++i);
        }
        if (*option == Option::Help)
            return helpOn(QString::fromLatin1(command.name));
        if (const base::Result<void> taken = takeOption(options, *option, name, value.value_or(QString())); !taken)
            return taken.failure();
    }

    if (const base::Result<void> images = takeImagePorts(options); !images)
        return images.failure();
    if (const base::Result<void> ports = checkPorts(options); !ports)
        return ports.failure();
    if (command.refusal)
        if (const QString refused = command.refusal(options); !refused.isEmpty())
            return refuse(refused);
    if (const base::Result<void> words = checkArguments(options); !words)
        return words.failure();
    return options;
}

} // namespace cli
