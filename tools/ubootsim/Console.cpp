/*
 * Carries bytes between the serial wire and the simulated board. Output gathers in m_output until
 * a chunk is full or something flushes it; input is queued by readWire() in m_input, from which
 * getchar() takes single characters. Waiting for input goes through pollWire(), which first pushes
 * out pending output, so a prompt has left before the board waits for its answer. The wake
 * descriptor is watched during these waits, and m_onWake can leave them by throwing.
 */
#include "Console.h"

#include "UbootText.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace ubootsim {

namespace {

constexpr int kStallTimeoutMs = 2000;
constexpr std::size_t kOutputChunk = 4096;

int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped at 0 because poll() takes a negative timeout as an endless wait.
    return left.count() > 0 ? int(left.count()) : 0;
}

} // namespace

Console::Console(int wireFd, int wakeFd, std::function<void()> onWake)
    : m_wire(wireFd), m_wake(wakeFd), m_onWake(std::move(onWake))
{ }

void Console::putc(char c)
{
    // drivers/serial/serial-uclass.c: _serial_putc() sends '\r' before '\n'
    if (c == '\n')
        m_output += '\r';
    m_output += c;
    if (m_output.size() >= kOutputChunk)
        writeOut(true);
}

void Console::puts(std::string_view text)
{
    for (const char c : text)
        putc(c);
}

void Console::printf(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    // Measuring uses up a va_list, so it runs on the copy and args stays fresh for the real
    // formatting.
    const int needed = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (needed > 0) {
        std::string text(std::size_t(needed) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), fmt, args);
        text.resize(std::size_t(needed));
        puts(text);
    }
    va_end(args);
}

void Console::flush()
{
    writeOut(true);
}

// Returns with m_output empty, by sending or by dropping. A full wire is waited for once, up to
// 2000 ms; after that m_outputStalled makes later calls drop at once until a write succeeds again.
void Console::writeOut(bool mayWait)
{
    while (!m_output.empty()) {
        const ssize_t n = ::write(m_wire, m_output.data(), m_output.size());
        if (n > 0) {
            m_output.erase(0, std::size_t(n));
            m_outputStalled = false;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && mayWait && !m_outputStalled) {
            pollfd fds[2] = {{m_wire, POLLOUT, 0}, {m_wake, POLLIN, 0}};
            const int ready = ::poll(fds, 2, kStallTimeoutMs);
            if (ready > 0 && (fds[1].revents & POLLIN)) {
                m_onWake();
                continue;
            }
            if (ready > 0 && (fds[0].revents & POLLOUT))
                continue;
            m_outputStalled = true;
        }
        m_output.clear();
    }
}

void Console::readWire()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_wire, buffer, sizeof buffer);
        if (n > 0) {
            m_input.insert(m_input.end(), buffer, buffer + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return;
    }
}

// False covers a timeout, a wake and arriving wire input alike, so callers look at m_input
// afterwards.
bool Console::pollWire(int extraFd, int timeoutMs)
{
    writeOut(true);
    pollfd fds[3] = {{m_wire, POLLIN, 0}, {m_wake, POLLIN, 0}, {extraFd, POLLIN, 0}};
    const nfds_t count = extraFd >= 0 ? 3 : 2;
    const int ready = ::poll(fds, count, timeoutMs);
    if (ready <= 0)
        return false;
    if (fds[1].revents & POLLIN) {
        m_onWake();
        return false;
    }
    if (fds[0].revents & POLLIN) {
        readWire();
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
        // No reader on the device side right now: wait a little instead of
        // spinning on the hang-up.
        pollfd wake{m_wake, POLLIN, 0};
        if (::poll(&wake, 1, timeoutMs < 0 || timeoutMs > 50 ? 50 : timeoutMs) > 0)
            m_onWake();
    }
    return count == 3 && (fds[2].revents & (POLLIN | POLLERR));
}

bool Console::tstc()
{
    if (m_input.empty())
        pollWire(-1, 0);
    return !m_input.empty();
}

char Console::getchar()
{
    while (m_input.empty())
        pollWire(-1, -1);
    const char c = m_input.front();
    m_input.pop_front();
    return c;
}

bool Console::waitForInput(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_input.empty()) {
        // The wait is recomputed against a fixed deadline because pollWire() may return early. At
        // 0 one last poll still runs, so a zero timeout picks up bytes that are already there.
        const int left = remainingMs(deadline);
        pollWire(-1, left);
        if (left == 0)
            break;
    }
    return !m_input.empty();
}

bool Console::waitForFdOrInput(int fd, int timeoutMs)
{
    // With input already queued, fd is only checked, not waited for.
    return pollWire(fd, m_input.empty() ? timeoutMs : 0);
}

void Console::discardInput()
{
    // Bytes still on the wire are queued first so that the clear covers them too.
    pollWire(-1, 0);
    m_input.clear();
}

bool Console::ctrlc()
{
    if (!tstc())
        return false;
    if (getchar() != 0x03)
        return false;
    m_ctrlcPressed = true;
    return true;
}

} // namespace ubootsim
