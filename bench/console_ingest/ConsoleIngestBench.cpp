// How fast and how smoothly the console display path takes in what a board
// prints.
//
// A child process plays the board: it writes U-Boot output (printenv,
// tftpboot with its hash marks, NAND writes, an erase progress line that
// updates in place; every numbered line carries a running number) into a
// pseudo-terminal, as fast as it can or paced like a serial line. The
// program reads the other end the way the dialog does: through the serial
// port (SerialPort telling its owner with dataArrived()) or, with --direct
// (or when the port is not built in), straight from the terminal's file
// descriptor, and hands every event to ConsoleDisplay::OnSerialEvent on the
// main window's console pane (the window built from its template, shown
// offscreen).
//
// Printed: bytes per second; CPU per MiB and as a share of one core, for
// the whole process, the window's thread and the serial kit's listener;
// events and repaints per second; the longest event and the longest the
// event loop went without running a 10 ms timer (how long a click would
// wait); for a paced board, how long the bytes took from the line to the
// screen; peak memory; whether the pane shows exactly what was sent; and
// the cost of one chunk with an empty pane, a nearly full one, of the chunk
// that makes the pane drop its oldest lines, and of an event as a line at
// 115200 or 256000 baud brings it, repaint included.
//
//   bench_console_ingest [--mb N | --seconds N] [--baud N] [--stalls] [--direct] [--limit CHARS] [--no-samples]
//
// --baud paces the board like a serial line of that speed (10 bits a byte,
// in pieces of 32 bytes as a USB serial adapter hands them over); the CPU
// share then tells the load a real session puts on the machine. --seconds
// sizes the output to last that long at that rate. The event loop is
// watched at full speed, and with --stalls at a paced rate too (its timer
// then adds to the load).
// --limit sets the pane's text limit for the main run; by default it is high
// enough that nothing is dropped, so the whole text can be compared (a pane
// that large makes single events slow: use --limit 2000000, the window's
// own, for the longest stall).
// --no-samples skips the per-chunk measurement (handy under a profiler).

#include "app/ConsoleDisplay.h"
#include "app/DialogForm.h"
#include "platform/ResultText.h"
#include "platform/SerialPort.h"
#include "resources/DialogTemplates.h"
#include "resources/Resource.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPaintEvent>
#include <QDialog>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QString>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>


namespace {

constexpr double kMiB = 1024.0 * 1024.0;
// What a USB serial adapter hands over at a time.
constexpr qint64 kPacedPiece = 32;

struct Options
{
    double megabytes = 20;
    double seconds = 0; // with a baud rate: as much as the line carries in this time
    bool direct = false;
    bool samples = true; // the per-chunk measurement after the run
    bool stalls = false; // watch the event loop of a paced run too
    long baud = 0;       // 0: as fast as the reader takes it
    long long limit = 0; // 0: high enough to keep everything
};

bool parseOptions(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--direct") {
            options.direct = true;
        } else if (arg == "--no-samples") {
            options.samples = false;
        } else if (arg == "--stalls") {
            options.stalls = true;
        } else if (arg == "--mb" && hasValue) {
            options.megabytes = std::atof(argv[++i]);
        } else if (arg == "--seconds" && hasValue) {
            options.seconds = std::atof(argv[++i]);
        } else if (arg == "--baud" && hasValue) {
            options.baud = std::atol(argv[++i]);
        } else if (arg == "--limit" && hasValue) {
            options.limit = std::atoll(argv[++i]);
        } else {
            std::fprintf(
                stderr,
                "usage: %s [--mb N | --seconds N] [--baud N] [--stalls] [--direct] [--limit CHARS] [--no-samples]\n",
                argv[0]);
            return false;
        }
    }
#ifndef VELMORA_HAVE_SERIAL_KIT
    if (!options.direct)
        std::fprintf(stderr, "the serial kit is not part of this build; reading the pty directly\n");
    options.direct = true;
