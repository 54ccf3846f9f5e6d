#pragma once

// Data handed to another thread through Qt (a posted event, a queued
// signal, a QThread that ends and is waited for) crosses inside Qt's
// libraries, where a ThreadSanitizer build of ours cannot see the hand-over.
// These marks tell it: what a thread wrote before HandOver(x) is seen by a
// thread that called TakeOver(x) after it, as Qt guarantees for the
// hand-overs marked. Without ThreadSanitizer they compile to nothing.

#include <QCoreApplication>
#include <QEvent>
#include <QMetaType>
#include <QObject>
#include <QtGlobal>

#include <functional>
#include <memory>

#if defined(__SANITIZE_THREAD__)
#define VELMORA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMORA_THREAD_SANITIZER 1
#endif
#endif

#ifdef VELMORA_THREAD_SANITIZER
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace platform {

// Before the data at `address` goes to another thread.
inline void HandOver(const void *address)
{
#ifdef VELMORA_THREAD_SANITIZER
    __tsan_release(const_cast<void *>(address));
#else
    Q_UNUSED(address);
#endif
}

// Where the other thread receives it, before it looks at it.
inline void TakeOver(const void *address)
{
#ifdef VELMORA_THREAD_SANITIZER
    __tsan_acquire(const_cast<void *>(address));
#else
    Q_UNUSED(address);
#endif
}

// An event that carries data to another thread, handed over whole, its
// memory included: post it with PostHandedOver(); the receiver's event()
// calls TakeOver(event) before it looks at any event. Qt may also delete
// one unseen, on whichever thread drops the receiver's queue.
class HandedOverEvent : public QEvent
{
public:
    using QEvent::QEvent;
    ~HandedOverEvent() override { TakeOver(this); }
};

// QCoreApplication::postEvent(), safe from any thread.
inline void PostHandedOver(QObject *receiver, std::unique_ptr<HandedOverEvent> event)
{
    HandOver(event.get());
    QCoreApplication::postEvent(receiver, event.release());
}

// Runs the calls other threads hand it with HandOverCall(), one by one,
// in the order they came, on its own thread. Deleting it drops the calls
// still queued.
class CallReceiver : public QObject
{
public:
    using QObject::QObject;

protected:
    bool event(QEvent *event) override;
};

// A call for `receiver`'s thread, its captures handed over whole (a lambda
// queued with QMetaObject::invokeMethod() is handed over inside Qt).
void HandOverCall(CallReceiver &receiver, std::function<void()> call);

// The argument of a signal queued to another thread that marks the
// hand-over. Qt makes the event of a queued call inside the emit, too late
// for a HandOver() before it, then copies the arguments into that event:
// the copy marks the hand-over. The receiver's event() calls
// TakeOver(receiver) first thing, before QObject::event() reads the
// arguments and calls the slot (as for a HandedOverEvent); the destruction
// covers an event dropped unseen. Made with the receiver's address.
class HandOverMark
{
public:
    explicit HandOverMark(const QObject *receiver = nullptr) : m_address(receiver) { }
    HandOverMark(const HandOverMark &other) : m_address(other.m_address) { HandOver(m_address); }
    HandOverMark &operator=(const HandOverMark &other)
    {
        m_address = other.m_address;
        HandOver(m_address);
        return *this;
    }
    ~HandOverMark() { TakeOver(m_address); }

private:
    const void *m_address;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::HandOverMark)
