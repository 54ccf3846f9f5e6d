// Line settings and handshaking reach the device: the master side of a
// pseudo-terminal reports the settings of its slave side.

#include "platform/SerialPort.h"
#include "support/Pty.h"
#include "support/WaitUntil.h"

#include "KernelSpeed.h"
#include "SerialTestTools.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <termios.h>

using platform::Handshake;
using platform::Parity;
using platform::SerialPort;
using platform::StopBits;
using testsupport::Pty;

namespace {

// Every test starts with its own pseudo-terminal and a port already opened on the slave side. The
// order of the two members matters: they are destroyed in reverse, so the port closes while the
// master side still exists.
class SerialSetup : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so the tests may take both ends
        // as open.
        ASSERT_TRUE(pty.isValid());
        const base::Result<void> opened = serial.open(pty.slavePath());
        ASSERT_TRUE(opened.ok()) << opened.reason();
    }

    // A snapshot by value, so that tests can keep one from before a call and compare it with one
    // from after. It is read through the master's descriptor, not asked of the port. If the read
    // fails, the test is marked as failed and the fields stay zero.
    termios deviceSettings() const
    {
        termios tio = {};
        EXPECT_EQ(::tcgetattr(pty.masterFd(), &tio), 0);
        return tio;
    }

    // The port still carries data both ways after a change.
    void expectDataFlows()
    {
        // A fatal assertion leaves only this helper, not the test that called it; the tests
        // therefore call it as their last step.
        ASSERT_TRUE(pty.write("ping"));
        QByteArray received;
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            char buffer[16];
            // The four bytes may come in pieces, so they are gathered over several rounds. A read
            // that fails adds nothing, and the wait simply tries again.
            if (const base::Result<qint64> read = serial.read(buffer, sizeof buffer))
                received.append(buffer, read.value());
            return received.size() >= 4;
        }));
        // The wait ends at four bytes or more; comparing the whole array also catches surplus
        // bytes.
        EXPECT_EQ(received, QByteArray("ping"));
        ASSERT_TRUE(serial.write("pong", 4).ok());
        EXPECT_EQ(pty.read(4, 5000), QByteArray("pong"));
    }

    Pty pty;
    SerialPort serial;
};

// Whether the device kind under test keeps these data bits and parity.
// Linux pseudo-terminals keep 8 data bits without parity whatever they are
// told, and the C library then reports EINVAL.
bool ptyKeeps(tcflag_t size, tcflag_t parityBits)
{
    // Only these bits are compared. Speed, stop bits and the rest play no part in the answer.
    constexpr tcflag_t kBits = CSIZE | PARENB | PARODD | CMSPAR;
    // The trial runs on a pseudo-terminal of its own, so the line of the port under test is not
    // disturbed.
    Pty probe;
    termios tio = {};
    if (!probe.isValid() || ::tcgetattr(probe.masterFd(), &tio) != 0)
        return false;
    // The old size and parity are cleared first; otherwise CS7 asked for on a line at CS8 would be
    // ORed into CS8, as CS8 has all the CSIZE bits set.
    tio.c_cflag = (tio.c_cflag & ~kBits) | size | parityBits;
    if (::tcsetattr(probe.masterFd(), TCSANOW, &tio) != 0)
        return false;
    termios after = {};
    // tcsetattr may report success when only part of a request was carried out, so the settings
    // are read back. With CS7 and PARENB asked for and CS8 without parity found, the two sides
    // differ and the answer is false.
    return ::tcgetattr(probe.masterFd(), &after) == 0 && (after.c_cflag & kBits) == (tio.c_cflag & kBits);
}

// The first four fields are what setLine is asked for; the others are what the device must then
// report. They are written out by hand, so the port's own translation is not used to check itself.
struct LineCase
{
    int baudrate;
    int dataBits;
    Parity parity;
    StopBits stopBits;
    speed_t speed;
    tcflag_t size;
    tcflag_t parityBits; // PARENB, PARODD, CMSPAR
    // Also true for OneAndHalf, which the device shows as CSTOPB.
    bool twoStopBits;
};

// The checks are non-fatal, so one wrong row shows all its differences at once.
void expectLine(const termios &tio, const LineCase &c)
{
    EXPECT_EQ(cfgetospeed(&tio), c.speed);
    EXPECT_EQ(cfgetispeed(&tio), c.speed);
    EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
    EXPECT_EQ(tio.c_cflag & PARENB, c.parityBits & PARENB);
    // PARODD and CMSPAR only choose the kind of parity. With PARENB off they mean nothing, so
    // leftovers in them are no failure.
    if (c.parityBits & PARENB) {
        EXPECT_EQ(tio.c_cflag & (PARODD | CMSPAR), c.parityBits & (PARODD | CMSPAR));
    }
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStopBits);
    EXPECT_EQ((tio.c_iflag & INPCK) != 0, (c.parityBits & PARENB) != 0) << "parity checking follows parity";
    // Without CREAD the receiver is off, and without CLOCAL the line would depend on the modem's
    // carrier signal; both must hold whatever line was asked for.
    EXPECT_NE(tio.c_cflag & CREAD, 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
}

