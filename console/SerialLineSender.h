#pragma once

// Sends command lines to the board through the serial port without ever
// blocking the caller: the bytes go to the driver one at a time as it
// takes them, then the line counts as sent once the driver's queue has
// drained onto the wire. A line that can't be finished within its time
// limit (flow control holding the line) is dropped from the queue, so the
// next line does not land on the end of a half line: that next line starts
// with a Ctrl-C, which makes U-Boot's line editor drop the part of the cut
// line that reached it.

#include "base/Result.h"
#include "provisioning/SequenceRunner.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

namespace platform {
class SerialPort;
}

namespace console {

class SerialLineSender : public QObject, public provisioning::LineSender
{
    Q_OBJECT

public:
    // How long one line may take to leave for the board.
    static constexpr int kLineTimeLimitMs = 3000;
    // How often a line that is held up is looked at again.
    static constexpr int kPollIntervalMs = 2;

    explicit SerialLineSender(platform::SerialPort &serial, QObject *parent = nullptr);

    void send(const QByteArray &line, Done done) override;
    void cancel() override;

private:
    void pump();
    // A port's failure as the runner takes a send's result.
    static provisioning::SendResult sendFailure(const base::Failure &failure);
    void complete(const provisioning::SendResult &result);

    platform::SerialPort &m_serial;
    QByteArray m_bytes;
    qsizetype m_written = 0;
    QDeadlineTimer m_deadline;
    Done m_done;
    QTimer m_poll;
    bool m_lineCut = false; // the last line was cut off on its way
};

} // namespace console
