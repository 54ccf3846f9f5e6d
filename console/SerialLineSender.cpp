#include "console/SerialLineSender.h"

#include "platform/ResultText.h"
#include "platform/SerialPort.h"

#include <cerrno>

namespace console {

SerialLineSender::SerialLineSender(platform::SerialPort &serial, QObject *parent) : QObject(parent), m_serial(serial)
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

void SerialLineSender::cancel()
{
    if (!m_done)
        return;
    m_poll.stop();
    m_done = nullptr;
    if (m_serial.isOpen()) {
        // A purge that fails leaves the line to its Ctrl-C all the same.
        static_cast<void>(m_serial.purgeOutput());
        m_lineCut = m_written > 0;
    }
}

void SerialLineSender::pump()
{
    if (!m_serial.isOpen()) {
        complete(base::Failure{"The port is not open", ENOTCONN});
        return;
    }
    // One byte per write, as the board's line editor takes them.
    while (m_written < m_bytes.size()) {
        const base::Result<void> written = m_serial.write(m_bytes.constData() + m_written, 1, nullptr, 0);
        if (written.systemError() == ETIMEDOUT)
            break; // the driver takes nothing more for now
        if (!written) {
            complete(sendFailure(written.failure()));
            return;
        }
        ++m_written;
    }

    if (m_written == m_bytes.size()) {
        const base::Result<qint64> queued = m_serial.outputQueue();
        if (!queued) {
            complete(sendFailure(queued.failure()));
            return;
        }
        if (queued.value() == 0) {
            complete(provisioning::SendResult());
            return;
        }
    }

    if (m_deadline.hasExpired()) {
        static_cast<void>(m_serial.purgeOutput()); // the time limit is what the runner hears of
        m_lineCut = m_written > 0;
        complete(platform::Failed(QStringLiteral("The line was held back for more than %1 seconds "
                                                 "(check the flow control setting).")
                                      .arg(kLineTimeLimitMs / 1000),
                                  ETIMEDOUT));
        return;
    }
    m_poll.start(kPollIntervalMs);
}

provisioning::SendResult SerialLineSender::sendFailure(const base::Failure &failure)
{
    // Never a success: a failure without an errno is still a broken line.
    return base::Failure{failure.reason, failure.systemError != 0 ? failure.systemError : EIO};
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
