#pragma once

// The serial kit's codes for line settings, events and errors, in the
// values of the classic Windows kit. CSerial carries them (CSerial::EParOdd);
// the backend that does the work needs them without the class.

#include <QtGlobal>

namespace platform {

struct SerialCodes
{
    enum EParity { EParNone = 0, EParOdd = 1, EParEven = 2, EParMark = 3, EParSpace = 4 };
    enum EStopBits { EStop1 = 0, EStop1_5 = 1, EStop2 = 2 };
    enum EHandshake { EHandshakeOff = 0, EHandshakeHardware = 1, EHandshakeSoftware = 2 };

    // Event bits, as the Windows communications events.
    enum EEvent : quint32 {
        EEventNone = 0x0000,
        EEventRecv = 0x0001,  // a character was received
        EEventBreak = 0x0040, // a break was detected
        EEventError = 0x0080, // a line error occurred
    };

    // Error flags, as the Windows communications errors.
    enum EError : quint32 {
        EErrorNone = 0x0000,
        EErrorRxOver = 0x0001,
        EErrorOverrun = 0x0002,
        EErrorParity = 0x0004,
        EErrorFrame = 0x0008,
        EErrorBreak = 0x0010,
        EErrorTxFull = 0x0100,
        EErrorIOE = 0x0400, // the device failed or is gone (an unplugged adapter)
    };
};

} // namespace platform
