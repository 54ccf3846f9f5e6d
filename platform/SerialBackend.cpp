#include "platform/SerialBackend.h"

#include "platform/ThreadHandOver.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QSerialPort>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

// How long the owner's thread waits for the listener to open or set up the
// port; both take milliseconds unless the system is stuck.
constexpr std::chrono::milliseconds kOpenWait{10000};
constexpr std::chrono::milliseconds kJobWait{5000};
// Closing waits this long for a drain that was given up (the flush wakes
// it) before it leaves the thread to end on its own.
constexpr std::chrono::milliseconds kDrainEndWait{1000};
constexpr int kMaxCloseDrainMs = 30000;
// QSerialPort's own buffer between the device and the inbox; while the
// inbox is full it fills up and QSerialPort stops reading the device.
constexpr qint64 kPortBufferSize = qint64(1) << 20;
// Failures without data in between after which a device that still
// answers counts as broken: keeps a confused driver from spinning us.
constexpr int kMaxFailuresInARow = 32;
constexpr int kRetryDelayMs = 20;
// Until the next tell is due, a slow line is left to the driver, which
// gathers what comes meanwhile, instead of waking the listener for every
// packet; but only when the line cannot bring more than the driver surely
// holds (a Linux terminal keeps 4 KiB before it throttles the line), and
// only while the device keeps to its baud rate (USB devices that only
// pretend to be serial ports, and pseudo-terminals, go much faster).
constexpr qint64 kDriverGathersBytes = 2048;
// What a device may bring beyond its baud rate at once: its FIFO, a packet.
constexpr qint64 kBurstBytes = 512;

// The most a line of this baud rate brings in that time: ten bits a byte,
// start and stop bits included.
qint64 lineBytes(qint32 baudRate, qint64 ms)
{
    return qint64(baudRate) / 10 * ms / 1000;
}

// `error` is what the caller's contract names; the words may tell more.
base::Failure failure(int error, const QString &text)
{
    return {text.toStdString(), error};
}

// The system's words for systemError, under the caller's code `error`.
base::Failure systemFailure(int error, int systemError)
{
    return failure(error, qt_error_string(systemError));
}

base::Failure goneFailure()
{
    return failure(EIO, QStringLiteral("The device is gone (%1)").arg(qt_error_string(EIO)));
}

base::Failure noAnswerFailure()
{
    return failure(EIO, QStringLiteral("The serial port does not answer"));
}

// QSerialPort's rule: a bare name means a device in /dev.
QString systemLocation(const QString &device)
{
    if (device.startsWith(u'/') || device.startsWith(QLatin1String("./")) || device.startsWith(QLatin1String("../")))
        return device;
    return QLatin1String("/dev/") + device;
}

// Finds out why a device cannot be opened before QSerialPort tries:
// QSerialPort reports a missing permission and a port locked by someone
// else alike, and would open any file it is given.
base::Result<void> precheck(const QString &location)
{
    const QByteArray path = QFile::encodeName(location);
    struct stat info = {};
    if (::stat(path.constData(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG)
            return systemFailure(ENOENT, ENOENT);
        if (error == EACCES || error == EPERM)
            return systemFailure(EACCES, EACCES);
        return systemFailure(EIO, error);
    }
    if (!S_ISCHR(info.st_mode))
        return failure(EIO, QStringLiteral("Not a serial device"));
    if (::access(path.constData(), R_OK | W_OK) != 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM || error == EROFS)
            return systemFailure(EACCES, EACCES);
        return systemFailure(EIO, error);
    }
    return {};
}

