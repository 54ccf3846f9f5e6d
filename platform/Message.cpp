/*
 * Gives names process-wide message numbers and wraps a message in an event that PostMessage()
 * hands to ThreadHandOver for delivery.
 */
#include "platform/Message.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <map>
#include <memory>
#include <string>

namespace platform {

QEvent::Type MessageEventType()
{
    // registerEventType() returns a new number on each call, so the first one is kept.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

MessageEvent::MessageEvent(int message, quint32 wParam, qint32 lParam)
    : HandedOverEvent(MessageEventType()), m_message(message), m_wParam(wParam), m_lParam(lParam)
{ }

int RegisterWindowMessage(const char *name)
{
    // Windows hands out registered messages from 0xC000 upwards.
    static QMutex mutex;
    static std::map<std::string, int> registry;
    QMutexLocker lock(&mutex);
    // The size is read before inserting: the first name gets 0xC000, the second 0xC001. A known
    // name keeps its number.
    const auto [it, inserted] = registry.emplace(name, 0xC000 + static_cast<int>(registry.size()));
    return it->second;
}

void PostMessage(QObject *owner, int message, quint32 wParam, qint32 lParam)
{
    if (owner)
        PostHandedOver(owner, std::make_unique<MessageEvent>(message, wParam, lParam));
}

} // namespace platform