TEST_F(SerialSetup, SpeedsAndStopBitsReachTheDevice)
{
    const LineCase cases[] = {
        {115200, 8, Parity::None, StopBits::One, B115200, CS8, 0, false},
        {9600, 8, Parity::None, StopBits::Two, B9600, CS8, 0, true},
        {2400, 8, Parity::None, StopBits::One, B2400, CS8, 0, false},
        // Linux has no 1.5 stop bits; the port takes 2.
        {57600, 8, Parity::None, StopBits::OneAndHalf, B57600, CS8, 0, true},
        {1200, 8, Parity::None, StopBits::One, B1200, CS8, 0, false},
        {921600, 8, Parity::None, StopBits::Two, B921600, CS8, 0, true},
        {38400, 8, Parity::None, StopBits::One, B38400, CS8, 0, false},
    };
    // In this order and backwards, so that no setting survives the next.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            // The second pass counts down: with seven rows, i = 0 gives index 6 (38400) and i = 6
            // gives index 0 (115200). Neighbouring rows differ in their stop bits, so a CSTOPB
            // left over from the row before shows in either direction.
            const LineCase &c = cases[pass == 0 ? i : std::size(cases) - 1 - i];
            SCOPED_TRACE(testing::Message() << c.baudrate << " stop " << int(c.stopBits));
            const base::Result<void> set = serial.setLine(c.baudrate, c.dataBits, c.parity, c.stopBits);
            ASSERT_TRUE(set.ok()) << set.reason();
            expectLine(deviceSettings(), c);
        }
    }
    expectDataFlows();
}

TEST_F(SerialSetup, DataBitsAndParityReachTheDeviceOrAreRefusedWhole)
{
    // Each row asks for fewer than 8 data bits or for parity, so each depends on what ptyKeeps
    // answers. CMSPAR makes the parity bit constant: together with PARODD it is always 1 (mark),
    // without PARODD always 0 (space).
    const LineCase cases[] = {
        {9600, 7, Parity::Even, StopBits::Two, B9600, CS7, PARENB, true},
        {2400, 5, Parity::Odd, StopBits::One, B2400, CS5, PARENB | PARODD, false},
        {19200, 8, Parity::Mark, StopBits::One, B19200, CS8, PARENB | PARODD | CMSPAR, false},
        {38400, 8, Parity::Space, StopBits::Two, B38400, CS8, PARENB | CMSPAR, true},
        {57600, 8, Parity::Even, StopBits::One, B57600, CS8, PARENB, false},
        {4800, 6, Parity::None, StopBits::One, B4800, CS6, 0, false},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.baudrate << " " << c.dataBits << " parity " << int(c.parity) << " stop "
                                        << int(c.stopBits));
        // Each row starts from the same line, and no row uses 115200. A speed that slipped through
        // with a refused call would therefore be seen.
        ASSERT_TRUE(serial.setLine(115200, 8, Parity::None, StopBits::One).ok());
        const termios before = deviceSettings();

        const base::Result<void> result = serial.setLine(c.baudrate, c.dataBits, c.parity, c.stopBits);
        const termios after = deviceSettings();
        // The outcome is asked of the running kernel instead of being fixed in the table, so the
        // test holds for both kinds of device.
        if (ptyKeeps(c.size, c.parityBits)) {
            ASSERT_TRUE(result.ok()) << result.reason();
            expectLine(after, c);
        } else {
            // Not a word of it reached the device.
            EXPECT_EQ(result.systemError(), EINVAL);
            EXPECT_TRUE(QString::fromStdString(result.reason()).contains(QStringLiteral("line settings")))
                << result.reason();
            // The stop bits live in c_cflag too. A pseudo-terminal that drops 7E could still take
            // the second stop bit of the first row, so a request carried out by halves would show
            // here.
            EXPECT_EQ(after.c_cflag, before.c_cflag);
            EXPECT_EQ(after.c_iflag, before.c_iflag);
            EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
        }
    }
    expectDataFlows();
}