#endif
    if (options.seconds > 0) {
        if (options.baud <= 0) {
            std::fprintf(stderr, "--seconds needs --baud\n");
            return false;
        }
        options.megabytes = options.seconds * double(options.baud) / 10.0 / kMiB;
    }
    if (options.megabytes <= 0 || options.megabytes > 4096 || options.limit < 0 || options.limit > 1'000'000'000
        || options.baud < 0 || options.baud > 100'000'000) {
        std::fprintf(stderr, "--mb must be in (0, 4096], --limit in [0, 1e9], --baud in [0, 1e8]\n");
        return false;
    }
    return true;
}

// What the board sends, and what a terminal shows for it afterwards.
struct Workload
{
    QByteArray bytes;
    QString shown;

    void line(const QByteArray &text)
    {
        bytes += text + "\r\n";
        shown += QString::fromLatin1(QByteArray(text).replace("\r\n", "\n")) + u'\n';
    }
};

QByteArray numbered(quint32 number)
{
    return " #" + QByteArray::number(number).rightJustified(8, '0');
}

void appendPrintenv(quint32 &number, Workload &work)
{
    static const char *const kVariables[] = {
        "arch=arm",
        "baudrate=115200",
        "board=velmora_evb",
        "bootargs=console=ttyS0,115200 root=ubi0:rootfs rootfstype=ubifs ubi.mtd=4 mtdparts=nand0:1m(uboot),4m(kernel)",
        "bootcmd=nand read 0x82000000 0x100000 0x400000; bootm 0x82000000",
        "bootdelay=2",
        "ethact=ethernet@1c50000",
        "ethaddr=00:1a:2b:3c:4d:5e",
        "fdtcontroladdr=9ef2b6d0",
        "ipaddr=192.168.1.100",
        "loadaddr=0x82000000",
        "model=VM-2000",
        "serverip=192.168.1.1",
        "stderr=serial",
        "stdin=serial",
        "stdout=serial",
    };
    work.line("=> printenv" + numbered(number++));
    for (const char *variable : kVariables)
        work.line(QByteArray(variable) + numbered(number++));
    work.line("");
    work.line("Environment size: 1187/131068 bytes" + numbered(number++));
}

// tftpboot: a hash mark for every ten blocks, 65 to a row.
void appendTftp(quint32 &number, Workload &work)
{
    work.line("=> tftpboot 0x82000000 uImage" + numbered(number++));
    work.line("Using ethernet@1c50000 device");
    work.line("TFTP from server 192.168.1.1; our IP address is 192.168.1.100");
    work.line("Filename 'uImage'.");
    work.line("Load address: 0x82000000");
    const QByteArray row(65, '#');
    QByteArray text = "Loading: " + row;
    for (int i = 0; i < 7; ++i)
        text += "\r\n\t " + row;
    text += "\r\n\t 2.1 MiB/s";
    work.line(text);
    work.line("done");
    work.line("Bytes transferred = 3735552 (390000 hex)" + numbered(number++));
}

// NAND write and erase; the erase updates one line in place, and addresses
// of different lengths leave what a terminal would leave.
void appendNand(quint32 &number, Workload &work)
{
    for (int i = 0; i < 8; ++i, ++number) {
        work.line("NAND write: device 0 offset 0x" + QByteArray::number(number * 0x20000ULL, 16) + ", size 0x20000"
                  + numbered(number));
        work.line(" 131072 bytes written: OK");
    }
    QByteArray line;
    for (int percent = 0; percent <= 100; percent += 5) {
        const quint64 address = quint64(number) * 0x100000ULL + quint64(percent) * 0x2000ULL;
        const QByteArray update = "Erasing at 0x" + QByteArray::number(address, 16) + " -- "
            + QByteArray::number(percent).rightJustified(3, ' ') + "% complete.";
        work.bytes += '\r' + update;
        line = update + line.mid(update.size());
    }
    work.bytes += "\r\nOK\r\n";
    work.shown += QString::fromLatin1(line + "\nOK\n");
    ++number;
}

