#pragma once

#include <QThread>

namespace platform {

// Pauses the calling thread. On the user-interface thread nothing is
// handled meanwhile; the serial kit keeps receiving on its own thread.
inline void Sleep(unsigned long milliseconds)
{
    QThread::msleep(milliseconds);
}

} // namespace platform
