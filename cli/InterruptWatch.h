#pragma once

// A request to stop, delivered as a signal on the main thread: Ctrl-C in
// the terminal (SIGINT), a script's timeout or a service stop (SIGTERM),
// a closed terminal (SIGHUP). Each is caught once, so the running step
// ends and keeps its record row; the handler then steps aside, so a second
// one ends the program the usual way.

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace cli {

class InterruptWatch : public QObject
{
    Q_OBJECT

public:
    explicit InterruptWatch(QObject *parent = nullptr);
    ~InterruptWatch() override;

signals:
    // reason: why the step stopped, for its record row.
    void interrupted(const QString &reason);

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace cli
