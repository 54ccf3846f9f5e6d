#pragma once

// Watches for a serial device that went away (an unplugged adapter) to be
// back at its path. While the path is there, present() is emitted once per
// look, so an owner whose open still fails (udev not done with the
// permissions yet, another program holding the port) simply tries again at
// the next one; it calls stop() once the port is open.
//
// The path is looked at on a timer rather than through file-system
// notifications: a /dev node, a /dev/serial/by-id link and a link to a
// pseudo-terminal all show the same way to a look, including a link whose
// target comes and goes while the link stays, and a failed open needs a
// second try that no notification would bring.

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace console {

class PortReturnWatcher : public QObject
{
    Q_OBJECT

public:
    // Often enough that the board's first lines after it is back are
    // caught, seldom enough to cost nothing while nobody plugs anything in.
    static constexpr std::chrono::milliseconds kLookInterval{250};

    explicit PortReturnWatcher(QObject *parent = nullptr);

    // Starts looking for `device` (replacing an earlier watch); the first
    // look comes after one interval, when a device just lost has had time
    // to go.
    void watch(const QString &device);
    void stop();
    bool isWatching() const { return m_timer.isActive(); }
    QString device() const { return m_device; }

signals:
    void present(const QString &device);

private:
    void look();

    QTimer m_timer;
    QString m_device;
};

} // namespace console
