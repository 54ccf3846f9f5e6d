// Port discovery and connection, with pseudo-terminals as the ports.

#include "DialogFixture.h"

#include "resources/Resource.h"
#include "support/Pty.h"

#include <termios.h>

using testsupport::Pty;

// Checks which ports the dialog offers, which one it selects, and what connecting and
// disconnecting do to the device and the controls. Each test maps port numbers to device paths and
// then creates the dialog, which probes them as it starts, so a mapping has to be in place first.
// Results are read from the radio buttons, the message boxes and, for the line settings, from the
// board's end of the pseudo-terminal. Saved indexes count from 0, port numbers from 1.
class PortTest : public DialogFixture
{
protected:
    std::vector<int> enabledPortRadios() const
    {
        std::vector<int> ports;
        // The radio identifiers are consecutive, so port 5 is IDC_RADIO_COM1 + 4. The list comes
        // out in ascending order, which the comparisons with {2, 5} rely on.
        for (int port = 1; port <= 10; ++port)
            if (isEnabled(IDC_RADIO_COM1 + port - 1))
                ports.push_back(port);
        return ports;
    }

    void expectDisconnectedControls()
    {
        EXPECT_TRUE(isEnabled(IDC_BTN_CONNECT));
        EXPECT_FALSE(isEnabled(IDC_BTN_DISCONNECT));
        // Runs over all identifiers from the baud rates to the flow control. The port radios are
        // left out, because they are enabled only where a port was found.
        for (int id = IDC_RADIO_BAUD_FIRST; id <= IDC_RADIO_FLOW_LAST; ++id)
            EXPECT_TRUE(isEnabled(id)) << id;
    }
};

TEST_F(PortTest, ProbeChoosesTheSavedPortOnlyWhenItOpens)
{
    struct Case
    {
        const char *config;
        int expectedIndex;
    };
    const Case cases[] = {
        {"[Config]\r\nSerial Port=4\r\n", 4}, // COM5 is there
        {"[Config]\r\nSerial Port=7\r\n", 1}, // COM8 is not: the lowest found, COM2
        {"", 1},                              // no key: COM2
    };
    Pty com2;
    Pty com5;
    ASSERT_TRUE(com2.isValid() && com5.isValid());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        // Both ports are mapped in every round, so only the saved index differs between the cases.
        mapPort(2, com2.slavePath());
        mapPort(5, com5.slavePath());
        CVelmoraDlg &dialog = createDialog(c.config);
        EXPECT_EQ(dialog.Values().m_nPortIndex, c.expectedIndex);
        EXPECT_TRUE(isChecked(IDC_RADIO_COM1 + c.expectedIndex));
        EXPECT_EQ(enabledPortRadios(), (std::vector<int>{2, 5}));
        EXPECT_EQ(dialog.control(IDC_RADIO_COM1 + 1)->toolTip(), com2.slavePath());
        m_dialog.reset(); // no save, the next case starts from its own file
    }
}

TEST_F(PortTest, APortHeldByAnotherProgramCountsAsAbsent)
{
    Pty com2;
    Pty com5;
    mapPort(2, com2.slavePath());
    mapPort(5, com5.slavePath());
    // Has to stay open while the dialog is created: the probe then fails on COM2 although the
    // device exists. The saved index 1 is COM2, so the choice moves on to COM5, index 4.
    platform::SerialPort other;
    ASSERT_TRUE(other.open(com2.slavePath()).ok());
    CVelmoraDlg &dialog = createDialog("[Config]\r\nSerial Port=1\r\n");
    EXPECT_EQ(enabledPortRadios(), (std::vector<int>{5}));
    EXPECT_EQ(dialog.Values().m_nPortIndex, 4);
}