Workload makeWorkload(qint64 minimumBytes)
{
    Workload work;
    work.bytes.reserve(minimumBytes + 8192);
    work.shown.reserve(minimumBytes + 8192);
    quint32 number = 0;
    while (work.bytes.size() < minimumBytes) {
        appendPrintenv(number, work);
        appendTftp(number, work);
        appendNand(number, work);
        work.bytes += "=> ";
        work.shown += u"=> ";
    }
    return work;
}

struct Usage
{
    double cpuSeconds;
    double threadCpuSeconds; // the calling thread alone
    long maxRssKb;
};

double seconds(const timespec &t)
{
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

Usage usageNow(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto toSeconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    timespec thread{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread);
    return {toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime), seconds(thread), usage.ru_maxrss};
}

// CPU seconds of the serial kit's listener thread (named "serial ..."), read
// from /proc; 0 when there is none.
double listenerCpuSeconds()
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("serial"))
            continue;
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // Fields after the command name, which ends with ")": state is the
        // first, utime and stime the 12th and 13th.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            total += double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    return total;
}

double monotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return seconds(now);
}

// When the paced board writes the byte at `offset`.
double writeTime(double start, long baud, qint64 offset)
{
    const qint64 piece = offset / kPacedPiece + 1;
    return start + double(piece * kPacedPiece * 10) / double(baud);
}

// Takes the serial port's news for the display, as the dialog does, and
// keeps count; watches the pane's repaints.
class Owner : public QObject
{
public:
    Owner(ConsoleDisplay &display, ConsoleDisplay::ReadFunction read, qint64 expected)
        : m_display(display), m_expected(expected)
    {
        m_read = [this, read = std::move(read)](char *buffer, qint64 maxLength) {
            const qint64 count = read(buffer, maxLength);
            if (count > 0) {
                // Times at 0 %, 10 %, 90 % and 100 % of the bytes.
                const double now = monotonicNow();
                if (m_received == 0)
                    m_marks[0] = now;
                m_received += count;
                if (m_received >= m_expected / 10 && m_marks[1] == 0)
                    m_marks[1] = now;
                if (m_received >= m_expected - m_expected / 10 && m_marks[2] == 0)
                    m_marks[2] = now;
                m_marks[3] = now;
            }
            return count;
        };
        m_sinceProgress.start();
    }

    void handle()
    {
        const qint64 before = m_received;
        const double start = monotonicNow();
        m_display.OnSerialEvent(m_read);
        m_longestEvent = std::max(m_longestEvent, monotonicNow() - start);
        if (m_received != before)
            m_sinceProgress.restart();
        ++m_events;
        if (m_received >= m_expected && !m_done) {
            m_done = true; // after the last repaint, which may be held back for a while
            QTimer::singleShot(2 * ConsoleDisplay::kRepaintIntervalMs, qApp, [] { QCoreApplication::quit(); });
        }
    }

    // The pane's viewport shows what has arrived by now.
    struct Paint
    {
        double when;
        qint64 received;
        double share; // of the view that was painted
    };
    void watchPaints(QWidget *viewport) { viewport->installEventFilter(this); }
    const std::vector<Paint> &paints() const { return m_paints; }

    qint64 received() const { return m_received; }
    double longestEventMs() const { return m_longestEvent * 1e3; }
    long long events() const { return m_events; }
    qint64 idleMs() const { return m_sinceProgress.elapsed(); }
    // Wall time per KiB while the first and the last tenth of the bytes came
    // in, everything included.
    double microsPerKiB(int from, int to) const
    {
        const double kib = double(m_expected) / 10.0 / 1024.0;
        return (m_marks[size_t(to)] - m_marks[size_t(from)]) * 1e6 / kib;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_received > 0) {
            const auto *widget = static_cast<QWidget *>(watched);
            double area = 0;
            for (const QRect &rect : static_cast<QPaintEvent *>(event)->region())
                area += double(rect.width()) * rect.height();
            m_paints.push_back({monotonicNow(), m_received, area / (double(widget->width()) * widget->height())});
        }
        return QObject::eventFilter(watched, event);
    }

