#pragma once

// A pseudo-terminal standing in for a serial device: the code under test
// opens slavePath() as its serial port, the test reads and writes the
// master side as the "board".

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>

namespace testsupport {

// Writes all of `bytes` to a non-blocking descriptor; while it is full,
// calls `whileWaiting` (let the other side read). False on an error or
// when nothing moves for 10 s.
bool WriteAll(int fd, const QByteArray &bytes, const std::function<void()> &whileWaiting);

class Pty
{
public:
    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool isValid() const { return m_master >= 0; }
    QString slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }

    // Writes everything to the master side (what the board sends).
    bool write(const QByteArray &bytes);
    // Reads what arrived at the master side (what the program sent) until
    // `count` bytes came or timeoutMs passed, while keeping the Qt event
    // loop of the calling thread running.
    QByteArray read(int count, int timeoutMs);
    // Reads whatever arrives within timeoutMs.
    QByteArray readAll(int timeoutMs);
    // Closes the master side: to the program it looks like an unplugged
    // adapter.
    void closeMaster();

private:
    int m_master = -1;
    int m_slaveKeepAlive = -1; // keeps the slave usable before the program opens it
    QString m_slavePath;
};

// The pseudo-terminal multiplexer (/dev/ptmx) under a name of its own: a
// terminal that is no pseudo-terminal slave, and whose kernel keeps 8 data
// bits without parity, as an adapter that cannot do every setting. Opened
// by its own name it has a lock file of its own, so tests that run at the
// same time do not find it busy.
class MultiplexerLink
{
public:
    MultiplexerLink();
    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }

private:
    QTemporaryDir m_folder;
    QString m_path;
};

} // namespace testsupport

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport {

// Records what arrives at a pty's master side on its own thread, with the
// time of each read, while the code under test blocks its own thread
// (pauses between command lines).
class PtyRecorder
{
public:
    using Clock = std::chrono::steady_clock;
    struct Piece
    {
        Clock::time_point when;
        QByteArray bytes;
    };

    explicit PtyRecorder(Pty &pty);
    ~PtyRecorder();
    PtyRecorder(const PtyRecorder &) = delete;
    PtyRecorder &operator=(const PtyRecorder &) = delete;

    QByteArray bytes() const;
    // Waits (keeping the Qt event loop running) until `count` bytes came.
    QByteArray waitFor(int count, int timeoutMs) const;
    // When the byte at `offset` of the stream arrived.
    Clock::time_point arrivalOf(int offset) const;
    void clear();

private:
    void run();

    int m_fd;
    mutable std::mutex m_mutex;
    std::vector<Piece> m_pieces;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace testsupport
