/*
 * Turns a stop signal into a Qt signal through a pipe: the handler writes the signal's number as
 * one byte, and a notifier on the read end picks it up in the event loop, where emitting is
 * allowed. The pipe is shared by the whole process, so only one InterruptWatch may exist at a
 * time.
 */
#include "cli/InterruptWatch.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace cli {

namespace {

int g_wakePipe[2] = {-1, -1};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onStopSignal(int signal)
{
    const char byte = char(signal);
    // Nothing else is safe in a signal handler; a full pipe already wakes.
    [[maybe_unused]] const ssize_t written = ::write(g_wakePipe[1], &byte, 1);
}

} // namespace

InterruptWatch::InterruptWatch(QObject *parent) : QObject(parent)
{
    // Without a pipe no handler is installed, and the signals keep the action they had.
    if (::pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_wakePipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        int signal = SIGINT;
        // Empties the pipe; if several signals wait, the last byte read names the reason.
        for (ssize_t got = 0; (got = ::read(g_wakePipe[0], bytes, sizeof bytes)) > 0;)
            signal = bytes[0];
        if (signal == SIGTERM)
            emit interrupted(QStringLiteral("stopped by a terminate signal (SIGTERM)"));
        else if (signal == SIGHUP)
            emit interrupted(QStringLiteral("stopped: the terminal hung up (SIGHUP)"));
        else
            emit interrupted(QStringLiteral("stopped by the user"));
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    for (const int signal : kSignals)
        sigaction(signal, &action, nullptr);
}

InterruptWatch::~InterruptWatch()
{
    // The handlers go before the pipe, or a late signal would write to a closed descriptor.
    for (const int signal : kSignals)
        std::signal(signal, SIG_DFL);
    m_notifier.reset();
    for (int &fd : g_wakePipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace cli