private:
    ConsoleDisplay &m_display;
    ConsoleDisplay::ReadFunction m_read;
    const qint64 m_expected;
    qint64 m_received = 0;
    long long m_events = 0;
    double m_longestEvent = 0;
    bool m_done = false;
    QElapsedTimer m_sinceProgress;
    std::array<double, 4> m_marks{};
    std::vector<Paint> m_paints;
};

// Ticks every 10 ms and keeps the longest gap between two ticks while the
// board's output comes in: how long a click or a key would have waited.
class StallWatch : public QObject
{
public:
    static constexpr int kTickMs = 10;

    explicit StallWatch(const Owner &owner) : m_owner(owner)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_timer.start();
    }

    double longestMs() const { return m_longest * 1e3; }
    int over100Ms() const { return m_over100; }

private:
    void tick()
    {
        const double now = monotonicNow();
        if (m_last > 0 && m_owner.received() > 0) {
            const double gap = now - m_last;
            m_longest = std::max(m_longest, gap);
            if (gap > 0.1)
                ++m_over100;
        }
        m_last = now;
    }

    const Owner &m_owner;
    QTimer m_timer;
    double m_last = 0;
    double m_longest = 0;
    int m_over100 = 0;
};

// The board: writes everything to the master side, blocking, then leaves.
// It starts at the time the parent sends through `go`. The parent keeps its
// copy of the master open, so the terminal does not hang up before the
// reader has taken everything.
pid_t startBoard(int master, int go, const QByteArray &bytes, long baud)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    timespec due{};
    if (::read(go, &due, sizeof due) != sizeof due)
        _exit(3);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
    const char *p = bytes.constData();
    qint64 left = bytes.size();
    const qint64 piece = baud > 0 ? kPacedPiece : 1 << 16;
    while (left > 0) {
        if (baud > 0) {
            due.tv_nsec += long(piece * 10 * 1'000'000'000LL / baud);
            while (due.tv_nsec >= 1'000'000'000L) {
                due.tv_nsec -= 1'000'000'000L;
                ++due.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        }
        const ssize_t n = ::write(master, p, size_t(std::min<qint64>(left, piece)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(2);
        p += n;
        left -= n;
    }
    _exit(0);
}

// How long the bytes of a paced board waited between the line and the
// screen: every byte shows with the first repaint after it arrived; bytes
// never painted count until `end`.
struct Lag
{
    double longestMs = 0;
    double medianMs = 0;
    double p99Ms = 0;
    int over100Ms = 0; // repaints that came later than that
};

Lag screenLag(const std::vector<Owner::Paint> &paints, qint64 total, double start, double end, long baud)
{
    std::vector<double> lags;
    qint64 shown = 0;
    for (const Owner::Paint &paint : paints) {
        if (paint.received <= shown)
            continue;
        // The oldest byte this paint shows for the first time.
        lags.push_back((paint.when - writeTime(start, baud, shown)) * 1e3);
        shown = paint.received;
    }
    if (shown < total)
        lags.push_back((end - writeTime(start, baud, shown)) * 1e3);
    if (lags.empty())
        return {};
    std::sort(lags.begin(), lags.end());
    return {lags.back(), lags[lags.size() / 2], lags[lags.size() * 99 / 100],
            int(lags.end() - std::upper_bound(lags.begin(), lags.end(), 100.0))};
}

struct ChunkCost
{
    double display = 0; // OnSerialEvent: filter, edit, layout, caret
    double repaint = 0; // the event loop afterwards: painting, when not held back
    double longest = 0; // the most expensive single event
};

// A read that hands over the chunk `pending` points at, once.
ConsoleDisplay::ReadFunction readPendingOnce(const QByteArray *&pending)
{
    return [&pending](char *buffer, qint64 maxLength) -> qint64 {
        if (!pending)
            return 0;
        const qint64 taken = std::min<qint64>(maxLength, pending->size());
        std::memcpy(buffer, pending->constData(), size_t(taken));
        pending = nullptr;
        return taken;
    };
}

// Mean cost of an event that brings one chunk, over `count` chunks taken
// from `source` in turn.
ChunkCost costPerChunk(ConsoleDisplay &display, const std::vector<QByteArray> &source, size_t &next, int count)
{
    const QByteArray *pending = nullptr;
    const ConsoleDisplay::ReadFunction read = readPendingOnce(pending);
    using Clock = std::chrono::steady_clock;
    ChunkCost total;
    for (int i = 0; i < count; ++i) {
        pending = &source[next++ % source.size()];
        const auto start = Clock::now();
        display.OnSerialEvent(read);
        const auto shown = Clock::now();
        QCoreApplication::processEvents();
        const double micros = std::chrono::duration<double, std::micro>(shown - start).count();
        total.display += micros;
        total.longest = std::max(total.longest, micros);
        total.repaint += std::chrono::duration<double, std::micro>(Clock::now() - shown).count();
    }
    return {total.display / count, total.repaint / count, total.longest};
}

// Events as they come from a line at a steady rate: one every `gapMs`,
// the event loop idle in between, so that every event is painted.
ChunkCost costPerPacedEvent(ConsoleDisplay &display, const std::vector<QByteArray> &source, size_t &next, int count,
                            int gapMs)
{
    const QByteArray *pending = nullptr;
    const ConsoleDisplay::ReadFunction read = readPendingOnce(pending);
    using Clock = std::chrono::steady_clock;
    ChunkCost total;
    for (int i = 0; i < count; ++i) {
        pending = &source[next++ % source.size()];
        const auto start = Clock::now();
        display.OnSerialEvent(read);
        const auto shown = Clock::now();
        QCoreApplication::processEvents();
        const auto painted = Clock::now();
        total.display += std::chrono::duration<double, std::micro>(shown - start).count();
        total.repaint += std::chrono::duration<double, std::micro>(painted - shown).count();
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < gapMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, gapMs);
    }
    return {total.display / count, total.repaint / count, 0};
}

// The main window's console pane, at its size and in its font, in a window
// that shows nothing else but the window's controls.
class Window
{
public:
    Window() : m_form(resources::MainDialogTemplate(), &m_dialog) { m_dialog.show(); }

    QPlainTextEdit &pane() const { return *m_form.widget<QPlainTextEdit>(IDC_CONSOLE); }
    QString size() const
    {
        const QWidget *view = pane().viewport();
        return QStringLiteral("%1x%2").arg(view->width()).arg(view->height());
    }

private:
    QDialog m_dialog;
    DialogForm m_form;
};

// One synchronous repaint of the whole pane, as when a held-back repaint is
// given back.
double microsPerRepaint(QPlainTextEdit &pane, int count)
{
    QElapsedTimer settle; // let the display give back a held repaint first
    settle.start();
    while (settle.elapsed() < 4 * ConsoleDisplay::kRepaintIntervalMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        pane.repaint();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / count;
}

// The cost of one chunk must not grow with what the pane holds: measured
// right after start, just below the point where the pane drops its oldest
// lines, and across that point.
void measureFlatness(const Workload &work)
{
    std::vector<QByteArray> chunks;
    for (qsizetype at = 0; at + 100 <= work.bytes.size() && chunks.size() < 20000; at += 100)
        chunks.push_back(work.bytes.mid(at, 100));
    constexpr int kSamples = 2000;

    const Window window;
    QPlainTextEdit &pane = window.pane();
    ConsoleDisplay display(&pane);
    QTextDocument *document = pane.document();
    size_t next = 0;

    const ChunkCost empty = costPerChunk(display, chunks, next, kSamples);
    const double emptyRepaint = microsPerRepaint(pane, 200);
    const int lengthAfterEmpty = document->characterCount() - 1;

    // Fill quickly to just below the limit, leaving room for the samples.
    const int room = display.textLimit() - ConsoleDisplay::kLimitMargin;
    const auto fillTo = [&](int target) {
        qsizetype at = 0;
        int length = 0;
        while ((length = document->characterCount() - 1) < target) {
            // Never past the target: that would drop the oldest lines.
            const qsizetype size = std::min<qsizetype>({64 * 1024, work.bytes.size() - at, target - length});
            display.ShowChunk(work.bytes.constData() + at, size);
            at = (at + size) % work.bytes.size();
        }
        QCoreApplication::processEvents();
    };
    fillTo(room - kSamples * 100 - 4096);
    const int lengthBefore = document->characterCount() - 1;
    const ChunkCost full = costPerChunk(display, chunks, next, kSamples);
    const double fullRepaint = microsPerRepaint(pane, 200);
    const int lengthAfter = document->characterCount() - 1;

    // Right up to the limit, then chunks until the oldest lines have gone.
    fillTo(room - 200);
    const int lengthBeforeTrim = document->characterCount() - 1;
    const ChunkCost crossing = costPerChunk(display, chunks, next, 20);
    const int lengthAfterTrim = document->characterCount() - 1;

    std::printf("one chunk of 100 bytes per event, %d events each, the window's pane (%s) shown offscreen\n"
                "(event loop = the repaints that the pacing lets through, shared out):\n",
                kSamples, qPrintable(window.size()));
    std::printf("  empty pane (0 -> %d chars):       %6.1f us display + %6.1f us event loop;"
                " one full repaint %6.1f us\n",
                lengthAfterEmpty, empty.display, empty.repaint, emptyRepaint);
    std::printf("  nearly full (%d -> %d chars): %6.1f us display + %6.1f us event loop;"
                " one full repaint %6.1f us%s\n",
                lengthBefore, lengthAfter, full.display, full.repaint, fullRepaint,
                lengthAfter < lengthBefore ? "  [the oldest lines went during the samples!]" : "");
    std::printf("  nearly full / empty:              %6.2f (display)\n", full.display / empty.display);
    std::printf("  across the limit (%d -> %d chars): the chunk that drops the oldest lines took %.1f us\n",
                lengthBeforeTrim, lengthAfterTrim, crossing.longest);

    // What a line at 115200 and 256000 baud brings in one event, with the
    // event loop idle in between as it is at such rates.
    for (const int size : {460, 1024}) {
        std::vector<QByteArray> events;
        for (qsizetype at = 0; at + size <= work.bytes.size() && events.size() < 1000; at += size)
            events.push_back(work.bytes.mid(at, size));
        size_t from = 0;
        const ChunkCost paced = costPerPacedEvent(display, events, from, 200, ConsoleDisplay::kRepaintIntervalMs + 5);
        std::printf("  one event of %4d bytes, painted: %6.1f us display + %6.1f us event loop (the repaint)\n", size,
                    paced.display, paced.repaint);
    }
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parseOptions(argc, argv, options))
        return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    const Workload work = makeWorkload(qint64(options.megabytes * kMiB));
    const qint64 total = work.bytes.size();

    int master = -1;
    int slave = -1;
    char slaveName[256] = {};
    if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "openpty failed: %s\n", std::strerror(errno));
        return 1;
    }
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    int go[2] = {-1, -1};
    if (pipe(go) != 0) {
        std::fprintf(stderr, "pipe failed: %s\n", std::strerror(errno));
        return 1;
    }
    const pid_t board = startBoard(master, go[0], work.bytes, options.baud);
    if (board < 0) {
        std::fprintf(stderr, "fork failed: %s\n", std::strerror(errno));
        return 1;
    }

    QApplication app(argc, argv);
    auto window = std::make_unique<Window>();
    QPlainTextEdit &pane = window->pane();
    const int limit = options.limit > 0 ? int(options.limit) : int(std::min<qint64>(INT_MAX / 2, total + 65536));
    ConsoleDisplay display(&pane, limit);

    ConsoleDisplay::ReadFunction read;
    std::unique_ptr<QSocketNotifier> notifier;
#ifdef VELMORA_HAVE_SERIAL_KIT
    platform::SerialPort serial;
    if (!options.direct) {
        read = [&serial](char *buffer, qint64 maxLength) {
            const base::Result<qint64> count = serial.read(buffer, maxLength);
            return count ? count.value() : 0;
        };
    }
#endif
    if (options.direct) {
        fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
        read = [slave](char *buffer, qint64 maxLength) -> qint64 {
            const ssize_t n = ::read(slave, buffer, size_t(maxLength));
            return n > 0 ? n : 0;
        };
    }
    Owner owner(display, read, total);
    owner.watchPaints(pane.viewport());
    if (options.direct) {
        notifier = std::make_unique<QSocketNotifier>(slave, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &owner, [&owner] { owner.handle(); });
    }
#ifdef VELMORA_HAVE_SERIAL_KIT
    else {
        QObject::connect(&serial, &platform::SerialPort::dataArrived, &owner, &Owner::handle);
        // The line as the window sets it up (8 data bits, no parity, 1 stop bit).
        platform::LineSettings line;
        line.baudRate = options.baud > 0 ? qint32(options.baud) : 115200;
        if (const base::Result<void> opened = serial.open(QString::fromLocal8Bit(slaveName), line); !opened) {
            std::fprintf(stderr, "cannot open %s through the serial port: %s\n", slaveName,
                         qPrintable(platform::ReasonText(opened)));
            kill(board, SIGTERM);
            return 1;
        }
    }
#endif

    QTimer stallCheck;
    bool stalled = false;
    QObject::connect(&stallCheck, &QTimer::timeout, [&] {
        if (owner.idleMs() > 20000) {
            stalled = true;
            QCoreApplication::quit();
        }
    });
    stallCheck.start(500);
    // Its ticks would add to the load that a paced run measures.
    const std::unique_ptr<StallWatch> stalls =
        options.baud == 0 || options.stalls ? std::make_unique<StallWatch>(owner) : nullptr;

    // The board starts shortly, once the event loop runs.
    const double boardStart = monotonicNow() + 0.05;
    timespec due{};
    due.tv_sec = time_t(boardStart);
    due.tv_nsec = long((boardStart - double(due.tv_sec)) * 1e9);
    if (::write(go[1], &due, sizeof due) != sizeof due) {
        std::fprintf(stderr, "cannot start the board: %s\n", std::strerror(errno));
        kill(board, SIGTERM);
        return 1;
    }

    const Usage before = usageNow();
    const double listenerBefore = listenerCpuSeconds();
    const double start = monotonicNow();
    QApplication::exec();
    const double end = monotonicNow();
    const double seconds = end - std::max(start, boardStart);
    const Usage after = usageNow();
    const double listenerCpu = listenerCpuSeconds() - listenerBefore;
    stallCheck.stop();
    notifier.reset();
#ifdef VELMORA_HAVE_SERIAL_KIT
    static_cast<void>(serial.close()); // the board has read all it will
#endif

    int status = 0;
    waitpid(board, &status, 0);
    const Usage boardUsage = usageNow(RUSAGE_CHILDREN);

    const double megabytes = double(owner.received()) / kMiB;
    std::printf("source: %s, %.2f MiB of U-Boot output sent %s; the window's pane (%s), text limit %d chars\n",
                options.direct ? "pty read directly" : "serial port (SerialPort) on a pty", double(total) / kMiB,
                options.baud > 0 ? qPrintable(QStringLiteral("at %1 baud").arg(options.baud)) : "at full speed",
                qPrintable(window->size()), limit);
    double painted = 0;
    for (const Owner::Paint &paint : owner.paints())
        painted += paint.share;
    std::printf("throughput:    %.3f MiB/s  (%.2f s, %lld events, %.0f a second)\n", megabytes / seconds, seconds,
                owner.events(), double(owner.events()) / seconds);
    std::printf("repaints:      %zu, %.0f a second, each of %.0f %% of the view on average\n", owner.paints().size(),
                double(owner.paints().size()) / seconds,
                owner.paints().empty() ? 0.0 : 100.0 * painted / double(owner.paints().size()));
    const double cpu = after.cpuSeconds - before.cpuSeconds;
    const double uiCpu = after.threadCpuSeconds - before.threadCpuSeconds;
    std::printf("CPU:           %.3f s per MiB, %.1f %% of one core  (window's thread %.1f %%, serial listener"
                " %.1f %%, others %.1f %%; the writing board used %.2f s)\n",
                cpu / megabytes, 100.0 * cpu / seconds, 100.0 * uiCpu / seconds, 100.0 * listenerCpu / seconds,
                100.0 * (cpu - uiCpu - listenerCpu) / seconds, boardUsage.cpuSeconds);
    if (stalls)
        std::printf(
            "event loop:    longest stall %.0f ms (a %d ms timer; %d gaps over 100 ms); longest event %.0f ms\n",
            stalls->longestMs(), StallWatch::kTickMs, stalls->over100Ms(), owner.longestEventMs());
    else
        std::printf("event loop:    longest event %.0f ms\n", owner.longestEventMs());
    if (options.baud > 0) {
        const Lag lag = screenLag(owner.paints(), total, boardStart, end, options.baud);
        std::printf(
            "line to screen: median %.0f ms, 99th percentile %.0f ms, longest %.0f ms (%d repaints over 100 ms)\n",
            lag.medianMs, lag.p99Ms, lag.longestMs, lag.over100Ms);
    }
    std::printf("peak memory:   %.1f MiB RSS  (%.1f MiB before the run, test data included)\n",
                double(after.maxRssKb) / 1024.0, double(before.maxRssKb) / 1024.0);
    std::printf("per KiB:       %.1f us over the first tenth of the bytes, %.1f us over the last tenth\n",
                owner.microsPerKiB(0, 1), owner.microsPerKiB(2, 3));

    bool ok = !stalled && owner.received() == total && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (stalled)
        std::printf("STALLED: %lld of %lld bytes arrived\n", (long long)owner.received(), (long long)total);
    const QString shown = pane.toPlainText();
    if (options.limit == 0) {
        const bool same = shown == work.shown;
        std::printf("pane content:  %lld chars shown, %lld expected: %s\n", (long long)shown.size(),
                    (long long)work.shown.size(), same ? "identical, no byte lost" : "DIFFERENT");
        if (!same) {
            const auto mismatch = std::mismatch(shown.cbegin(), shown.cend(), work.shown.cbegin(), work.shown.cend());
            const qsizetype at = mismatch.first - shown.cbegin();
            const auto around = [at](const QString &text) {
                return text.mid(std::max<qsizetype>(0, at - 40), 80).replace(u'\n', u'|').toStdString();
            };
            std::printf("first difference at char %lld:\n  shown:    %s\n  expected: %s\n", (long long)at,
                        around(shown).c_str(), around(work.shown).c_str());
        }
        ok = ok && same;
    } else {
        // What is left starts with a whole line.
        const qsizetype cut = work.shown.size() - shown.size();
        const bool tail = work.shown.endsWith(shown) && (cut == 0 || work.shown.at(cut - 1) == u'\n');
        std::printf("pane content:  %lld chars, %s\n", (long long)shown.size(),
                    tail ? "the newest whole lines of the expected text" : "NOT the end of the expected text");
        ok = ok && tail;
    }

    window.reset();
    if (options.samples)
        measureFlatness(work);
    std::printf("%s\n", ok ? "OK" : "FAILED");
    ::close(master);
    ::close(slave);
    return ok ? 0 : 1;
}
