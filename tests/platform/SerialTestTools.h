#pragma once

// Helpers for the serial port's tests: an owner that records the port's
// signals, waits that keep the event loop running, byte patterns, and a
// thread that plays the board on the master side of a pseudo-terminal.

#include "platform/SerialPort.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
class SerialTeller;
}

namespace serialtest {

enum class News { DataArrived, DeviceLost };

// Stands in for a window that owns a port: records its signals, in order.
class NewsRecorder : public QObject
{
public:
    NewsRecorder() = default;
    explicit NewsRecorder(platform::SerialPort &port) { listenTo(port); }
    // Also for a port made anew; the connection ends with the port.
    void listenTo(platform::SerialPort &port);

    std::vector<News> news;
    std::function<void(News)> onNews;

    int count(News kind) const;
};

// What a port has on its way to its own thread and not yet delivered (the
// port's teller: a child of the port while it is open); 0 when closed.
int queuedNews(const platform::SerialPort &port);
// The teller itself, to see it go.
platform::SerialTeller *tellerOf(const platform::SerialPort &port);

// Keeps the event loop running for a while (to see that nothing comes).
void processEventsFor(int ms);

// Bytes that show a lost, doubled or reordered byte.
QByteArray pattern(qsizetype size, int seed = 0);

// Writes everything to fd (non-blocking), waiting for room; false when the
// other side failed or nothing could be written for timeoutMs.
bool writeAll(int fd, const QByteArray &data, int timeoutMs = 20000);

// Reads the master side on its own thread, as a board would.
class MasterReader
{
public:
    explicit MasterReader(int fd);
    ~MasterReader();
    MasterReader(const MasterReader &) = delete;
    MasterReader &operator=(const MasterReader &) = delete;

    // Waits (without the event loop) until `count` bytes came or timeoutMs
    // passed, and returns what came so far.
    QByteArray waitFor(qsizetype count, int timeoutMs = 20000);

private:
    void run();

    int m_fd;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QByteArray m_received;
    std::thread m_thread;
};

// Writes a pattern to the master side on its own thread until stopped.
class MasterStreamer
{
public:
    explicit MasterStreamer(int fd);
    ~MasterStreamer();
    MasterStreamer(const MasterStreamer &) = delete;
    MasterStreamer &operator=(const MasterStreamer &) = delete;

    void stop();
    qint64 bytesWritten() const { return m_written; }

private:
    int m_fd;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_written{0};
    std::thread m_thread;
};

} // namespace serialtest
