/*
 * Sends one line at a time, driven by a single-shot timer instead of a blocking loop. send()
 * stores the bytes and the callback and arms the timer; pump() writes what the driver takes and
 * rearms the timer until the line is out, fails or runs out of time. The stored callback doubles
 * as the busy flag, so the next send() has to wait until complete() or cancel() has cleared it.
 */
#include "console/SerialLineSender.h"

#include "platform/Serial.h"

#include <cerrno>

namespace console {

SerialLineSender::SerialLineSender(platform::CSerial &serial, QObject *parent) : QObject(parent), m_serial(serial)
{
    m_poll.setSingleShot(true);
    m_poll.setTimerType(Qt::PreciseTimer);
    connect(&m_poll, &QTimer::timeout, this, &SerialLineSender::pump);
}

void SerialLineSender::send(const QByteArray &line, Done done)
{
    Q_ASSERT(!m_done);
    m_bytes = (m_lineCut ? QByteArray(1, '\x03') : QByteArray()) + line + '\r';
    m_lineCut = false;
    m_written = 0;
    m_deadline.setRemainingTime(kLineTimeLimitMs);
    m_done = std::move(done);
    // Never report before send() has returned.
    m_poll.start(0);
}

// Drops the pending line without calling its callback; with nothing pending it does nothing.
void SerialLineSender::cancel()
{
    if (!m_done)
        return;
    m_poll.stop();
    m_done = nullptr;
    if (m_serial.IsOpen()) {
        m_serial.PurgeOutput();
        m_lineCut = m_written > 0;
    }
}

void SerialLineSender::pump()
{
    if (!m_serial.IsOpen()) {
        complete({ENOTCONN, QStringLiteral("The port is not open")});
        return;
    }
    // One byte per write, as the board's line editor takes them.
    while (m_written < m_bytes.size()) {
        const provisioning::SendResult written =
            kitResult(m_serial.Write(m_bytes.constData() + m_written, 1, nullptr, 0));
        if (written.error == ETIMEDOUT)
            break; // the driver takes nothing more for now
        if (!written.ok()) {
            complete(written);
            return;
        }
        ++m_written;
    }

    // Writing the last byte is not yet success, as bytes may still wait in the driver's queue.
    if (m_written == m_bytes.size()) {
        qint64 queued = 0;
        if (const provisioning::SendResult looked = kitResult(m_serial.GetOutputQueue(&queued)); !looked.ok()) {
            complete(looked);
            return;
        }
        if (queued == 0) {
            complete({});
            return;
        }
    }

    // Tested after the writes and the queue, so a line that finishes on its last look still
    // succeeds.
    if (m_deadline.hasExpired()) {
        m_serial.PurgeOutput();
        m_lineCut = m_written > 0;
        complete({ETIMEDOUT,
                  QStringLiteral("The line was held back for more than %1 seconds "
                                 "(check the flow control setting).")
                      .arg(kLineTimeLimitMs / 1000)});
        return;
    }
    m_poll.start(kPollIntervalMs);
}

provisioning::SendResult SerialLineSender::kitResult(long code) const
{
    if (code == 0)
        return {};
    return {code, m_serial.GetLastErrorText()};
}

void SerialLineSender::complete(const provisioning::SendResult &result)
{
    m_poll.stop();
    // The callback is moved out and the member cleared before the call, because the callback may
    // send the next line at once and send() asserts that none is pending.
    Done done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done(result);
}

} // namespace console
