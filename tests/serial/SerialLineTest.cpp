// CSerial's line codes in QSerialPort's terms. Linux pseudo-terminals keep
// no parity, so the tests through a device cannot see this part.

#include "platform/Serial.h"
#include "platform/SerialBackend.h"

#include <gtest/gtest.h>

using platform::CSerial;
using platform::SerialLine;

namespace {

// Calls the mapping without opening a port, so all four data sizes and all five parity codes can
// be checked on a machine with no serial device.
TEST(SerialLine, CodesMapToQSerialPortSettings)
{
    struct Case
    {
        int dataBits, parity, stopBits;
        QSerialPort::DataBits qtDataBits;
        QSerialPort::Parity qtParity;
        QSerialPort::StopBits qtStopBits;
    };
    // The first five rows each take another parity code and between them use every data size from
    // 5 to 8, so two swapped codes fail in the rows that name them.
    const Case cases[] = {
        {8, CSerial::EParNone, CSerial::EStop1, QSerialPort::Data8, QSerialPort::NoParity, QSerialPort::OneStop},
        {7, CSerial::EParOdd, CSerial::EStop2, QSerialPort::Data7, QSerialPort::OddParity, QSerialPort::TwoStop},
        {6, CSerial::EParEven, CSerial::EStop1, QSerialPort::Data6, QSerialPort::EvenParity, QSerialPort::OneStop},
        {5, CSerial::EParMark, CSerial::EStop2, QSerialPort::Data5, QSerialPort::MarkParity, QSerialPort::TwoStop},
        {8, CSerial::EParSpace, CSerial::EStop1, QSerialPort::Data8, QSerialPort::SpaceParity, QSerialPort::OneStop},
        // No 1.5 stop bits outside Windows: the nearest is 2.
        {8, CSerial::EParNone, CSerial::EStop1_5, QSerialPort::Data8, QSerialPort::NoParity, QSerialPort::TwoStop},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dataBits << " " << c.parity << " " << c.stopBits);
        // 56000 has no termios constant, so finding it unchanged below also shows that the rate is
        // carried as a plain number, not matched against a list of standard rates.
        const SerialLine line = SerialLine::fromCodes(56000, c.dataBits, c.parity, c.stopBits);
        EXPECT_EQ(line.baudrate, 56000);
        EXPECT_EQ(line.dataBits, c.qtDataBits);
        EXPECT_EQ(line.parity, c.qtParity);
        EXPECT_EQ(line.stopBits, c.qtStopBits);
    }
}

// Checks the translation of the codes alone; the SerialSetup tests check the termios flags that
// the same three codes lead to.
TEST(SerialLine, HandshakeCodesMapToFlowControl)
{
    EXPECT_EQ(platform::flowControlFromCode(CSerial::EHandshakeOff), QSerialPort::NoFlowControl);
    EXPECT_EQ(platform::flowControlFromCode(CSerial::EHandshakeHardware), QSerialPort::HardwareControl);
    EXPECT_EQ(platform::flowControlFromCode(CSerial::EHandshakeSoftware), QSerialPort::SoftwareControl);
}

} // namespace