TEST_F(SerialSetup, HandshakingReachesTheDevice)
{
    struct HandshakeCase
    {
        Handshake handshake;
        bool hardware;
        bool software;
    };
    // The order covers the direct changes between hardware and software both ways, and the step
    // from each of them to Off. A flag the new mode fails to clear is then found in the next row.
    const HandshakeCase cases[] = {
        {Handshake::Hardware, true, false}, {Handshake::Software, false, true}, {Handshake::Off, false, false},
        {Handshake::Software, false, true}, {Handshake::Hardware, true, false}, {Handshake::Off, false, false},
    };
    for (const HandshakeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "handshake " << int(c.handshake));
        const base::Result<void> set = serial.setHandshake(c.handshake);
        ASSERT_TRUE(set.ok()) << set.reason();
        const termios tio = deviceSettings();
        EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, c.hardware);
        // Software handshaking has two halves: IXON obeys the stop and start characters that come
        // in, IXOFF sends them. Both have to follow the mode.
        EXPECT_EQ((tio.c_iflag & IXON) != 0, c.software);
        EXPECT_EQ((tio.c_iflag & IXOFF) != 0, c.software);
    }
    expectDataFlows();
}

TEST_F(SerialSetup, RatesWithoutASystemConstantAreSetAsCustomRates)
{
    for (const int rate : {56000, 256000, 14400, 250000, 31250}) {
        SCOPED_TRACE(rate);
        const base::Result<void> set = serial.setLine(rate, 8, Parity::None, StopBits::One);
        ASSERT_TRUE(set.ok()) << set.reason();
        // The rate is compared as a plain number of baud, since the table of B constants has no
        // entry to compare it with.
        EXPECT_EQ(serialtest::kernelOutputSpeed(pty.masterFd()), rate);
        EXPECT_EQ(deviceSettings().c_cflag & CSIZE, tcflag_t(CS8));
    }
    // And back to a standard rate.
    ASSERT_TRUE(serial.setLine(115200, 8, Parity::None, StopBits::Two).ok());
    // Both views are checked: the number the kernel runs at, and the constant that cfgetospeed
    // gives. Together they show that nothing of the last custom rate, 31250, stayed behind.
    EXPECT_EQ(serialtest::kernelOutputSpeed(pty.masterFd()), 115200);
    const termios standard = deviceSettings();
    EXPECT_EQ(cfgetospeed(&standard), speed_t(B115200));
    expectDataFlows();
}

TEST_F(SerialSetup, InvalidSettingsAreRefusedAndChangeNothing)
{
    // Two stop bits and software handshaking are set first, so a refused call that reset or
    // rewrote the line would leave a visible difference.
    ASSERT_TRUE(serial.setLine(19200, 8, Parity::None, StopBits::Two).ok());
    ASSERT_TRUE(serial.setHandshake(Handshake::Software).ok());
    const termios before = deviceSettings();

    // Values no enumerator has: what a cast from a damaged number gives.
    struct BadLine
    {
        // Plain numbers, cast to the enumerations only at the call, so that the table can hold
        // values outside them.
        int baudrate, dataBits, parity, stopBits;
    };
    // Each row spoils one value and leaves the others good: the rate (0 and -9600), the data bits
    // (4 and 9, just outside 5 to 8), the parity, then the stop bits. A refusal can thus be put
    // down to that one value.
    const BadLine lines[] = {
        {0, 8, 0, 0},    {-9600, 8, 0, 0}, {9600, 4, 0, 0}, {9600, 9, 0, 0},
        {9600, 8, 5, 0}, {9600, 8, -1, 0}, {9600, 8, 0, 3}, {9600, 8, 0, -1},
    };
    for (const BadLine &bad : lines) {
        SCOPED_TRACE(testing::Message() << bad.baudrate << " " << bad.dataBits << " " << bad.parity << " "
                                        << bad.stopBits);
        const base::Result<void> refused =
            serial.setLine(bad.baudrate, bad.dataBits, Parity(bad.parity), StopBits(bad.stopBits));
        EXPECT_EQ(refused.systemError(), EINVAL);
        EXPECT_FALSE(refused.reason().empty());
        // Opening with them touches no device.
        Pty other;
        ASSERT_TRUE(other.isValid());
        SerialPort second;
        platform::LineSettings settings;
        settings.baudRate = bad.baudrate;
        settings.dataBits = bad.dataBits;
        settings.parity = Parity(bad.parity);
        settings.stopBits = StopBits(bad.stopBits);
        // A legal framing that a pseudo-terminal cannot keep still opens, so EINVAL here comes
        // from the values themselves.
        EXPECT_EQ(second.open(other.slavePath(), settings).systemError(), EINVAL);
        EXPECT_FALSE(second.isOpen());
    }
    for (const int handshake : {-1, 3, 100}) {
        SCOPED_TRACE(handshake);
        EXPECT_EQ(serial.setHandshake(Handshake(handshake)).systemError(), EINVAL);
        Pty other;
        ASSERT_TRUE(other.isValid());
        SerialPort second;
        platform::LineSettings settings;
        settings.handshake = Handshake(handshake);
        EXPECT_EQ(second.open(other.slavePath(), settings).systemError(), EINVAL);
        EXPECT_FALSE(second.isOpen());
    }

    // Compared once, after all eleven refusals; a change made by one of them would still be there.
    const termios after = deviceSettings();
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_TRUE(serial.isOpen());

    // And the port still takes good settings.
    const base::Result<void> good = serial.setLine(19200, 8, Parity::None, StopBits::One);
    EXPECT_TRUE(good.ok()) << good.reason();
    // A success must not carry the reason of an earlier refusal.
    EXPECT_TRUE(good.reason().empty());
}

} // namespace