base::Result<void> openSerialPort(QSerialPort &port, const QString &device, QIODevice::OpenMode mode)
{
    if (device.isEmpty())
        return systemFailure(ENOENT, ENOENT);
    const QString location = systemLocation(device);
    if (base::Result<void> checked = precheck(location); !checked)
        return checked;

    port.setPortName(location);
    if (port.open(mode))
        return {};

    const QString reason = port.errorString();
    switch (port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return failure(ENOENT, reason);
    case QSerialPort::PermissionError:
        // The permissions were fine above: this is a security module saying
        // no, or someone else holding the port (its lock file, or exclusive
        // mode), which QSerialPort both calls a permission error.
        if (reason == qt_error_string(EACCES) || reason == qt_error_string(EPERM))
            return systemFailure(EACCES, EACCES);
        if (reason == qt_error_string(EBUSY))
            return failure(EBUSY, reason);
        return failure(EBUSY, QStringLiteral("%1: the port is in use").arg(qt_error_string(EBUSY)));
    default:
        return failure(EIO, reason);
    }
}

// A device that hung up (an unplugged adapter, a pseudo-terminal whose
// other side closed) reports it on poll() and refuses terminal requests.
bool deviceIsGone(int fd)
{
    if (fd < 0)
        return true;
    pollfd pfd = {fd, POLLIN, 0};
    if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return true;
    termios tio = {};
    return ::tcgetattr(fd, &tio) != 0 && errno != EINTR;
}

// Unix 98 pseudo-terminal slaves (/dev/pts/N) have these major numbers.
bool isPseudoTerminalSlave(int fd)
{
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    const unsigned int major = ::major(info.st_rdev);
    return major >= 136 && major <= 143;
}

// How long closing waits for the output to leave: the bound, and more when
// the driver holds more than the line sends in half of it.
int closeDrainMs(int fd, qint32 baudRate)
{
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0 || baudRate <= 0)
        return SerialBackend::kCloseDrainMinMs;
    const qint64 lineMs = qint64(queued) * 10 * 1000 / baudRate;
    return int(std::clamp<qint64>(SerialBackend::kCloseDrainMinMs + 2 * lineMs, SerialBackend::kCloseDrainMinMs,
                                  kMaxCloseDrainMs));
}

// Waits until the output has left (tcdrain) on a thread of its own, at most
// waitMs; a line that flow control holds with nobody reading would keep
// tcdrain, and the kernel's last close, waiting for good. False when it
// had to give up: then giveUp() has dropped the rest, which also ends the
// drain.
bool drainWithin(int fd, int waitMs, const std::function<void()> &giveUp)
{
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        giveUp();
        return false;
    }
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    std::thread drainer([own, finished] {
        while (::tcdrain(own) != 0 && errno == EINTR) { }
        ::close(own);
        finished->set_value();
    });
    if (done.wait_for(std::chrono::milliseconds(waitMs)) == std::future_status::ready) {
        drainer.join();
        return true;
    }
    giveUp();
    if (done.wait_for(kDrainEndWait) == std::future_status::ready)
        drainer.join();
    else
        drainer.detach(); // it owns its descriptor and ends when the driver lets it
    return false;
}

base::Failure portFailure(QSerialPort &port)
{
    base::Failure result =
        failure(port.error() == QSerialPort::UnsupportedOperationError ? EINVAL : EIO, port.errorString());
    port.clearError();
    return result;
}

