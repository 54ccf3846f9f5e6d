#pragma once

// The terminal end of a board's serial console, for tests that play the
// serial terminal themselves: opens the board's tty device in raw mode,
// writes to it and reads the board's answers up to a text or a prompt.
//
// Waiting keeps the calling thread's Qt event loop running, so code under
// test in the same thread (e.g. a console on the same device) goes on
// working meanwhile.

#include <QByteArray>
#include <QString>

#include <optional>

namespace testsupport {

class BoardTerminal
{
public:
    static constexpr const char *kPrompt = "=> ";

    BoardTerminal() = default;
    ~BoardTerminal();
    BoardTerminal(const BoardTerminal &) = delete;
    BoardTerminal &operator=(const BoardTerminal &) = delete;

    // Opens the device as a serial terminal would (raw mode). Bytes still
    // buffered from before stay buffered.
    bool open(const QString &devicePath);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    bool write(const QByteArray &bytes);
    // Reads until `needle` arrives; returns what came up to and including
    // it (removed from the buffer), or nothing after timeoutMs, the bytes
    // received so far staying buffered (see pending()).
    std::optional<QByteArray> readUntil(const QByteArray &needle, int timeoutMs = 10000);
    // Reads up to and including the next prompt that starts a line (or the
    // received text): "==> " in a command's output is no prompt.
    std::optional<QByteArray> readUntilPrompt(int timeoutMs = 10000);
    // Whatever arrives within waitMs, plus what was buffered.
    QByteArray readFor(int waitMs);
    QByteArray pending() const { return m_received; }
    void discardPending() { m_received.clear(); }
    // Sends `line` + CR and returns the board's answer: the text after the
    // echoed line up to the next prompt (without the prompt); nothing when
    // the prompt did not come back within timeoutMs.
    std::optional<QByteArray> runCommand(const QByteArray &line, int timeoutMs = 10000);

private:
    bool fill(int timeoutMs);

    int m_fd = -1;
    QByteArray m_received;
};

} // namespace testsupport
