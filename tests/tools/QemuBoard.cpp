/*
 * Runs a U-Boot under qemu-system-arm as a child process and hands its console to the test through
 * a pseudo-terminal. Two channels lead to the child: its standard input takes monitor commands
 * such as cont and quit, while the pseudo-terminal carries what the board itself prints and reads.
 * start() launches the emulator paused, learns the terminal's path from QEMU's output, opens it,
 * lets the machine run and, unless told otherwise, stops the autoboot countdown. A start() that
 * fails goes through fail(), which tears the child down again.
 */
#include "QemuBoard.h"

#include "GuestNetwork.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>

namespace testsupport {

namespace {

// Applied twice in start(), to the launch and then to the wait for the terminal's name, so the two
// together may take 40 s.
constexpr int kEmulatorStartMs = 20000;
// About a second on an idle machine; emulation on a loaded one is slower.
constexpr int kBootMs = 120000;
// Bounds each wait on its own: for a monitor command to be written, for the exit after quit, and
// for the exit after a kill.
constexpr int kQuitMs = 10000;

} // namespace

QemuBoard::QemuBoard() = default;

QemuBoard::~QemuBoard()
{
    stop();
}

QString QemuBoard::emulatorPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("qemu-system-arm"));
}

QString QemuBoard::firmwarePath()
{
    return QStringLiteral("/usr/lib/u-boot/qemu_arm/u-boot.bin");
}

QString QemuBoard::missingPrerequisite()
{
    if (emulatorPath().isEmpty())
        return QStringLiteral("qemu-system-arm is not installed (Debian package qemu-system-arm)");
    if (!QFileInfo::exists(firmwarePath()))
        return QStringLiteral("%1 is missing (Debian package u-boot-qemu)").arg(firmwarePath());
    return {};
}

bool QemuBoard::start(const Options &options)
{
    stop();
    m_error.clear();
    // Cleared here so that a PowerOnly start, or one that never sees the countdown, doesn't report
    // the time of an earlier boot.
    m_bootMs = -1;
    if (const QString missing = missingPrerequisite(); !missing.isEmpty())
        return fail(missing);

    // Paused (-S) until the device is open; the monitor on standard input
    // lets it run and quit.
    QStringList arguments = QStringLiteral("-M virt -m 512M -nodefaults -display none -monitor stdio "
                                           "-chardev pty,id=console -serial chardev:console -S")
                                .split(u' ');
    arguments << QStringLiteral("-bios") << firmwarePath();
    const int tapFd = options.tapFd;
    if (tapFd >= 0) {
        arguments << QStringLiteral("-netdev") << QStringLiteral("tap,id=net,fd=%1").arg(tapFd)
                  << QStringLiteral("-device") << QStringLiteral("virtio-net-device,netdev=net");
    }

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child between fork and exec. Linux ties the death signal to the thread that made
    // the child, so the emulator is also killed when the thread that called start() ends before
    // the process does.
    m_process->setChildProcessModifier([tapFd] {
        // The emulator goes with the test, however the test ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Clears close-on-exec on the child's copy alone. The descriptor keeps its number across
        // the fork, so the fd= argument built above still names the tap.
        if (tapFd >= 0)
            ::fcntl(tapFd, F_SETFD, 0);
    });
    m_process->start(emulatorPath(), arguments);
    if (!m_process->waitForStarted(kEmulatorStartMs))
        return fail(QStringLiteral("cannot start %1: %2").arg(emulatorPath(), m_process->errorString()));

    // QEMU names the pseudo-terminal it made on its standard output.
    static const QRegularExpression redirected(QStringLiteral("char device redirected to (\\S+) \\(label console\\)"));
    QByteArray output;
    QRegularExpressionMatch match;
    QElapsedTimer timer;
    timer.start();
    // The line may arrive in pieces, so each pass matches all the output so far; the label after
    // the path keeps a half-received path from matching. The short waits let the loop notice an
    // emulator that exited, for instance over a bad argument, without sitting out the full time.
    while (!(match = redirected.match(QString::fromLocal8Bit(output))).hasMatch()
           && m_process->state() == QProcess::Running && timer.elapsed() < kEmulatorStartMs) {
        m_process->waitForReadyRead(100);
        output += m_process->readAll();
    }
    if (!match.hasMatch())
        return fail(QStringLiteral("QEMU named no pseudo-terminal: %1").arg(QString::fromLocal8Bit(output)));
    m_devicePath = match.captured(1);
    // The order matters: with the terminal open before cont, the first bytes of the boot have a
    // reader.
    if (!openDevice() || !sendToMonitor("cont"))
        return fail(m_error);
    // Power-on is the moment cont was written, so the launch of QEMU doesn't count towards
    // m_bootMs.
    timer.restart();
    if (options.boot == Boot::PowerOnly)
        return true;

    // The message takes in pending() before fail() runs, because the stop() in there discards it.
    if (!readUntil(kCountdown, kBootMs)) {
        return fail(QStringLiteral("no autoboot countdown within %1 s; the board printed: %2")
                        .arg(kBootMs / 1000)
                        .arg(QString::fromLatin1(pending())));
    }
    m_bootMs = timer.elapsed();
    if (!write(" ") || !readUntilPrompt(kBootMs))
        return fail(QStringLiteral("a key did not stop the countdown: %1").arg(QString::fromLatin1(pending())));
    return true;
}

// An emulator that has already ended by itself skips the quit, and its exit code is still
// reported. The result of sending quit is not checked: if the monitor doesn't take it, the wait
// runs out and the kill follows.
int QemuBoard::stop()
{
    closeDevice();
    discardPending();
    if (!m_process)
        return -1;
    if (m_process->state() != QProcess::NotRunning) {
        sendToMonitor("quit");
        if (!m_process->waitForFinished(kQuitMs)) {
            m_process->kill();
            m_process->waitForFinished(kQuitMs);
            m_process.reset();
            return -1;
        }
    }
    const int code = m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    m_process.reset();
    return code;
}

bool QemuBoard::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

bool QemuBoard::openDevice()
{
    if (open(m_devicePath))
        return true;
    m_error = QStringLiteral("cannot open %1").arg(m_devicePath);
    return false;
}

bool QemuBoard::fail(const QString &reason)
{
    stop();
    m_error = reason;
    return false;
}

bool QemuBoard::sendToMonitor(const QByteArray &command)
{
    // The newline makes the monitor act on the command, hence the extra byte: "cont" must write 5.
    // True means the bytes went into the pipe, not that QEMU has carried the command out; its
    // reply is not read here.
    if (!isRunning() || m_process->write(command + '\n') != command.size() + 1
        || !m_process->waitForBytesWritten(kQuitMs)) {
        m_error = QStringLiteral("the QEMU monitor does not take \"%1\"").arg(QString::fromLatin1(command));
        return false;
    }
    return true;
}

// Without QEMU or the firmware, network stays as it was. Otherwise it holds a new GuestNetwork
// even when the returned text reports an error.
QString PrepareRealBoard(std::unique_ptr<GuestNetwork> &network)
{
    if (const QString missing = QemuBoard::missingPrerequisite(); !missing.isEmpty())
        return missing;
    network = std::make_unique<GuestNetwork>();
    return network->errorString();
}

} // namespace testsupport
