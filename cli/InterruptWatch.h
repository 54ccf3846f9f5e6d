#pragma once

// Ctrl-C in the terminal (SIGINT), delivered as a signal on the main
// thread. The first one is caught; the handler then steps aside, so a
// second Ctrl-C ends the program the usual way.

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
    void interrupted();

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace cli
