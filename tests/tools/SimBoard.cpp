#include "SimBoard.h"

#include "support/Pty.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

namespace {

void keepEventsFlowing()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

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
    if (!m_directory.isValid() || !QDir().mkpath(tftpDirectory())) {
        m_error = QStringLiteral("cannot create the temporary directory");
        return false;
    }
    QStringList arguments{QStringLiteral("--tftp-dir"), tftpDirectory(),
                          QStringLiteral("--nand"), nandPath(),
                          QStringLiteral("--nand-size"), QString::number(options.nandSize),
                          QStringLiteral("--bootdelay"), QString::number(options.bootDelay)};
    if (options.tftpOverNetwork) {
        arguments << QStringLiteral("--tftp-net");
        if (options.tftpPort)
            arguments << QStringLiteral("--tftp-port") << QString::number(options.tftpPort);
    }
    if (!options.linkPath.isEmpty())
        arguments << QStringLiteral("--link") << options.linkPath;

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(executablePath(), arguments);
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(executablePath(), m_process->errorString());
        m_process.reset();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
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
    m_received.clear();
    return code;
}

bool SimBoard::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

bool SimBoard::powerCycle()
{
    return isRunning() && ::kill(pid_t(m_process->processId()), SIGUSR1) == 0;
}

bool SimBoard::putTftpFile(const QString &name, const QByteArray &content) const
{
    QFile file(QDir(tftpDirectory()).filePath(name));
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

bool SimBoard::openDevice()
{
    closeDevice();
    m_fd = ::open(m_devicePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = QStringLiteral("cannot open %1").arg(m_devicePath);
        return false;
    }
    termios tio{};
    ::tcgetattr(m_fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_fd, TCSANOW, &tio);
    return true;
}

void SimBoard::closeDevice()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool SimBoard::write(const QByteArray &bytes)
{
    // The board may be waiting for us to read before it takes more.
    return WriteAll(m_fd, bytes, [this] { fill(5); });
}

bool SimBoard::fill(int timeoutMs)
{
    if (m_fd < 0)
        return false;
    pollfd pfd{m_fd, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) <= 0)
        return false;
    char buffer[4096];
    bool any = false;
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        m_received.append(buffer, n);
        any = true;
    }
    return any;
}

std::optional<QByteArray> SimBoard::readUntil(const QByteArray &needle, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const qsizetype at = m_received.indexOf(needle);
        if (at >= 0) {
            const QByteArray result = m_received.left(at + needle.size());
            m_received.remove(0, at + needle.size());
            return result;
        }
        if (timer.elapsed() > timeoutMs)
            return std::nullopt;
        fill(10);
        keepEventsFlowing();
    }
}

std::optional<QByteArray> SimBoard::readUntilPrompt(int timeoutMs)
{
    const QByteArray prompt(kPrompt);
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        qsizetype end = -1;
        if (m_received.startsWith(prompt)) {
            end = prompt.size();
        } else {
            const qsizetype at = m_received.indexOf('\n' + prompt);
            if (at >= 0)
                end = at + 1 + prompt.size();
        }
        if (end >= 0) {
            const QByteArray result = m_received.left(end);
            m_received.remove(0, end);
            return result;
        }
        if (timer.elapsed() > timeoutMs)
            return std::nullopt;
        fill(10);
        keepEventsFlowing();
    }
}

QByteArray SimBoard::readFor(int waitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < waitMs) {
        fill(10);
        keepEventsFlowing();
    }
    QByteArray result;
    result.swap(m_received);
    return result;
}

std::optional<QByteArray> SimBoard::runCommand(const QByteArray &line, int timeoutMs)
{
    if (!write(line + '\r') || !readUntil(line + "\r\n", timeoutMs))
        return std::nullopt;
    std::optional<QByteArray> answer = readUntilPrompt(timeoutMs);
    if (answer)
        answer->chop(qsizetype(qstrlen(kPrompt)));
    return answer;
}

} // namespace testsupport
