#pragma once

// The serial line settings: the values behind the dialog's radio groups,
// and the settings file's indices into them.

#include "base/Result.h"
#include "platform/SerialPort.h"

namespace console {

using platform::Handshake;
using platform::Parity;
using platform::StopBits;

inline constexpr int kBaudRates[10] = {2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 256000};
inline constexpr int kDataBits[4] = {5, 6, 7, 8};
inline constexpr Parity kParities[5] = {Parity::None, Parity::Odd, Parity::Even, Parity::Mark, Parity::Space};
inline constexpr StopBits kStopBits[3] = {StopBits::One, StopBits::OneAndHalf, StopBits::Two};
inline constexpr Handshake kHandshakes[3] = {Handshake::Off, Handshake::Hardware, Handshake::Software};

using LineSettings = platform::LineSettings;

// The values at the radio groups' indices into the tables above; each
// index must lie in its table.
LineSettings LineSettingsAt(int baudIndex, int dataBitsIndex, int parityIndex, int stopBitsIndex, int flowIndex);

// Section [Config] of the settings file (g_szIniPath must have been formed).
// A failure names the first key whose index is outside its table.
base::Result<LineSettings> ReadLineSettings();

} // namespace console
