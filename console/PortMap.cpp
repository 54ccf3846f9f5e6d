#include "console/PortMap.h"

#include "platform/Profile.h"

namespace console {

namespace {

const QString kPortsSection = QStringLiteral("Ports");

} // namespace

QString DefaultDeviceForPort(int portNumber)
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(portNumber);
#else
    if (portNumber >= 1 && portNumber <= 4)
        return QStringLiteral("/dev/ttyUSB%1").arg(portNumber - 1);
    if (portNumber >= 5 && portNumber <= 8)
        return QStringLiteral("/dev/ttyACM%1").arg(portNumber - 5);
    if (portNumber == 9 || portNumber == 10)
        return QStringLiteral("/dev/ttyS%1").arg(portNumber - 9);
    return {};
#endif
}

QString DeviceForPort(int portNumber, const QString &iniPath)
{
#ifdef Q_OS_WIN
    Q_UNUSED(iniPath);
    return DefaultDeviceForPort(portNumber);
#else
    const QString mapped = platform::GetPrivateProfileString(kPortsSection,
                                                             QStringLiteral("COM%1").arg(portNumber), QString(),
                                                             iniPath)
                               .trimmed();
    return mapped.isEmpty() ? DefaultDeviceForPort(portNumber) : mapped;
#endif
}

bool ReconnectsLostPort(const QString &iniPath)
{
    return platform::GetPrivateProfileInt(kPortsSection, QStringLiteral("Reconnect"), 1, iniPath) != 0;
}

} // namespace console
