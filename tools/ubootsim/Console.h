#pragma once

// The board's serial console as U-Boot's stdio sees it: tstc()/getchar()
// on the input side, putc()/puts() on the output side (with the serial
// driver's "\n" -> "\r\n"), and console.c's ctrlc()/had_ctrlc().
//
// Input from the wire is queued in arrival order; commands that poll
// ctrlc() consume (and so drop) that queue one character per call, as
// U-Boot does, and everything else is left for the line editor.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace ubootsim {

// Thrown out of any wait once SIGTERM/SIGINT arrived; main() unwinds to a
// clean exit.
struct ShutdownRequested
{ };

class Console
{
public:
    // wireFd: the pty master (non-blocking). wakeFd: becomes readable when
    // a signal arrived; onWake is then called from within the wait and is
    // expected to throw (ShutdownRequested, a reset, ...).
    Console(int wireFd, int wakeFd, std::function<void()> onWake);

    void putc(char c);
    void puts(std::string_view text);
    void printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void flush();

    bool tstc();
    char getchar();
    // Waits up to timeoutMs for input; true when some is queued.
    bool waitForInput(int timeoutMs);
    // Waits up to timeoutMs for input or for `fd` to become readable;
    // returns true when `fd` is readable.
    bool waitForFdOrInput(int fd, int timeoutMs);
    // A reset re-initialises the UART: whatever sat in its FIFO is gone.
    void discardInput();

    // console.c: ctrlc() takes one pending character (if any) and reports
    // whether it was ^C; had_ctrlc()/clear_ctrlc() as in U-Boot.
    bool ctrlc();
    bool hadCtrlc() const { return m_ctrlcPressed; }
    void clearCtrlc() { m_ctrlcPressed = false; }

private:
    // Polls the wire (and `extraFd` when >= 0) for up to timeoutMs,
    // queueing any input; returns true when extraFd is readable.
    bool pollWire(int extraFd, int timeoutMs);
    void readWire();
    void writeOut(bool mayWait);

    int m_wire;
    int m_wake;
    std::function<void()> m_onWake;
    std::deque<char> m_input;
    std::string m_output;
    bool m_ctrlcPressed = false;
    // Nobody drains the other side: output is dropped instead of blocking
    // the board, as a UART's bytes are lost with no listener.
    bool m_outputStalled = false;
};

} // namespace ubootsim
