#include "console/LineSettings.h"

#include "settings/Settings.h"

#include <iterator>

namespace console {

namespace {

// The table's value at the key's index; false when the index is outside it.
template <typename T, std::size_t N>
bool pick(const settings::IntKey &key, const T (&table)[N], T &value, QString &problem)
{
    const int index = settings::Read(key);
    if (index < 0 || index >= int(N)) {
        if (problem.isEmpty())
            problem = QStringLiteral("\"%1\" in section [%2] of %3 is %4, not one of 0 to %5")
                          .arg(QLatin1String(key.name), QLatin1String(key.section), g_szIniPath)
                          .arg(index)
                          .arg(int(N) - 1);
        return false;
    }
    value = table[index];
    return true;
}

} // namespace

LineSettingsRead ReadLineSettings()
{
    LineSettingsRead read;
    LineSettings &line = read.settings;
    pick(settings::kBaudrateKey, kBaudRates, line.baudRate, read.problem);
    pick(settings::kDataBitsKey, kDataBits, line.dataBits, read.problem);
    pick(settings::kParityKey, kParities, line.parity, read.problem);
    pick(settings::kStopBitsKey, kStopBits, line.stopBits, read.problem);
    pick(settings::kFlowControlKey, kHandshakes, line.handshake, read.problem);
    return read;
}

} // namespace console
