/*
 * Gives the tests both sides of a serial link: the owner's side, which runs on the event loop, and
 * the board's side, which reads and writes a pseudo-terminal's master descriptor. The reader and
 * the streamer each start a thread in their constructor and join it in their destructor, so the
 * descriptor must stay open for as long as they live. The threads share an atomic stop flag with
 * their owner; received bytes pass under a mutex, written ones as an atomic count.
 */
#include "SerialTestTools.h"

#include "platform/SerialBackend.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <unistd.h>

namespace serialtest {

void NewsRecorder::listenTo(platform::SerialPort &port)
{
    // The news is stored before the callback runs, so inside onNews the list already includes the
    // current signal.
    const auto record = [this](News kind) {
        news.push_back(kind);
        if (onNews)
            onNews(kind);
    };
    connect(&port, &platform::SerialPort::dataArrived, this, [record] { record(News::DataArrived); });
    connect(&port, &platform::SerialPort::deviceLost, this, [record] { record(News::DeviceLost); });
}

int NewsRecorder::count(News kind) const
{
    return int(std::count(news.begin(), news.end(), kind));
}

platform::SerialTeller *tellerOf(const platform::SerialPort &port)
{
    return port.findChild<platform::SerialTeller *>(QString(), Qt::FindDirectChildrenOnly);
}

int queuedNews(const platform::SerialPort &port)
{
    const platform::SerialTeller *teller = tellerOf(port);
    return teller ? teller->queued() : 0;
}

void processEventsFor(int ms)
{
    QDeadlineTimer deadline(ms);
    // The limit of 10 ms per round lets the deadline be checked even while events keep coming.
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // A period of 251 (prime) against block sizes of powers of two.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i + seed) % 251);
    return bytes;
}

bool writeAll(int fd, const QByteArray &data, int timeoutMs)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t count = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (count > 0) {
            done += count;
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd pfd = {fd, POLLOUT, 0};
        // Only a timeout gives up. A poll interrupted by a signal returns -1, and the write is
        // tried again.
        if (::poll(&pfd, 1, timeoutMs) == 0)
            return false;
    }
    return true;
}

// The thread may run at once; m_thread is declared last, so the mutex and the buffer exist by
// then.
MasterReader::MasterReader(int fd) : m_fd(fd), m_thread([this] { run(); })
{ }

MasterReader::~MasterReader()
{
    m_stop = true;
    m_thread.join();
}

void MasterReader::run()
{
    char buffer[65536];
    while (!m_stop) {
        pollfd pfd = {m_fd, POLLIN, 0};
        // The short wait bounds how long the destructor waits for the thread to notice m_stop.
        if (::poll(&pfd, 1, 20) <= 0)
            continue;
        const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
        if (count > 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.append(buffer, count);
        } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else if (count == 0 || (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            // A hang-up ends the thread only once a read brings nothing, so bytes still queued are
            // collected first.
            return;
        }
    }
}

QByteArray MasterReader::waitFor(qsizetype count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Returns a copy made under the lock; it can hold more than count bytes, or fewer
            // after a timeout.
            if (m_received.size() >= count || deadline.hasExpired())
                return m_received;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

MasterStreamer::MasterStreamer(int fd)
    : m_fd(fd), m_thread([this] {
        const QByteArray block = pattern(4096);
        while (!m_stop) {
            const ssize_t count = ::write(m_fd, block.constData(), size_t(block.size()));
            if (count > 0) {
                m_written += count;
                continue;
            }
            if (count < 0 && errno != EAGAIN && errno != EINTR)
                return;
            pollfd pfd = {m_fd, POLLOUT, 0};
            ::poll(&pfd, 1, 10);
        }
    })
{ }

MasterStreamer::~MasterStreamer()
{
    stop();
}

void MasterStreamer::stop()
{
    m_stop = true;
    // The destructor calls stop again after an explicit stop, and a thread can be joined only
    // once.
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace serialtest
