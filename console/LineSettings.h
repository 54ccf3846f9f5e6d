#pragma once

// The serial line settings: the values behind the dialog's radio groups,
// and the settings file's indices into them.

#include "base/Result.h"

namespace console {

inline constexpr int kBaudRates[10] = {2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 256000};
inline constexpr int kDataBits[4] = {5, 6, 7, 8};
inline constexpr int kParities[5] = {0, 1, 2, 3, 4};
inline constexpr int kStopBits[3] = {0, 1, 2};
inline constexpr int kHandshakes[3] = {0, 1, 2};

struct LineSettings
{
    int baudRate = 115200;
    int dataBits = 8;
    int parity = 0;
    int stopBits = 0;
    int handshake = 0;
};

// The values at the radio groups' indices into the tables above; each
// index must lie in its table.
LineSettings LineSettingsAt(int baudIndex, int dataBitsIndex, int parityIndex, int stopBitsIndex, int flowIndex);

// Section [Config] of the settings file (g_szIniPath must have been formed).
// A failure names the first key whose index is outside its table.
base::Result<LineSettings> ReadLineSettings();

} // namespace console
