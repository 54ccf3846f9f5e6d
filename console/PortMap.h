#pragma once

#include "base/Result.h"

#include <QString>

#include <optional>

namespace console {

// The ports a bench has: COM1 .. COM10, each a button of the window.
inline constexpr int kPortCount = 10;

// "COM3" for port 3.
QString PortName(int portNumber);

// The serial device behind the port name "COM<n>". On Windows it is the
// name itself. Elsewhere the settings file's optional section "Ports" maps
// "COM1".."COM10" to device paths (read, never written); a port without an
// entry maps COM1..COM4 to /dev/ttyUSB0..3, COM5..COM8 to /dev/ttyACM0..3,
// COM9 and COM10 to /dev/ttyS0 and /dev/ttyS1. Empty when there is none.
QString DeviceForPort(int portNumber, const QString &iniPath);

// The device a port maps to by default, without the settings file.
QString DefaultDeviceForPort(int portNumber);

// What to do when opening the device was refused for lack of permission:
// names the group that owns it.
QString OpenPermissionHint(const QString &device);

// The address of the board on port "COM<n>": key "COM<n>.IP" of the same
// section, a dotted IPv4 address in host order. None when it is missing or
// empty; a failure that names the key when it is no address.
base::Result<std::optional<quint32>> BoardAddressForPort(int portNumber, const QString &iniPath);

// Whether a connected port that is lost (an unplugged adapter) is opened
// again by itself once its device is back: key "Reconnect" of the same
// section, on unless it is 0.
bool ReconnectsLostPort(const QString &iniPath);

} // namespace console
