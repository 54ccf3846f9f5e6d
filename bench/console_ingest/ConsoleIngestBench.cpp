// How fast the console display path takes in what a board prints.
//
// A child process plays the board: it writes U-Boot-like output (about 60
// character lines ending in CR LF, and "\r...% complete." progress lines that
// update in place) as fast as it can into a pseudo-terminal. The program
// reads the other end the way the dialog does: through the serial kit
// (CSerialMFC posting its messages to an owner) or, with --direct (or when
// the kit is not built in), straight from the terminal's file descriptor in
// the same 100-byte reads, and hands every event to
// ConsoleDisplay::OnSerialEvent on a QPlainTextEdit.
//
// Printed: bytes per second, CPU seconds per MB, peak memory, whether the
// pane shows exactly what was sent, and the cost of one chunk with an empty
// pane and with a pane close to its text limit.
//
//   bench_console_ingest [--mb N] [--baud N] [--direct] [--limit CHARS] [--no-samples]
//
// --limit sets the pane's text limit for the main run; by default it is high
// enough that nothing is cleared, so the whole text can be compared.
// --baud paces the board like a serial line of that speed (use a small --mb:
// 256000 baud moves 25 KB a second); the CPU share then tells the load a
// real session puts on the machine.
// --no-samples skips the per-chunk measurement (handy under a profiler).

#include "console/ConsoleDisplay.h"
#include "platform/Message.h"
#include "platform/Serial.h"

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QString>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using console::ConsoleDisplay;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

struct Options
{
    double megabytes = 20;
    bool direct = false;
    bool samples = true; // the per-chunk measurement after the run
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
        } else if (arg == "--mb" && hasValue) {
            options.megabytes = std::atof(argv[++i]);
        } else if (arg == "--baud" && hasValue) {
            options.baud = std::atol(argv[++i]);
        } else if (arg == "--limit" && hasValue) {
            options.limit = std::atoll(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--mb N] [--baud N] [--direct] [--limit CHARS] [--no-samples]\n", argv[0]);
            return false;
        }
    }
#ifndef VELMORA_HAVE_SERIAL_KIT
    if (!options.direct)
        std::fprintf(stderr, "the serial kit is not part of this build; reading the pty directly\n");
    options.direct = true;
#endif
    if (options.megabytes <= 0 || options.megabytes > 4096 || options.limit < 0 || options.limit > 1'000'000'000
        || options.baud < 0 || options.baud > 100'000'000) {
        std::fprintf(stderr, "--mb must be in (0, 4096], --limit in [0, 1e9], --baud in [0, 1e8]\n");
        return false;
    }
    return true;
}

// What the board sends, and what a terminal shows for it afterwards. Every
// line carries a running number, so a lost or doubled byte changes the text.
struct Workload
{
    QByteArray bytes;
    QString shown;
};

QByteArray normalLine(quint32 number)
{
    const QByteArray n = QByteArray::number(number).rightJustified(8, '0');
    switch (number % 5) {
    case 0:
        return "NAND write: device 0 offset 0x" + QByteArray::number(number * 0x20000ULL, 16)
            + ", size 0x20000 #" + n;
    case 1:
        return " 131072 bytes written: OK                           #" + n;
    case 2:
        return "Loading: ##########################################  #" + n;
    case 3:
        return "=> tftpboot 0x82000000 rootfs.ubi; nand write      #" + n;
    default:
        return "Bytes transferred = 1048576 (100000 hex) 2.1 MiB/s #" + n;
    }
}

// U-Boot's NAND erase updates one line in place; addresses of different
// lengths leave what a terminal would leave.
void appendProgress(quint32 number, Workload &work)
{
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
}

Workload makeWorkload(qint64 minimumBytes)
{
    Workload work;
    work.bytes.reserve(minimumBytes + 4096);
    work.shown.reserve(minimumBytes);
    quint32 number = 0;
    while (work.bytes.size() < minimumBytes) {
        for (int i = 0; i < 24; ++i, ++number) {
            const QByteArray line = normalLine(number);
            work.bytes += line + "\r\n";
            work.shown += QString::fromLatin1(line) + u'\n';
        }
        appendProgress(number, work);
    }
    return work;
}

struct Usage
{
    double cpuSeconds;
    long maxRssKb;
};

Usage usageNow(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
}

// Takes the serial kit's messages for the display, as the dialog does, and
// keeps count.
class Owner : public QObject
{
public:
    using Clock = std::chrono::steady_clock;