namespace {

// ---- Opening with line settings ---------------------------------------------

termios settingsOf(const Pty &pty)
{
    termios tio = {};
    EXPECT_EQ(::tcgetattr(pty.masterFd(), &tio), 0);
    return tio;
}

TEST(SerialOpenWithSettings, TheLineAndTheHandshakeReachTheDevice)
{
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    SerialPort serial;
    // The order is rate, data bits, parity, stop bits, handshake. No setLine or setHandshake
    // follows, so whatever the device reports was set by open alone.
    const platform::LineSettings settings{9600, 8, Parity::None, StopBits::Two, Handshake::Hardware};
    const base::Result<void> opened = serial.open(pty.slavePath(), settings);
    ASSERT_TRUE(opened.ok()) << opened.reason();
    const termios tio = settingsOf(pty);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B9600));
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    EXPECT_TRUE(tio.c_cflag & CRTSCTS);
}

// A pseudo-terminal keeps 8 data bits without parity whatever it is told
// (and passes every byte whole): the port opens, its line as it was.
TEST(SerialOpenWithSettings, APseudoTerminalKeepsItsFramingAndOpens)
{
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    // The test needs a kernel that drops 7E1. On one that keeps it the test fails with this
    // message, as the checks below would not fit.
    ASSERT_FALSE(ptyKeeps(CS7, PARENB)) << "this kernel's pseudo-terminals take 7E1; nothing to see here";
    SerialPort serial;
    const platform::LineSettings settings{57600, 7, Parity::Even, StopBits::One, Handshake::Software};
    const base::Result<void> opened = serial.open(pty.slavePath(), settings);
    ASSERT_TRUE(opened.ok()) << opened.reason();
    const termios tio = settingsOf(pty);
    // Seven bits with even parity were asked for, and CS8 without parity is found. setLine answers
    // the same mismatch with EINVAL; open accepts it on a pseudo-terminal.
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(tio.c_cflag & PARENB);
    EXPECT_TRUE(tio.c_iflag & IXON) << "the handshake is set all the same";

    ASSERT_TRUE(serial.write("pong", 4).ok());
    EXPECT_EQ(pty.read(4, 5000), QByteArray("pong"));
}

// The pseudo-terminal multiplexer stands in for an adapter that cannot do a
// setting (see MultiplexerLink).
TEST(SerialOpenWithSettings, ADeviceThatRefusesASettingIsNotOpened)
{
    const testsupport::MultiplexerLink multiplexer;
    ASSERT_TRUE(multiplexer.isValid());
    const QString device = multiplexer.path();
    // The device must be available beforehand, or the failed open below could have another cause
    // than the settings.
    ASSERT_TRUE(SerialPort::checkAvailable(device).ok()) << SerialPort::checkAvailable(device).reason();
    SerialPort serial;
    const platform::LineSettings refused{115200, 7, Parity::Even, StopBits::One, Handshake::Off};
    // The same 7E1 framing that a pseudo-terminal is let off with is refused here, and open must
    // then leave nothing half open.
    const base::Result<void> opened = serial.open(device, refused);
    EXPECT_EQ(opened.systemError(), EINVAL);
    EXPECT_TRUE(QString::fromStdString(opened.reason()).contains(QStringLiteral("line settings"))) << opened.reason();
    EXPECT_FALSE(serial.isOpen());
    EXPECT_TRUE(SerialPort::checkAvailable(device).ok()) << "the refused device was let go";

    // What it can do opens it.
    const base::Result<void> plain = serial.open(device, platform::LineSettings());
    // The same SerialPort object is used again, so a failed open must leave it ready for the next
    // one.
    EXPECT_TRUE(plain.ok()) << plain.reason();
}

} // namespace
