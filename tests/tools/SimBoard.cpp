/*
 * Runs the U-Boot simulator as a child process on a temporary directory that lives as long as the
 * object. start() turns the options into command-line arguments, reads the pseudo-terminal's path
 * from the first line the child prints and opens it. Control goes by signals, SIGUSR1 for a power
 * cycle and a terminate request for the end, while files are exchanged directly through the
 * directory. Since stop() leaves the directory alone, the NAND image and TFTP files carry over to
 * the next start().
 */
#include "SimBoard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <csignal>

namespace testsupport {

namespace {

// Opens the file afresh for each call, so it sees what the simulator has written by then. A file
// that can't be opened gives an empty result, and a range past the end gives fewer bytes than
// asked; callers that care compare the size.
QByteArray readRange(const QString &path, qint64 offset, qint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return {};
    return file.read(length);
}

} // namespace

SimBoard::SimBoard() = default;

SimBoard::~SimBoard()
{
    stop();
}

QString SimBoard::executablePath()
{
    // A variable that is set but empty counts as unset.
    const QByteArray toolsDir = qgetenv("VELMORA_TOOLS_DIR");
    if (!toolsDir.isEmpty())
        return QDir(QString::fromLocal8Bit(toolsDir)).filePath(QStringLiteral("velmora-uboot-sim"));
    return QStringLiteral(VELMORA_UBOOT_SIM_PATH);
}

QString SimBoard::directory() const
{
    return m_directory.path();
}

QString SimBoard::tftpDirectory() const
{
    return m_directory.filePath(QStringLiteral("tftp"));
}

QString SimBoard::nandPath() const
{
    return m_directory.filePath(QStringLiteral("nand.bin"));
}

bool SimBoard::start(const Options &options)
{
    stop();
    m_error.clear();
    // mkpath() also succeeds when the directory exists, which a second start() relies on.
    if (!m_directory.isValid() || !QDir().mkpath(tftpDirectory())) {
        m_error = QStringLiteral("cannot create the temporary directory");
        return false;
    }
    QStringList arguments{QStringLiteral("--tftp-dir"),  tftpDirectory(),
                          QStringLiteral("--nand"),      nandPath(),
                          QStringLiteral("--nand-size"), QString::number(options.nandSize),
                          QStringLiteral("--bootdelay"), QString::number(options.bootDelay)};
    if (options.tftpOverNetwork) {
        arguments << QStringLiteral("--tftp-net");
        if (options.tftpPort)
            arguments << QStringLiteral("--tftp-port") << QString::number(options.tftpPort);
    }
    if (!options.linkPath.isEmpty())
        arguments << QStringLiteral("--link") << options.linkPath;
    // Offset 0 is a valid place for a fault, so only negative values mean none; the same holds for
    // the NAND below.
    if (options.damageDownloadAt >= 0)
        arguments << QStringLiteral("--damage-download") << QString::number(options.damageDownloadAt);
    if (options.damageNandAt >= 0)
        arguments << QStringLiteral("--damage-nand") << QString::number(options.damageNandAt);
    if (options.withoutCrc32)
        arguments << QStringLiteral("--no-crc32");

    m_process = std::make_unique<QProcess>();
    // The simulator's error output goes straight to the test's own, which leaves standard output
    // for the device path.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(executablePath(), arguments);
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(executablePath(), m_process->errorString());
        m_process.reset();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // canReadLine() waits for the newline, so a path received in part is never taken for the
    // whole. The check after the loop looks at the buffer, not at the process.
    while (!m_process->canReadLine() && m_process->state() == QProcess::Running && timer.elapsed() < 20000)
        m_process->waitForReadyRead(100);
    if (!m_process->canReadLine()) {
        m_error = QStringLiteral("the simulator printed no device path");
        stop();
        return false;
    }
    m_devicePath = QString::fromLocal8Bit(m_process->readLine().trimmed());
    return openDevice();
}

int SimBoard::stop()
{
    closeDevice();
    if (!m_process)
        return -1;
    // Stays -1 unless the process ended normally, whether on request or earlier by itself; one
    // that had to be killed keeps -1.
    int code = -1;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(10000);
        } else if (m_process->exitStatus() == QProcess::NormalExit) {
            code = m_process->exitCode();
        }
    } else if (m_process->exitStatus() == QProcess::NormalExit) {
        code = m_process->exitCode();
    }
    m_process.reset();
    // Drops unread output of this run, so that a search after the next start() can't match text
    // from the old one.
    discardPending();
    return code;
}

bool SimBoard::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

bool SimBoard::powerCycle()
{
    // isRunning() must come first: processId() is 0 without a running process, and kill() with pid
    // 0 would signal the whole process group, the test included. True means the signal was sent,
    // not that the board is up again.
    return isRunning() && ::kill(pid_t(m_process->processId()), SIGUSR1) == 0;
}

bool SimBoard::putTftpFile(const QString &name, const QByteArray &content) const
{
    QFile file(QDir(tftpDirectory()).filePath(name));
    // Replaces a file of the same name; a short write counts as failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray SimBoard::readNand(qint64 offset, qint64 length) const
{
    return readRange(nandPath(), offset, length);
}

QByteArray SimBoard::readOob(qint64 offset, qint64 length) const
{
    return readRange(oobPath(), offset, length);
}

// Uses the path from the last start(), so a test can reopen the terminal after closeDevice() while
// the same simulator runs.
bool SimBoard::openDevice()
{
    if (open(m_devicePath))
        return true;
    m_error = QStringLiteral("cannot open %1").arg(m_devicePath);
    return false;
}

} // namespace testsupport
