/*
 * Plays the board's end of a serial line: the program under test opens the slave path, while the
 * test writes and reads the master. Waiting in Pty runs the Qt event loop, so a console in the
 * same thread can go on working. A PtyRecorder instead reads the master on its own thread and
 * stores each piece with its arrival time under a mutex. Each byte reaches only one reader, so
 * Pty::read() should not be used while a recorder runs.
 */
#include "Pty.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

Pty::Pty()
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return;
    // Raw on both sides: the test sees exactly the bytes the program writes.
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    // Reads and writes must return at once, or the event loop could not run while they wait.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    m_master = master;
    // With no slave open, Linux fails reads on the master, so this one stays open while the
    // program opens and closes its own.
    m_slaveKeepAlive = slave;
    m_slavePath = QString::fromLocal8Bit(name);
}

MultiplexerLink::MultiplexerLink()
{
    if (!m_folder.isValid())
        return;
    // The lock file goes by the link's file name: the folder's makes it unique.
    const QString link = m_folder.filePath(QFileInfo(m_folder.path()).fileName() + QStringLiteral("-ptmx"));
    if (QFile::link(QStringLiteral("/dev/ptmx"), link))
        m_path = link;
}

Pty::~Pty()
{
    closeMaster();
    if (m_slaveKeepAlive >= 0)
        ::close(m_slaveKeepAlive);
}

void Pty::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

// Copes with partial writes. The ten seconds count from the last progress, not from the start, so
// a long transfer may take longer in all.
bool WriteAll(int fd, const QByteArray &bytes, const std::function<void()> &whileWaiting)
{
    qsizetype done = 0;
    QElapsedTimer timer;
    timer.start();
    while (done < bytes.size() && fd >= 0) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            timer.restart();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (timer.elapsed() > 10000)
            return false;
        whileWaiting();
    }
    return done == bytes.size();
}

bool Pty::write(const QByteArray &bytes)
{
    return WriteAll(m_master, bytes, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
}

// Returns less than `count` on timeout, and may return more: with 30 bytes waiting, asking for 10
// gives all 30.
QByteArray Pty::read(int count, int timeoutMs)
{
    QByteArray result;
    QElapsedTimer timer;
    timer.start();
    while (result.size() < count && timer.elapsed() < timeoutMs && m_master >= 0) {
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            result.append(buffer, n);
            continue;
        }
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd pfd{m_master, POLLIN, 0};
        ::poll(&pfd, 1, 5);
    }
    return result;
}

QByteArray Pty::readAll(int timeoutMs)
{
    // The count is out of reach in practice, so this collects for the whole timeout.
    return read(1 << 30, timeoutMs);
}

} // namespace testsupport

namespace testsupport {

PtyRecorder::PtyRecorder(Pty &pty) : m_fd(pty.masterFd()), m_thread([this] { run(); })
{ }

PtyRecorder::~PtyRecorder()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    // Joined outside the lock, because run() needs the mutex to see m_stop.
    m_thread.join();
}

void PtyRecorder::run()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
        }
        pollfd pfd{m_fd, POLLIN, 0};
        // The short timeout bounds how long the destructor waits for a quiet line.
        if (::poll(&pfd, 1, 10) <= 0 || !(pfd.revents & POLLIN))
            continue;
        char buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pieces.push_back({Clock::now(), QByteArray(buffer, static_cast<qsizetype>(n))});
    }
}

QByteArray PtyRecorder::bytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QByteArray all;
    for (const Piece &piece : m_pieces)
        all += piece.bytes;
    return all;
}

QByteArray PtyRecorder::waitFor(int count, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    QByteArray all = bytes();
    while (all.size() < count && timer.elapsed() < timeoutMs) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ::usleep(2000);
        all = bytes();
    }
    return all;
}

// For pieces of 3 and 5 bytes, offset 2 lies in the first and offset 3 in the second. A byte not
// yet received gives the latest possible time.
PtyRecorder::Clock::time_point PtyRecorder::arrivalOf(int offset) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int start = 0;
    for (const Piece &piece : m_pieces) {
        if (offset < start + piece.bytes.size())
            return piece.when;
        start += static_cast<int>(piece.bytes.size());
    }
    return Clock::time_point::max();
}

// Later offsets count from the first byte after this call.
void PtyRecorder::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pieces.clear();
}

} // namespace testsupport