    Owner(ConsoleDisplay &display, ConsoleDisplay::ReadFunction read, qint64 expected)
        : m_display(display), m_expected(expected)
    {
        m_read = [this, read = std::move(read)](char *buffer, qint64 maxLength) {
            const qint64 count = read(buffer, maxLength);
            if (count > 0) {
                // Times at 0 %, 10 %, 90 % and 100 % of the bytes.
                const Clock::time_point now = Clock::now();
                if (m_received == 0)
                    m_marks[0] = now;
                m_received += count;
                if (m_received >= m_expected / 10 && m_marks[1] == Clock::time_point())
                    m_marks[1] = now;
                if (m_received >= m_expected - m_expected / 10 && m_marks[2] == Clock::time_point())
                    m_marks[2] = now;
                m_marks[3] = now;
            }
            return count;
        };
        m_sinceProgress.start();
    }

    void handle(quint32 wParam)
    {
        const qint64 before = m_received;
        m_display.OnSerialEvent(wParam, m_read);
        if (m_received != before)
            m_sinceProgress.restart();
        ++m_events;
        if (m_received >= m_expected)
            QCoreApplication::quit();
    }

    qint64 received() const { return m_received; }
    long long events() const { return m_events; }
    qint64 idleMs() const { return m_sinceProgress.elapsed(); }
    // Wall time per 100-byte chunk while the first and the last tenth of
    // the bytes came in, everything included.
    double microsPerChunk(int from, int to) const
    {
        const double chunks = double(m_expected) / 10.0 / double(ConsoleDisplay::kReadChunkSize);
        return std::chrono::duration<double, std::micro>(m_marks[size_t(to)] - m_marks[size_t(from)]).count() / chunks;
    }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != platform::MessageEventType())
            return QObject::event(event);
        handle(static_cast<platform::MessageEvent *>(event)->wParam());
        return true;
    }

private:
    ConsoleDisplay &m_display;
    ConsoleDisplay::ReadFunction m_read;
    const qint64 m_expected;
    qint64 m_received = 0;
    long long m_events = 0;
    QElapsedTimer m_sinceProgress;
    std::array<Clock::time_point, 4> m_marks{};
};

// The board: writes everything to the master side, blocking, then leaves.
// The parent keeps its copy of the master open, so the terminal does not
// hang up before the reader has taken everything.
// With a baud rate it keeps the pace of a real line (10 bits per byte), in
// pieces of 32 bytes as a USB serial adapter hands them over.
pid_t startBoard(int master, const QByteArray &bytes, long baud)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    const char *p = bytes.constData();
    qint64 left = bytes.size();
    const qint64 piece = baud > 0 ? 32 : 1 << 16;
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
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

struct ChunkCost
{
    double display = 0; // OnSerialEvent: filter, edit, layout, caret
    double repaint = 0; // the event loop afterwards: painting, when not held back
};