TEST_F(PortTest, ConnectAppliesTheLineSettingsAndDisconnectRestoresTheControls)
{
    Pty board;
    mapPort(3, board.slavePath());
    // 9600 baud, 2 stop bits, RTS/CTS. (A pseudo-terminal keeps 8 data bits
    // and no parity whatever it is told, so those stay at their defaults.)
    CVelmoraDlg &dialog = createDialog("[Config]\r\nBaudrate=2\r\nStop Bits=2\r\nFlow Control=1\r\n");
    // No port is saved, so the only one found is taken: COM3, index 2.
    ASSERT_EQ(dialog.Values().m_nPortIndex, 2);
    ASSERT_TRUE(clickButton(IDC_BTN_CONNECT));
    EXPECT_TRUE(takeMessages().isEmpty());
    EXPECT_TRUE(dialog.IsConnected());
    EXPECT_EQ(dialog.PortNumber(), 3);

    EXPECT_FALSE(isEnabled(IDC_BTN_CONNECT));
    EXPECT_TRUE(isEnabled(IDC_BTN_DISCONNECT));
    // Here the range starts at the port radios, so the port can't be changed either while it is
    // open.
    for (int id = IDC_RADIO_COM1; id <= IDC_RADIO_FLOW_LAST; ++id)
        EXPECT_FALSE(isEnabled(id)) << id;
    // The frames stay enabled around their disabled buttons. The baud rate frame is missing from
    // the list because it behaves differently, as the end of this test shows.
    for (const int frame :
         {IDC_GRP_PORT, IDC_GRP_DATABITS, IDC_GRP_PARITY, IDC_GRP_STOPBITS, IDC_GRP_FLOW, IDC_GRP_SERIAL})
        EXPECT_TRUE(isEnabled(frame)) << frame;

    termios tio{};
    // Both ends of a pseudo-terminal share one set of line settings, so the master's end reads
    // back what the dialog set on the slave. The saved values are table rows and not the settings
    // themselves: Baudrate=2 has to arrive as B9600.
    ASSERT_EQ(tcgetattr(board.masterFd(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B9600));
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(tio.c_cflag & PARENB);
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    EXPECT_TRUE(tio.c_cflag & CRTSCTS);

    ASSERT_TRUE(clickButton(IDC_BTN_DISCONNECT));
    EXPECT_FALSE(dialog.IsConnected());
    expectDisconnectedControls();
    EXPECT_EQ(enabledPortRadios(), (std::vector<int>{3}));
    // The "Baud rate" frame stays grey until the program restarts.
    EXPECT_FALSE(isEnabled(IDC_GRP_BAUD));
}

TEST_F(PortTest, AFailedOpenIsToldAndChangesNothing)
{
    // No port is mapped, so the choice falls back to COM1 and its device path leads nowhere.
    CVelmoraDlg &dialog = createDialog();
    ASSERT_TRUE(clickButton(IDC_BTN_CONNECT));
    const QStringList messages = takeMessages();
    ASSERT_EQ(messages.size(), 1);
    const QStringList lines = messages[0].split(QLatin1Char('\n'));
    EXPECT_EQ(lines.value(0), QStringLiteral("COM1: Can't open this port!"));
    // value() gives an empty string when the message has only one line, so a missing reason fails
    // the check and does not crash the test.
    EXPECT_TRUE(lines.value(1).startsWith(m_workDir.path() + QStringLiteral("/absent-tty1: ")))
        << messages[0].toStdString();
    EXPECT_FALSE(dialog.IsConnected());
    EXPECT_EQ(dialog.PortNumber(), 1);
    expectDisconnectedControls();
    EXPECT_TRUE(isEnabled(IDC_GRP_BAUD));
}

// The pseudo-terminal multiplexer stands in for an adapter that cannot do
// 7 data bits with even parity (see MultiplexerLink).
TEST_F(PortTest, ALineSettingTheDeviceRefusesIsToldAndLeavesThePortClosed)
{
    const testsupport::MultiplexerLink multiplexer;
    ASSERT_TRUE(multiplexer.isValid());
    mapPort(1, multiplexer.path());
    CVelmoraDlg &dialog = createDialog("[Config]\r\nData Bits=2\r\nParity=2\r\n");
    ASSERT_TRUE(clickButton(IDC_BTN_CONNECT));
    const QStringList messages = takeMessages();
    ASSERT_EQ(messages.size(), 1);
    const QStringList lines = messages[0].split(QLatin1Char('\n'));
    EXPECT_EQ(lines.value(0), QStringLiteral("COM1: Can't open this port!"));
    EXPECT_TRUE(lines.value(1).startsWith(multiplexer.path()
                                          + QStringLiteral(": The device does not take these line settings")))
        << messages[0].toStdString();
    EXPECT_FALSE(dialog.IsConnected());
    expectDisconnectedControls();
    // The check would fail if the refused connection still held the device, as it does for an open
    // port in the last test.
    EXPECT_TRUE(platform::SerialPort::checkAvailable(multiplexer.path()).ok()) << "the device was let go";
}

TEST_F(PortTest, ConnectIsRefusedWhileALineSettingIsOutsideItsTable)
{
    Pty board;
    mapPort(1, board.slavePath());
    // The value 9 gets through loading unchanged and is only refused at Connect, before the port
    // is opened.
    CVelmoraDlg &dialog = createDialog("[Config]\r\nData Bits=9\r\n");
    ASSERT_TRUE(clickButton(IDC_BTN_CONNECT));
    EXPECT_EQ(takeMessages(), QStringList{QStringLiteral("Enter an integer between 0 and 3.")});
    EXPECT_FALSE(dialog.IsConnected());
    EXPECT_TRUE(isEnabled(IDC_BTN_CONNECT));
}

TEST_F(PortTest, EndingTheProgramWhileConnectedReleasesThePort)
{
    Pty board;
    mapPort(1, board.slavePath());
    createDialog();
    ASSERT_TRUE(clickButton(IDC_BTN_CONNECT));
    // Shows that the check does fail while the dialog holds the port, so that its success after
    // the end means something.
    EXPECT_FALSE(platform::SerialPort::checkAvailable(board.slavePath()).ok());
    destroyDialog();
    EXPECT_TRUE(platform::SerialPort::checkAvailable(board.slavePath()).ok());
}
