/*
 * Turns table indices into serial line parameters, taking them either from the caller unchecked or
 * from the settings, where an index outside its table fails the whole read.
 */
#include "console/LineSettings.h"

#include "platform/ResultText.h"
#include "settings/Settings.h"

#include <iterator>

namespace console {

namespace {

// The table's value at the key's index into value; a failure names the key
// when the index is outside the table.
template <typename T, std::size_t N>
base::Result<void> pick(const settings::IntKey &key, const T (&table)[N], T &value)
{
    const int index = settings::Read(key);
    // With a table of 4 entries, 0 to 3 pass, while -1 and 4 fail before the table is touched and
    // leave value as it was.
    if (index < 0 || index >= int(N))
        return platform::Failed(QStringLiteral("\"%1\" in section [%2] of %3 is %4, not one of 0 to %5")
                                    .arg(QLatin1String(key.name), QLatin1String(key.section), g_szIniPath)
                                    .arg(index)
                                    .arg(int(N) - 1));
    value = table[index];
    return {};
}

} // namespace

// Checks no range: each index must already lie inside its table.
LineSettings LineSettingsAt(int baudIndex, int dataBitsIndex, int parityIndex, int stopBitsIndex, int flowIndex)
{
    return {kBaudRates[baudIndex], kDataBits[dataBitsIndex], kParities[parityIndex], kStopBits[stopBitsIndex],
            kHandshakes[flowIndex]};
}

base::Result<LineSettings> ReadLineSettings()
{
    LineSettings line;
    const base::Result<void> picks[] = {
        pick(settings::kBaudrateKey, kBaudRates, line.baudRate),
        pick(settings::kDataBitsKey, kDataBits, line.dataBits),
        pick(settings::kParityKey, kParities, line.parity),
        pick(settings::kStopBitsKey, kStopBits, line.stopBits),
        pick(settings::kFlowControlKey, kHandshakes, line.handshake),
    };
    // All five keys have been read by now; if several are bad, the first in the array's order is
    // reported, so a bad baud rate hides a bad parity.
    for (const base::Result<void> &picked : picks)
        if (!picked)
            return picked.failure();
    return line;
}

} // namespace console
