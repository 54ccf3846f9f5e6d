/*
 * Plays the terminal end of a serial line over a non-blocking descriptor and one receive buffer.
 * fill() moves arrived bytes into that buffer; the reading methods search it, cut off what they
 * return and leave the rest for the next call. Between short polls they run pending Qt events, so
 * code living in the same thread can answer. runCommand() joins these steps: send, take off the
 * echo, read up to the prompt.
 */
#include "BoardTerminal.h"

#include "Pty.h"

#include <QCoreApplication>
#include <QElapsedTimer>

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

} // namespace

BoardTerminal::~BoardTerminal()
{
    close();
}

bool BoardTerminal::open(const QString &devicePath)
{
    close();
    // O_NONBLOCK lets fill() read until nothing is left without hanging, and O_NOCTTY keeps the
    // board's tty from becoming the test's controlling terminal.
    m_fd = ::open(devicePath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    termios tio{};
    ::tcgetattr(m_fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_fd, TCSANOW, &tio);
    return true;
}

void BoardTerminal::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool BoardTerminal::write(const QByteArray &bytes)
{
    // The board may be waiting for us to read before it takes more.
    return WriteAll(m_fd, bytes, [this] { fill(5); });
}

bool BoardTerminal::fill(int timeoutMs)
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

std::optional<QByteArray> BoardTerminal::readUntil(const QByteArray &needle, int timeoutMs)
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

std::optional<QByteArray> BoardTerminal::readUntilPrompt(int timeoutMs)
{
    const QByteArray prompt(kPrompt);
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        qsizetype end = -1;
        if (m_received.startsWith(prompt)) {
            end = prompt.size();
        } else {
            // The line feed belongs to the text before the prompt. For "ok\r\n=> " it is found at
            // 3, so the end is 3 + 1 + 3 = 7.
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

QByteArray BoardTerminal::readFor(int waitMs)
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

std::optional<QByteArray> BoardTerminal::runCommand(const QByteArray &line, int timeoutMs)
{
    // The echo goes first, line end included. After a command that prints nothing, the buffer then
    // begins with the prompt, which readUntilPrompt() accepts without a line feed before it.
    if (!write(line + '\r') || !readUntil(line + "\r\n", timeoutMs))
        return std::nullopt;
    std::optional<QByteArray> answer = readUntilPrompt(timeoutMs);
    if (answer)
        answer->chop(qsizetype(qstrlen(kPrompt)));
    return answer;
}

} // namespace testsupport
