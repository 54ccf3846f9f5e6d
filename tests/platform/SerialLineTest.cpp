// SerialPort's line settings in QSerialPort's terms. Linux pseudo-terminals
// keep no parity, so the tests through a device cannot see this part.

#include "platform/SerialBackend.h"

#include <gtest/gtest.h>

using platform::Handshake;
using platform::Parity;
using platform::SerialLine;
using platform::StopBits;

namespace {

// Checks the conversion alone, without opening a port. The settings vary together from row to row,
// so this is a sample and not every combination.
TEST(SerialLine, SettingsMapToQSerialPortSettings)
{
    struct Case
    {
        int dataBits;
        Parity parity;
        StopBits stopBits;
        QSerialPort::DataBits qtDataBits;
        QSerialPort::Parity qtParity;
        QSerialPort::StopBits qtStopBits;
    };
    // Between them the rows use 5 to 8 data bits, five parities and three stop bit settings. A new
    // setting needs its own row here.
    const Case cases[] = {
        {8, Parity::None, StopBits::One, QSerialPort::Data8, QSerialPort::NoParity, QSerialPort::OneStop},
        {7, Parity::Odd, StopBits::Two, QSerialPort::Data7, QSerialPort::OddParity, QSerialPort::TwoStop},
        {6, Parity::Even, StopBits::One, QSerialPort::Data6, QSerialPort::EvenParity, QSerialPort::OneStop},
        {5, Parity::Mark, StopBits::Two, QSerialPort::Data5, QSerialPort::MarkParity, QSerialPort::TwoStop},
        {8, Parity::Space, StopBits::One, QSerialPort::Data8, QSerialPort::SpaceParity, QSerialPort::OneStop},
        // No 1.5 stop bits outside Windows: the nearest is 2.
        {8, Parity::None, StopBits::OneAndHalf, QSerialPort::Data8, QSerialPort::NoParity, QSerialPort::TwoStop},
    };
    for (const Case &c : cases) {
        // Names the row in a failure message, as the checks below are shared by all rows. The
        // casts print the enum values as numbers.
        SCOPED_TRACE(testing::Message() << c.dataBits << " " << int(c.parity) << " " << int(c.stopBits));
        // 56000 is not one of QSerialPort's named baud rates, so the check below shows that the
        // rate passes through as a plain number.
        const SerialLine line = SerialLine::from(56000, c.dataBits, c.parity, c.stopBits);
        EXPECT_EQ(line.baudrate, 56000);
        EXPECT_EQ(line.dataBits, c.qtDataBits);
        EXPECT_EQ(line.parity, c.qtParity);
        EXPECT_EQ(line.stopBits, c.qtStopBits);
    }
}

TEST(SerialLine, HandshakesMapToFlowControl)
{
    // The mapping is a plain function of the handshake, so it can be checked without a port or a
    // SerialLine.
    EXPECT_EQ(platform::flowControlFor(Handshake::Off), QSerialPort::NoFlowControl);
    EXPECT_EQ(platform::flowControlFor(Handshake::Hardware), QSerialPort::HardwareControl);
    EXPECT_EQ(platform::flowControlFor(Handshake::Software), QSerialPort::SoftwareControl);
}

} // namespace
