#pragma once

#include "platform/ThreadHandOver.h"

#include <QEvent>
#include <QtGlobal>

class QObject;

namespace platform {

// A registered window message, carried as a Qt event posted to the owner
// window. The parameters keep the Windows layout: wParam holds the event
// bits in its low word and error flags in its high word.
class MessageEvent : public HandedOverEvent
{
public:
    MessageEvent(int message, quint32 wParam, qint32 lParam);

    int message() const { return m_message; }
    quint32 wParam() const { return m_wParam; }
    qint32 lParam() const { return m_lParam; }

private:
    int m_message;
    quint32 m_wParam;
    qint32 m_lParam;
};

// The same name always gives the same message number within one process.
int RegisterWindowMessage(const char *name);

// Queues the message for the owner's thread; handled there one at a time,
// in the order posted. Safe to call from any thread; an owner that gets
// messages from other threads calls TakeOver(event) first thing in its
// event() (see HandedOverEvent).
void PostMessage(QObject *owner, int message, quint32 wParam, qint32 lParam);

// The Qt event type that carries every registered message.
QEvent::Type MessageEventType();

} // namespace platform