// QSerialPort leaves parity checking off, and the odd and stick bits of an
// earlier parity in place when parity goes off; here checking follows
// parity and no parity means no parity bits at all.
bool tidyParity(int fd, bool parity)
{
    termios tio = {};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    if (parity) {
        tio.c_iflag |= INPCK;
    } else {
        tio.c_iflag &= ~tcflag_t(INPCK);
        tio.c_cflag &= ~tcflag_t(PARODD);
#ifdef CMSPAR
        tio.c_cflag &= ~tcflag_t(CMSPAR);
#endif
    }
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Whether the device kept the framing it was given: drivers replace what
// they cannot do (Linux pseudo-terminals keep 8 data bits without parity)
// and the C library notices only some of it.
bool deviceKeeps(int fd, const SerialLine &line)
{
    termios tio = {};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    if ((tio.c_cflag & CSIZE) != kSizes[qBound(5, int(line.dataBits), 8) - 5])
        return false;
    if ((tio.c_cflag & CSTOPB) != (line.stopBits == QSerialPort::TwoStop ? tcflag_t(CSTOPB) : 0))
        return false;
    const bool parity = line.parity != QSerialPort::NoParity;
    if (((tio.c_cflag & PARENB) != 0) != parity)
        return false;
    if (!parity)
        return true;
    const bool odd = line.parity == QSerialPort::OddParity || line.parity == QSerialPort::MarkParity;
    if (((tio.c_cflag & PARODD) != 0) != odd)
        return false;
#ifdef CMSPAR
    const bool stick = line.parity == QSerialPort::MarkParity || line.parity == QSerialPort::SpaceParity;
    if (((tio.c_cflag & CMSPAR) != 0) != stick)
        return false;
#endif
    return true;
}

// Sets everything or, when the device refuses a part, puts back what
// was there: a half-changed line is worse than either.
base::Result<void> applyLine(QSerialPort &port, const SerialLine &line)
{
    const int fd = int(port.handle());
    const SerialLine previous = SerialLine::of(port);
    termios before = {};
    if (::tcgetattr(fd, &before) != 0)
        return systemFailure(EIO, errno);
    const auto apply = [&port, fd](const SerialLine &settings) -> base::Result<void> {
        if (!port.setDataBits(settings.dataBits) || !port.setParity(settings.parity)
            || !port.setStopBits(settings.stopBits))
            return portFailure(port);
        if (!tidyParity(fd, settings.parity != QSerialPort::NoParity))
            return systemFailure(EIO, errno);
        // QSerialPort sets rates the system has no constant for as custom
        // rates where the driver allows it.
        if (!port.setBaudRate(settings.baudrate))
            return portFailure(port);
        return {};
    };
    base::Result<void> result = apply(line);
    if (result && !deviceKeeps(fd, line))
        result = systemFailure(EINVAL, EINVAL);
    if (result)
        return result;
    static_cast<void>(apply(previous)); // for QSerialPort's idea of the line
    ::tcsetattr(fd, TCSANOW, &before);
    if (result.systemError() != EINVAL)
        return result;
    return failure(EINVAL,
                   QStringLiteral("The device does not take these line settings (%1)")
                       .arg(QString::fromStdString(result.reason())));
}

QSerialPort::Parity qtParity(Parity parity)
{
    switch (parity) {
    case Parity::None:
        break;
    case Parity::Odd:
        return QSerialPort::OddParity;
    case Parity::Even:
        return QSerialPort::EvenParity;
    case Parity::Mark:
        return QSerialPort::MarkParity;
    case Parity::Space:
        return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits qtStopBits(StopBits stopBits)
{
    switch (stopBits) {
    case StopBits::One:
        break;
    case StopBits::OneAndHalf: // see StopBits
    case StopBits::Two:
        return QSerialPort::TwoStop;
    }
    return QSerialPort::OneStop;
}

bool isValid(Parity parity)
{
    return parity >= Parity::None && parity <= Parity::Space;
}

bool isValid(StopBits stopBits)
{
    return stopBits >= StopBits::One && stopBits <= StopBits::Two;
}

bool isValid(Handshake handshake)
{
    return handshake >= Handshake::Off && handshake <= Handshake::Software;
}

} // namespace

QSerialPort::FlowControl flowControlFor(Handshake handshake)
{
    switch (handshake) {
    case Handshake::Off:
        break;
    case Handshake::Hardware:
        return QSerialPort::HardwareControl;
    case Handshake::Software:
        return QSerialPort::SoftwareControl;
    }
    return QSerialPort::NoFlowControl;
}

SerialLine SerialLine::from(qint32 baudrate, int dataBits, Parity parity, StopBits stopBits)
{
    return {baudrate, QSerialPort::DataBits(dataBits), qtParity(parity), qtStopBits(stopBits)};
}

SerialLine SerialLine::of(const QSerialPort &port)
{
    return {port.baudRate(), port.dataBits(), port.parity(), port.stopBits()};
}

// A job for the listener from another thread.
class ListenerJob : public HandedOverEvent
{
public:
    explicit ListenerJob(std::function<void(SerialListener &)> job) : HandedOverEvent(type()), m_job(std::move(job)) { }

    static QEvent::Type type()
    {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }
    void run(SerialListener &listener) const { m_job(listener); }

private:
    std::function<void(SerialListener &)> m_job;
};

// Lives in the listener thread next to the QSerialPort it reads.
class SerialListener : public QObject
{
public:
    using Report = std::function<void(ListenerNews news)>;

    SerialListener(QSerialPort &port, SerialInbox &inbox, std::atomic<bool> &gone, Report report)
        : m_port(port), m_inbox(inbox), m_gone(gone), m_report(std::move(report))
    {
        m_retry.setSingleShot(true);
        m_retry.setInterval(kRetryDelayMs);
        connect(&m_retry, &QTimer::timeout, this, [this] { drain(); });
        m_tellPacer.setSingleShot(true);
        connect(&m_tellPacer, &QTimer::timeout, this, [this] { tellOwed(); });
    }

    QSerialPort &port() { return m_port; }

    bool event(QEvent *event) override
    {
        TakeOver(event); // jobs come from the owner's thread
        if (event->type() != ListenerJob::type())
            return QObject::event(event);
        static_cast<const ListenerJob *>(event)->run(*this);
        return true;
    }

    void start()
    {
        connect(&m_port, &QSerialPort::readyRead, this, [this] { drain(); });
        connect(&m_port, &QSerialPort::errorOccurred, this,
                [this](QSerialPort::SerialPortError error) { onError(error); });
        drain();
    }

    // Moves what QSerialPort has read into the inbox. Reading also makes
    // QSerialPort watch the device again when it had stopped.
    void drain()
    {
        while (!m_gone && m_inbox.admit()) {
            QByteArray data = m_port.readAll();
            if (data.isEmpty())
                return;
            m_failuresInARow = 0;
            m_arrivedSinceTell += data.size();
            if (m_inbox.push(std::move(data)))
                tellArrival();
        }
    }

    void checkHealth()
    {
        if (m_gone)
            return;
        if (deviceIsGone(int(m_port.handle())) || ++m_failuresInARow > kMaxFailuresInARow) {
            markGone();
            return;
        }
        // A passing failure: QSerialPort may have stopped watching the
        // device, so look again shortly.
        m_port.clearError();
        if (!m_retry.isActive())
            m_retry.start();
    }

    // Output that was reported as sent may still be on its way (in the
    // driver, or on a pseudo-terminal in the other side's input): it is
    // waited for and never dropped. Only output that cannot leave within
    // the bound is dropped, and that is said.
    base::Result<void> finish()
    {
        m_retry.stop();
        m_tellPacer.stop();
        disconnect(&m_port, nullptr, this, nullptr);
        const int fd = int(m_port.handle());
        base::Result<void> result;
        if (!m_gone && fd >= 0) {
            const int waitMs = closeDrainMs(fd, m_port.baudRate());
            int dropped = 0;
            const bool drained = drainWithin(fd, waitMs, [fd, &dropped] {
                ::ioctl(fd, TIOCOUTQ, &dropped);
                ::tcflush(fd, TCOFLUSH);
            });
            if (!drained)
                result = failure(ETIMEDOUT,
                                 QStringLiteral("Output that had not left after %1 s was dropped at close (%2 bytes; "
                                                "flow control held the line)")
                                     .arg(waitMs / 1000.0, 0, 'f', 1)
                                     .arg(dropped));
        }
        m_port.close();
        return result;
    }

private:
    void onError(QSerialPort::SerialPortError error)
    {
        switch (error) {
        case QSerialPort::NoError:
        case QSerialPort::TimeoutError:
        case QSerialPort::UnsupportedOperationError:
        case QSerialPort::NotOpenError:
            return; // answers to our own requests, handled where they were made
        default:
            checkHealth();
            return;
        }
    }

    // Data after a quiet while is told at once, later data when the
    // interval since the last tell is over.
    void tellArrival()
    {
        const qint64 since = m_sinceTell.isValid() ? m_sinceTell.elapsed() : SerialBackend::kTellIntervalMs;
        if (since >= SerialBackend::kTellIntervalMs) {
            tell();
            return;
        }
        if (m_tellOwed)
            return; // already on its way
        m_tellOwed = true;
        const qint64 wait = SerialBackend::kTellIntervalMs - since;
        const qint32 baudRate = m_port.baudRate();
        const bool keepsToItsRate = m_arrivedSinceTell <= lineBytes(baudRate, since) + kBurstBytes;
        if (keepsToItsRate && lineBytes(baudRate, wait) <= kDriverGathersBytes)
            QMetaObject::invokeMethod(
                this, [this] { napUntilTell(); }, Qt::QueuedConnection);
        else
            m_tellPacer.start(int(wait));
    }

    // The listener sleeps; what arrives meanwhile waits in the driver.
    void napUntilTell()
    {
        if (!m_tellOwed || m_gone)
            return;
        const qint64 left = SerialBackend::kTellIntervalMs - m_sinceTell.elapsed();
        if (left > 0)
            QThread::msleep(quint64(left));
        // Take in what the driver gathered, so that it goes with this tell.
        const int fd = int(m_port.handle());
        pollfd pfd = {fd, POLLIN, 0};
        if (fd >= 0 && ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN))
            m_port.waitForReadyRead(0);
        tellOwed();
    }

    void tellOwed()
    {
        if (!m_tellOwed)
            return;
        m_tellOwed = false;
        m_tellPacer.stop();
        // The owner may have taken it all meanwhile.
        if (m_inbox.size() > 0)
            tell();
    }

    void tell()
    {
        m_tellOwed = false;
        m_arrivedSinceTell = 0;
        m_sinceTell.start();
        m_report(ListenerNews::DataArrived);
    }

    // Tells the owner once and ends the listener: nothing more will come.
    // Data not told yet is told first, so the owner reads it before it
    // hears that the device is gone.
    void markGone()
    {
        m_gone = true;
        m_retry.stop();
        m_tellPacer.stop();
        tellOwed();
        m_report(ListenerNews::DeviceLost);
        thread()->quit();
    }

    QSerialPort &m_port;
    SerialInbox &m_inbox;
    std::atomic<bool> &m_gone;
    Report m_report;
    QTimer m_retry;
    QElapsedTimer m_sinceTell;
    QTimer m_tellPacer;            // runs only while a tell is owed
    bool m_tellOwed = false;       // data arrived sooner than the interval allows
    qint64 m_arrivedSinceTell = 0; // how fast it comes
    int m_failuresInARow = 0;
};

SerialInbox::SerialInbox(qint64 limit) : m_limit(limit)
{ }

bool SerialInbox::admit()
{
    QMutexLocker lock(&m_mutex);
    if (m_size >= m_limit)
        m_paused = true;
    return !m_paused;
}

bool SerialInbox::push(QByteArray data)
{
    QMutexLocker lock(&m_mutex);
    if (data.isEmpty())
        return false;
    m_size += data.size();
    m_chunks.push_back(std::move(data));
    const bool tell = !m_ownerTold;
    m_ownerTold = true;
    return tell;
}

qint64 SerialInbox::take(char *buffer, qint64 maxLength, bool *resume)
{
    QMutexLocker lock(&m_mutex);
    // The owner has looked: whatever arrives from now on is news again.
    m_ownerTold = false;
    qint64 taken = 0;
    while (taken < maxLength && !m_chunks.empty()) {
        const QByteArray &front = m_chunks.front();
        const qint64 count = std::min<qint64>(maxLength - taken, front.size() - m_frontOffset);
        std::memcpy(buffer + taken, front.constData() + m_frontOffset, size_t(count));
        taken += count;
        m_frontOffset += count;
        if (m_frontOffset == front.size()) {
            m_chunks.pop_front();
            m_frontOffset = 0;
        }
    }
    m_size -= taken;
    m_taken += taken;
    m_leftSome = m_size > 0;
    *resume = m_paused && m_size <= m_limit / 2;
    if (*resume)
        m_paused = false;
    return taken;
}

qint64 SerialInbox::size() const
{
    QMutexLocker lock(&m_mutex);
    return m_size;
}

qint64 SerialInbox::taken() const
{
    QMutexLocker lock(&m_mutex);
    return m_taken;
}

bool SerialInbox::leftSome() const
{
    QMutexLocker lock(&m_mutex);
    return m_leftSome;
}

SerialThread::SerialThread(std::function<void(SerialThread &)> body) : m_body(std::move(body))
{ }

void SerialThread::run()
{
    m_body(*this);
    HandOver(this); // to whoever waits for the thread's end
}

SerialBackend::SerialBackend(NewsHandler onNews) : m_onNews(std::move(onNews))
{ }

SerialBackend::~SerialBackend()
{
    static_cast<void>(close());
}

base::Result<void> SerialBackend::open(const QString &device)
{
    auto opened = std::make_shared<std::promise<base::Result<void>>>();
    std::future<base::Result<void>> result = opened->get_future();
    m_thread = std::make_unique<SerialThread>(
        [this, device, opened](SerialThread &thread) { runListener(thread, device, *opened); });
    m_thread->setObjectName(QStringLiteral("serial ") + device);
    m_thread->start();
    if (result.wait_for(kOpenWait) != std::future_status::ready) {
        static_cast<void>(close());
        return noAnswerFailure();
    }
    base::Result<void> outcome = result.get();
    if (!outcome)
        static_cast<void>(close());
    return outcome;
}

bool SerialBackend::isListenerThread() const
{
    return m_thread && QThread::currentThread() == m_thread.get();
}

base::Result<void> SerialBackend::close()
{
    // The listener cannot wait for its own end.
    if (isListenerThread())
        return failure(EDEADLK, QStringLiteral("The port cannot be closed from its own listener"));
    base::Result<void> result;
    if (m_thread) {
        // Every wait inside the listener is bounded, so this ends.
        m_thread->quit();
        m_thread->wait();
        TakeOver(m_thread.get());
        m_thread.reset();
        result = std::exchange(m_closeResult, base::Result<void>());
    }
    if (m_writeFd >= 0) {
        ::close(m_writeFd);
        m_writeFd = -1;
    }
    return result;
}

void SerialBackend::runListener(SerialThread &thread, const QString &device, std::promise<base::Result<void>> &opened)
{
    QSerialPort port;
    base::Result<void> result = openSerialPort(port, device, QIODevice::ReadWrite);
    if (result) {
        // Writes come from the owner's thread through their own descriptor,
        // which stays valid until close() even after the listener ended.
        m_writeFd = ::fcntl(int(port.handle()), F_DUPFD_CLOEXEC, 0);
        m_isPty = isPseudoTerminalSlave(int(port.handle()));
        if (m_writeFd >= 0)
            ::fcntl(m_writeFd, F_SETFL, ::fcntl(m_writeFd, F_GETFL) | O_NONBLOCK);
        if (m_writeFd < 0) {
            result = systemFailure(EIO, errno);
            port.close();
        }
    }
    if (!result) {
        opened.set_value(result);
        return;
    }

    port.setReadBufferSize(kPortBufferSize);
    SerialListener listener(port, m_inbox, m_gone, m_onNews);
    {
        QMutexLocker lock(&m_listenerMutex);
        m_listener = &listener;
    }
    m_listening = true;
    opened.set_value(result);

    listener.start();
    thread.runEventLoop();

    {
        QMutexLocker lock(&m_listenerMutex);
        m_listener = nullptr;
    }
    m_listening = false;
    m_closeResult = listener.finish();
    // Jobs still queued for the listener die with it; whoever waits for
    // one learns so from its broken promise.
}

bool SerialBackend::post(std::function<void(SerialListener &)> job)
{
    QMutexLocker lock(&m_listenerMutex);
    if (!m_listener)
        return false;
    PostHandedOver(m_listener, std::make_unique<ListenerJob>(std::move(job)));
    return true;
}

base::Result<void> SerialBackend::call(std::function<base::Result<void>(SerialListener &)> job)
{
    if (m_gone)
        return goneFailure();
    if (isListenerThread()) {
        // From the news handler: the listener is right here, and waiting
        // for it would wait for ourselves.
        QMutexLocker lock(&m_listenerMutex);
        SerialListener *listener = m_listener;
        lock.unlock();
        return listener ? job(*listener) : goneFailure();
    }
    auto done = std::make_shared<std::promise<base::Result<void>>>();
    std::future<base::Result<void>> result = done->get_future();
    const bool posted =
        post([done, job = std::move(job)](SerialListener &listener) { done->set_value(job(listener)); });
    if (!posted)
        return goneFailure();
    if (result.wait_for(kJobWait) != std::future_status::ready)
        return noAnswerFailure();
    try {
        return result.get();
    } catch (const std::future_error &) {
        return goneFailure(); // the listener ended before it got to the job
    }
}

base::Result<void> SerialBackend::checkLine(qint32 baudrate, int dataBits, Parity parity, StopBits stopBits)
{
    if (baudrate <= 0)
        return failure(EINVAL, QStringLiteral("Invalid baud rate %1").arg(baudrate));
    if (dataBits < 5 || dataBits > 8)
        return failure(EINVAL, QStringLiteral("Invalid number of data bits %1").arg(dataBits));
    if (!isValid(parity))
        return failure(EINVAL, QStringLiteral("Invalid parity %1").arg(int(parity)));
    if (!isValid(stopBits))
        return failure(EINVAL, QStringLiteral("Invalid stop bits %1").arg(int(stopBits)));
    return {};
}

base::Result<void> SerialBackend::checkHandshake(Handshake handshake)
{
    if (!isValid(handshake))
        return failure(EINVAL, QStringLiteral("Invalid handshaking %1").arg(int(handshake)));
    return {};
}

base::Result<void> SerialBackend::setLine(qint32 baudrate, int dataBits, Parity parity, StopBits stopBits)
{
    if (base::Result<void> checked = checkLine(baudrate, dataBits, parity, stopBits); !checked)
        return checked;
    const SerialLine line = SerialLine::from(baudrate, dataBits, parity, stopBits);
    return call([line](SerialListener &listener) { return applyLine(listener.port(), line); });
}

base::Result<void> SerialBackend::setHandshake(Handshake handshake)
{
    if (base::Result<void> checked = checkHandshake(handshake); !checked)
        return checked;
    const QSerialPort::FlowControl flowControl = flowControlFor(handshake);
    return call([=](SerialListener &listener) -> base::Result<void> {
        QSerialPort &port = listener.port();
        if (!port.setFlowControl(flowControl))
            return portFailure(port);
        return {};
    });
}

qint64 SerialBackend::read(char *buffer, qint64 maxLength)
{
    bool resume = false;
    const qint64 taken = m_inbox.take(buffer, maxLength, &resume);
    if (resume)
        post([](SerialListener &listener) { listener.drain(); });
    return taken;
}

base::Result<void> SerialBackend::write(const char *data, qint64 length, qint64 *written, int timeoutMs)
{
    qint64 done = 0;
    const auto outcome = [&](base::Result<void> result) {
        if (written)
            *written = done;
        return result;
    };
    const auto broken = [&](int systemError) {
        // Let the listener find out whether the device is gone and say so.
        post([](SerialListener &listener) { listener.checkHealth(); });
        return outcome(systemFailure(EIO, systemError));
    };
    if (m_gone || m_writeFd < 0)
        return outcome(goneFailure());

    const QDeadlineTimer deadline(std::max(timeoutMs, 0));
    while (done < length) {
        const ssize_t count = ::write(m_writeFd, data + done, size_t(length - done));
        if (count > 0) {
            done += count;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return broken(errno);

        // The device takes nothing more for now: flow control holds the
        // line, or it is slower than we are. Wait for room, but not longer
        // than allowed.
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return outcome(failure(ETIMEDOUT,
                                   QStringLiteral("Write timed out: the device takes no more data "
                                                  "(flow control holds the line)")));
        pollfd pfd = {m_writeFd, POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, int(std::min<qint64>(left, 60000)));
        if (ready < 0 && errno != EINTR)
            return broken(errno);
        if (ready > 0 && !(pfd.revents & POLLOUT) && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return broken(EIO);
    }
    return outcome({});
}

base::Result<qint64> SerialBackend::outputQueue() const
{
    if (m_gone || m_writeFd < 0)
        return goneFailure();
    int count = 0;
    if (::ioctl(m_writeFd, TIOCOUTQ, &count) != 0)
        return systemFailure(EIO, errno);
    return qint64(count);
}

base::Result<void> SerialBackend::purgeOutput()
{
    if (m_gone || m_writeFd < 0)
        return goneFailure();
    if (m_isPty)
        return {};
    if (::tcflush(m_writeFd, TCOFLUSH) != 0)
        return systemFailure(EIO, errno);
    return {};
}

base::Result<void> SerialBackend::check(const QString &device)
{
    QSerialPort port;
    // Write-only: QSerialPort reads only with an event loop in the calling
    // thread, and the read permission was checked with the rest.
    base::Result<void> result = openSerialPort(port, device, QIODevice::WriteOnly);
    if (result)
        port.close();
    return result;
}

SerialTeller::SerialTeller(Owner owner, QObject *parent) : QObject(parent), m_owner(std::move(owner))
{
    // Queued also when told from the teller's own thread: a tell again
    // about what the owner left waits for its event loop.
    connect(this, &SerialTeller::dataArrivedQueued, this, &SerialTeller::deliverArrival, Qt::QueuedConnection);
    connect(this, &SerialTeller::deviceLostQueued, this, &SerialTeller::deliverLoss, Qt::QueuedConnection);
}

bool SerialTeller::event(QEvent *event)
{
    TakeOver(this); // the queued calls come from the listener (HandOverMark)
    return QObject::event(event);
}

void SerialTeller::tell(ListenerNews news)
{
    ++m_queued;
    // What the listener did before is seen where this is delivered.
    const HandOverMark mark(this);
    switch (news) {
    case ListenerNews::DataArrived:
        emit dataArrivedQueued(mark, QPrivateSignal());
        return;
    case ListenerNews::DeviceLost:
        emit deviceLostQueued(mark, QPrivateSignal());
        return;
    }
}

void SerialTeller::detach()
{
    m_detached = true;
}

void SerialTeller::deliverArrival()
{
    --m_queued;
    if (m_detached)
        return;
    // The owner may close the port, or destroy it, while handling this one.
    ++m_delivering;
    const qint64 takenBefore = m_owner.taken();
    m_owner.dataArrived();
    --m_delivering;
    if (!m_detached && m_queued == 0 && m_owner.taken() != takenBefore && m_owner.leftSome())
        tell(ListenerNews::DataArrived);
}

void SerialTeller::deliverLoss()
{
    --m_queued;
    if (m_detached)
        return;
    ++m_delivering;
    m_owner.deviceLost();
    --m_delivering;
}

} // namespace platform
