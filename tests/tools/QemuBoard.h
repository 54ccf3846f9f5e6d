#pragma once

// A real U-Boot on an emulated board, for tests: QEMU's "virt" ARM machine
// runs the U-Boot build Debian ships (u-boot-qemu). Its serial console is a
// pseudo-terminal (devicePath()) that code under test opens as its serial
// device, or that the test drives itself through the BoardTerminal part.
// The board has no NAND; its network card, when given a GuestNetwork's
// tap, reaches the host at GuestNetwork::kHostAddress.
//
// The emulator starts paused and runs once the device is open, so not a
// byte of the boot is lost. Its pseudo-terminal drops what the board prints
// while nobody has the device open (like a serial line with no terminal
// attached), and after the device is opened again it takes up to a second
// before the board receives what was sent.

#include "support/BoardTerminal.h"
#include "support/SkipRule.h"

#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace testsupport {

class QemuBoard : public BoardTerminal
{
public:
    enum class Boot {
        ToPrompt,  // start() stops the autoboot countdown and returns at the prompt
        PowerOnly, // start() returns at power-on: the whole boot is there to read
    };

    struct Options
    {
        Boot boot = Boot::ToPrompt;
        int tapFd = -1; // a GuestNetwork's tap for the network card; -1: no card
    };

    static constexpr const char *kCountdown = "Hit any key to stop autoboot: ";

    QemuBoard();
    ~QemuBoard();
    QemuBoard(const QemuBoard &) = delete;
    QemuBoard &operator=(const QemuBoard &) = delete;

    static QString emulatorPath(); // empty when QEMU is not installed
    static QString firmwarePath();
    // Why the board cannot run on this machine; empty when it can.
    static QString missingPrerequisite();

    // False with errorString() on failure.
    bool start(const Options &options);
    bool start() { return start(Options()); }
    // Quits the emulator (killed if it does not quit in time). Returns its
    // exit code, -1 if it crashed or had to be killed.
    int stop();
    bool isRunning() const;
    QString errorString() const { return m_error; }

    QString devicePath() const { return m_devicePath; }
    // From power-on to the first line of the autoboot countdown, measured
    // by a start() to the prompt; -1 otherwise.
    qint64 bootMilliseconds() const { return m_bootMs; }

    // Presses the emulated board's reset button (the monitor's
    // system_reset): the board starts again from power-on.
    bool resetMachine() { return sendToMonitor("system_reset"); }

    // The device as a serial terminal would use it (raw mode).
    bool openDevice();
    void closeDevice() { close(); }

private:
    bool fail(const QString &reason);
    bool sendToMonitor(const QByteArray &command);

    std::unique_ptr<QProcess> m_process;
    QString m_devicePath;
    QString m_error;
    qint64 m_bootMs = -1;
};

class GuestNetwork;

// Makes the test's own network for a real board; empty when the board can
// run here, else why it can't (no QEMU, no firmware, not root, no tap).
QString PrepareRealBoard(std::unique_ptr<GuestNetwork> &network);

} // namespace testsupport

// Skips a test that needs a real board which can't run here, loudly; under
// CI, which has everything it needs, fails instead of passing by skipping.
#define SKIP_WITHOUT_REAL_UBOOT(network)                                                                               \
    do {                                                                                                               \
        const QString missing = testsupport::PrepareRealBoard(network);                                                \
        if (!missing.isEmpty())                                                                                        \
            SKIP_OR_FAIL_UNDER_CI("a real U-Boot can't run here: " + missing.toStdString());                           \
    } while (false)
