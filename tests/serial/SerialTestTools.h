#pragma once

// Helpers for the serial kit's tests: an owner that records the messages
// it gets, waits that keep the event loop running, byte patterns, and a
// thread that plays the board on the master side of a pseudo-terminal.

#include "platform/Message.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace serialtest {

struct ReceivedMessage
{
    int message = 0;
    quint32 wParam = 0;
    qint32 lParam = 0;

    quint32 events() const { return wParam & 0xFFFF; }
    quint32 errors() const { return wParam >> 16; }
};

// Stands in for a dialog that owns a port.
class MessageRecorder : public QObject
{
public:
    std::vector<ReceivedMessage> messages;
    std::function<void(const ReceivedMessage &)> onMessage;

    int count(quint32 eventBit) const;

protected:
    bool event(QEvent *event) override;
};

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
