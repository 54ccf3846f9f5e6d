/*
 * Polls the path of one lost device with a repeating timer and reports each look that finds it,
 * until the owner calls stop().
 */
#include "console/PortReturnWatcher.h"

#include <QFileInfo>

namespace console {

namespace {

bool isThere(const QString &device)
{
    // A link counts only with its target there.
    return QFileInfo::exists(device);
}

} // namespace

PortReturnWatcher::PortReturnWatcher(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(kLookInterval);
    connect(&m_timer, &QTimer::timeout, this, &PortReturnWatcher::look);
}

void PortReturnWatcher::watch(const QString &device)
{
    m_device = device;
    // Starting a running timer restarts its interval, so a replacing watch gets its full wait too.
    m_timer.start();
}

void PortReturnWatcher::stop()
{
    m_timer.stop();
}

void PortReturnWatcher::look()
{
    if (isThere(m_device))
        emit present(m_device);
}

} // namespace console
