/*
 * Resolves a port number to its name, device path and board address, and reads the reconnect
 * switch. The functions keep no state: the caller passes the ini path, and both per-port lookups
 * build their key from PortName(). A device entry in the file wins over the built-in table, and an
 * absent board address is a success without a value, unlike a malformed one.
 */
#include "console/PortMap.h"

#include "platform/IniFile.h"
#include "platform/ResultText.h"
#include "settings/SettingsKeys.h"

#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace console {

QString PortName(int portNumber)
{
    return QStringLiteral("COM%1").arg(portNumber);
}

// Each range counts its devices from 0: COM6 gives /dev/ttyACM1, COM10 gives /dev/ttyS1, and 0 or
// 11 gives a null string.
QString DefaultDeviceForPort(int portNumber)
{
    if (portNumber >= 1 && portNumber <= 4)
        return QStringLiteral("/dev/ttyUSB%1").arg(portNumber - 1);
    if (portNumber >= 5 && portNumber <= 8)
        return QStringLiteral("/dev/ttyACM%1").arg(portNumber - 5);
    if (portNumber == 9 || portNumber == 10)
        return QStringLiteral("/dev/ttyS%1").arg(portNumber - 9);
    return {};
}

QString DeviceForPort(int portNumber, const QString &iniPath)
{
    const QString mapped =
        platform::ReadIniText(QString::fromLatin1(settings::kPortsSection), PortName(portNumber), QString(), iniPath)
            .trimmed();
    // The entry was trimmed first, so one made of blanks alone also falls back to the default.
    return mapped.isEmpty() ? DefaultDeviceForPort(portNumber) : mapped;
}

base::Result<std::optional<quint32>> BoardAddressForPort(int portNumber, const QString &iniPath)
{
    const QString key = PortName(portNumber) + QLatin1String(settings::kPortBoardIpSuffix);
    const QString text =
        platform::ReadIniText(QString::fromLatin1(settings::kPortsSection), key, QString(), iniPath).trimmed();
    if (text.isEmpty())
        return std::optional<quint32>();
    in_addr address{};
    if (::inet_pton(AF_INET, text.toLatin1().constData(), &address) != 1)
        return platform::Failed(QStringLiteral("%1=%2 in section [%3] of %4 is no IPv4 address.")
                                    .arg(key, text, QLatin1String(settings::kPortsSection), iniPath));
    // inet_pton() stores network byte order; after ntohl() the first field is the most significant
    // byte, so fields 1, 2, 3, 4 give 0x01020304.
    return std::optional<quint32>(ntohl(address.s_addr));
}

bool ReconnectsLostPort(const QString &iniPath)
{
    const settings::IntKey &key = settings::kReconnectKey;
    return platform::ReadIniInt(QString::fromLatin1(key.section), QString::fromLatin1(key.name), key.defaultValue,
                                iniPath)
        != 0;
}

QString OpenPermissionHint(const QString &device)
{
    const QString group = QFileInfo(device).group();
    return QStringLiteral("Your user must be in the group that owns the device (%1) to use it.")
        .arg(group.isEmpty() ? QStringLiteral("usually dialout") : group);
}

} // namespace console