// Mean cost of an event that brings one chunk, over `count` chunks taken
// from `source` in turn.
ChunkCost costPerChunk(ConsoleDisplay &display, const std::vector<QByteArray> &source, size_t &next, int count)
{
    const QByteArray *pending = nullptr;
    const ConsoleDisplay::ReadFunction read = [&pending](char *buffer, qint64 maxLength) -> qint64 {
        if (!pending)
            return 0;
        const qint64 count = std::min<qint64>(maxLength, pending->size());
        std::memcpy(buffer, pending->constData(), size_t(count));
        pending = nullptr;
        return count;
    };
    using Clock = std::chrono::steady_clock;
    ChunkCost total;
    for (int i = 0; i < count; ++i) {
        pending = &source[next++ % source.size()];
        const auto start = Clock::now();
        display.OnSerialEvent(platform::CSerial::EEventRecv, read);
        const auto shown = Clock::now();
        QCoreApplication::processEvents();
        total.display += std::chrono::duration<double, std::micro>(shown - start).count();
        total.repaint += std::chrono::duration<double, std::micro>(Clock::now() - shown).count();
    }
    return {total.display / count, total.repaint / count};
}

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
// right after start and just below the point where the pane is emptied.
void measureFlatness(const Workload &work)
{
    std::vector<QByteArray> chunks;
    for (qsizetype at = 0; at + 100 <= work.bytes.size() && chunks.size() < 20000; at += 100)
        chunks.push_back(work.bytes.mid(at, 100));
    constexpr int kSamples = 2000;

    QPlainTextEdit pane;
    pane.resize(900, 600);
    pane.show();
    ConsoleDisplay display(&pane);
    QTextDocument *document = pane.document();
    size_t next = 0;

    const ChunkCost empty = costPerChunk(display, chunks, next, kSamples);
    const double emptyRepaint = microsPerRepaint(pane, 200);
    const int lengthAfterEmpty = document->characterCount() - 1;

    // Fill quickly to just below the limit, leaving room for the samples.
    const int target = display.textLimit() - ConsoleDisplay::kLimitMargin - kSamples * 100 - 4096;
    qsizetype at = 0;
    while (document->characterCount() - 1 < target) {
        const qsizetype size = std::min<qsizetype>(64 * 1024, work.bytes.size() - at);
        display.ShowChunk(work.bytes.constData() + at, size);
        at = (at + size) % work.bytes.size();
    }
    QCoreApplication::processEvents();
    const int lengthBefore = document->characterCount() - 1;
    const ChunkCost full = costPerChunk(display, chunks, next, kSamples);
    const double fullRepaint = microsPerRepaint(pane, 200);
    const int lengthAfter = document->characterCount() - 1;

    std::printf("one chunk per event, %d events each, pane 900x600 shown offscreen\n"
                "(event loop = the repaints that the 25 ms pacing lets through, shared out):\n", kSamples);
    std::printf("  empty pane (0 -> %d chars):       %6.1f us display + %6.1f us event loop;"
                " one full repaint %6.1f us\n", lengthAfterEmpty, empty.display, empty.repaint, emptyRepaint);
    std::printf("  nearly full (%d -> %d chars): %6.1f us display + %6.1f us event loop;"
                " one full repaint %6.1f us%s\n", lengthBefore, lengthAfter, full.display, full.repaint,
                fullRepaint, lengthAfter < lengthBefore ? "  [emptied during the samples!]" : "");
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
    const pid_t board = startBoard(master, work.bytes, options.baud);
    if (board < 0) {
        std::fprintf(stderr, "fork failed: %s\n", std::strerror(errno));
        return 1;
    }

    QApplication app(argc, argv);
    QPlainTextEdit pane;
    pane.resize(900, 600);
    pane.show();
    const int limit = options.limit > 0 ? int(options.limit) : int(std::min<qint64>(INT_MAX / 2, total + 65536));
    ConsoleDisplay display(&pane, limit);

    ConsoleDisplay::ReadFunction read;
    std::unique_ptr<QSocketNotifier> notifier;
#ifdef VELMORA_HAVE_SERIAL_KIT
    platform::CSerialMFC serial;
    if (!options.direct) {
        read = [&serial](char *buffer, qint64 maxLength) {
            qint64 count = 0;
            serial.Read(buffer, maxLength, &count);
            return count;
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
    if (options.direct) {
        notifier = std::make_unique<QSocketNotifier>(slave, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &owner,
                         [&owner] { owner.handle(platform::CSerial::EEventRecv); });
    }
#ifdef VELMORA_HAVE_SERIAL_KIT
    else if (serial.Open(QString::fromLocal8Bit(slaveName), &owner) != 0) {
        std::fprintf(stderr, "cannot open %s through the serial kit: %s\n", slaveName,
                     qPrintable(serial.GetLastErrorText()));
        kill(board, SIGTERM);
        return 1;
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

    const Usage before = usageNow();
    const auto start = std::chrono::steady_clock::now();
    QApplication::exec();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Usage after = usageNow();
    stallCheck.stop();
    notifier.reset();
#ifdef VELMORA_HAVE_SERIAL_KIT
    serial.Close();
#endif

    int status = 0;
    waitpid(board, &status, 0);
    const Usage boardUsage = usageNow(RUSAGE_CHILDREN);

    const double megabytes = double(owner.received()) / kMiB;
    std::printf("source: %s, %.1f MiB sent %s, pane text limit %d chars\n",
                options.direct ? "pty read directly" : "serial kit (CSerialMFC) on a pty", double(total) / kMiB,
                options.baud > 0 ? qPrintable(QStringLiteral("at %1 baud").arg(options.baud)) : "at full speed", limit);
    std::printf("throughput:    %.2f MiB/s  (%.2f s, %lld events)\n", megabytes / seconds, seconds, owner.events());
    const double cpu = after.cpuSeconds - before.cpuSeconds;
    std::printf("CPU:           %.3f s per MiB, %.0f %% of one core  (display side; the writing board used %.2f s)\n",
                cpu / megabytes, 100.0 * cpu / seconds, boardUsage.cpuSeconds);
    std::printf("peak memory:   %.1f MiB RSS  (%.1f MiB before the run, test data included)\n",
                double(after.maxRssKb) / 1024.0, double(before.maxRssKb) / 1024.0);
    std::printf("per chunk:     %.1f us over the first tenth of the bytes, %.1f us over the last tenth\n",
                owner.microsPerChunk(0, 1), owner.microsPerChunk(2, 3));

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
            std::printf("first difference at char %lld\n", (long long)(mismatch.first - shown.cbegin()));
        }
        ok = ok && same;
    } else {
        const bool tail = work.shown.endsWith(shown);
        std::printf("pane content:  %lld chars after the last emptying; %s\n", (long long)shown.size(),
                    tail ? "the end of the expected text" : "NOT the end of the expected text");
        ok = ok && tail;
    }

    pane.hide();
    if (options.samples)
        measureFlatness(work);
    std::printf("%s\n", ok ? "OK" : "FAILED");
    ::close(master);
    ::close(slave);
    return ok ? 0 : 1;
}
