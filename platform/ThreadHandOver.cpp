/*
 * Wraps a function in an event of its own type, posts it to the receiver and runs it there once
 * the receiver's event() meets that type.
 */
#include "platform/ThreadHandOver.h"

namespace platform {

namespace {

class CallEvent : public HandedOverEvent
{
public:
    explicit CallEvent(std::function<void()> call) : HandedOverEvent(type()), m_call(std::move(call)) { }
    static QEvent::Type type()
    {
        // Registered once, on first use; later calls get the same number, which event() compares
        // against.
        static const int registered = QEvent::registerEventType();
        return static_cast<QEvent::Type>(registered);
    }
    void run() { m_call(); }

private:
    std::function<void()> m_call;
};

} // namespace

bool CallReceiver::event(QEvent *event)
{
    TakeOver(event);
    if (event->type() != CallEvent::type())
        return QObject::event(event);
    static_cast<CallEvent *>(event)->run();
    return true;
}

void HandOverCall(CallReceiver &receiver, std::function<void()> call)
{
    PostHandedOver(&receiver, std::make_unique<CallEvent>(std::move(call)));
}

} // namespace platform
