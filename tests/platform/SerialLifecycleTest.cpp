// The hard moments of a port's life: the device goes away, flow control
// holds the line, the owner closes while data streams in and signals are
// queued.

#include "platform/SerialBackend.h"
#include "platform/SerialPort.h"
#include "support/Pty.h"
#include "support/WaitUntil.h"

#include "SerialTestTools.h"

#include <QElapsedTimer>
#include <QPointer>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

using platform::ListenerNews;
using platform::SerialBackend;
using platform::SerialPort;
using serialtest::News;
using serialtest::NewsRecorder;
using serialtest::pattern;
using testsupport::Pty;
using testsupport::WaitUntil;

namespace {

qint64 processCpuMs()
{
    timespec now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

TEST(SerialDeviceGone, ToldOnceThenTheListenerStopsAndWritesFail)
{
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    SerialPort serial;
    NewsRecorder owner(serial);
    ASSERT_TRUE(serial.open(pty.slavePath()).ok());
    ASSERT_TRUE(pty.write("last words"));
    ASSERT_TRUE(WaitUntil([&] { return owner.count(News::DataArrived) == 1; }));

    pty.closeMaster(); // the adapter is pulled
    ASSERT_TRUE(WaitUntil([&] { return owner.count(News::DeviceLost) > 0; }));
    serialtest::processEventsFor(300);
    ASSERT_EQ(owner.count(News::DeviceLost), 1) << "told once";
    EXPECT_EQ(owner.news.back(), News::DeviceLost) << "nothing after the loss";
    EXPECT_TRUE(WaitUntil([&] { return !serial.isListening(); }));
    EXPECT_TRUE(serial.isOpen()) << "open until close()";

    // Nothing spins in the background now.
    const qint64 cpuBefore = processCpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(processCpuMs() - cpuBefore, 250);

    // What arrived before is still there; then nothing.
    char buffer[64];
    const base::Result<qint64> leftover = serial.read(buffer, sizeof buffer);
    ASSERT_TRUE(leftover.ok());
    EXPECT_EQ(QByteArray(buffer, int(leftover.value())), QByteArray("last words"));
    const base::Result<qint64> nothing = serial.read(buffer, sizeof buffer);
    ASSERT_TRUE(nothing.ok());
    EXPECT_EQ(nothing.value(), 0);

    // Writing fails at once instead of waiting for its time limit.
    QElapsedTimer clock;
    clock.start();
    qint64 written = -1;
    const base::Result<void> write = serial.write("hello", 5, &written, 60000);
    EXPECT_EQ(write.systemError(), EIO);
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(write.reason().empty());
    EXPECT_EQ(serial.setLine(9600, 8, platform::Parity::None, platform::StopBits::One).systemError(), EIO);

    EXPECT_TRUE(serial.close().ok());
    EXPECT_FALSE(serial.isOpen());
    serialtest::processEventsFor(100);
    EXPECT_EQ(owner.count(News::DeviceLost), 1);
}

TEST(SerialDeviceGone, GoneWhileIdleAndWhileWriting)
{
    for (const bool writing : {false, true}) {
        SCOPED_TRACE(writing ? "while writing" : "while idle");
        Pty pty;
        ASSERT_TRUE(pty.isValid());
        SerialPort serial;
        NewsRecorder owner(serial);
        ASSERT_TRUE(serial.open(pty.slavePath()).ok());
        if (writing) {
            // Fill the device so that the next write waits, then pull it.
            const QByteArray big = pattern(1 << 20);
            qint64 written = 0;
            ASSERT_EQ(serial.write(big.constData(), big.size(), &written, 0).systemError(), ETIMEDOUT);
            std::thread puller([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                pty.closeMaster();
            });
            EXPECT_EQ(serial.write(big.constData(), big.size(), &written, 30000).systemError(), EIO);
            puller.join();
        } else {
            pty.closeMaster();
        }
        ASSERT_TRUE(WaitUntil([&] { return owner.count(News::DeviceLost) > 0 && !serial.isListening(); }));
        serialtest::processEventsFor(200);
        EXPECT_EQ(owner.count(News::DeviceLost), 1);
        EXPECT_EQ(owner.count(News::DataArrived), 0) << "nothing arrived, nothing to tell";
        EXPECT_EQ(serial.write("x", 1).systemError(), EIO);
        EXPECT_TRUE(serial.close().ok());
    }
}

TEST(SerialWriteBound, AStoppedLineTimesOutAndTheRestGoesOnAfterXon)
{
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    SerialPort serial;
    ASSERT_TRUE(serial.open(pty.slavePath()).ok());
    ASSERT_TRUE(serial.setHandshake(platform::Handshake::Software).ok());
    serialtest::MasterReader board(pty.masterFd());

    // The board says XOFF. Once the line driver has seen it, output stops.
    const char xoff = 0x13;
    const char xon = 0x11;
    ASSERT_TRUE(serialtest::writeAll(pty.masterFd(), QByteArray(1, xoff)));
    QByteArray leaked;
    bool stopped = false;
    QElapsedTimer waiting;
    waiting.start();
    while (!stopped && waiting.elapsed() < 10000) {
        qint64 written = 0;
        stopped = serial.write(".", 1, &written, 20).systemError() == ETIMEDOUT;
        leaked += QByteArray(int(written), '.');
        if (!stopped)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(stopped) << "XOFF never stopped the line";
    EXPECT_EQ(board.waitFor(leaked.size()), leaked);

    const int timeoutMs = 300;
    QElapsedTimer clock;
    clock.start();
    qint64 written = -1;
    const base::Result<void> held = serial.write("held", 4, &written, timeoutMs);
    EXPECT_EQ(held.systemError(), ETIMEDOUT);
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(written, 0);
    EXPECT_GE(elapsed, timeoutMs - 5);
    EXPECT_LT(elapsed, timeoutMs + 3000) << "the caller's thread was held too long";
    EXPECT_FALSE(held.reason().empty());

    ASSERT_TRUE(serialtest::writeAll(pty.masterFd(), QByteArray(1, xon)));
    ASSERT_TRUE(serial.write("go", 2, &written, 10000).ok());
    EXPECT_EQ(board.waitFor(leaked.size() + 2), leaked + "go");

    // XON and XOFF belong to the line, not to the data.
    char buffer[8];
    serialtest::processEventsFor(100);
    const base::Result<qint64> read = serial.read(buffer, sizeof buffer);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), 0);
}

TEST(SerialWriteBound, AFullDeviceTimesOutAndWrittenCountsWhatLeft)
{
    for (const int timeoutMs : {0, 250}) {
        SCOPED_TRACE(timeoutMs);
        Pty pty;
        ASSERT_TRUE(pty.isValid());
        SerialPort serial;
        ASSERT_TRUE(serial.open(pty.slavePath()).ok());

        // The board reads nothing: the device fills up and takes no more.
        const QByteArray data = pattern(4 << 20, 9);
        QElapsedTimer clock;
        clock.start();
        qint64 written = -1;
        EXPECT_EQ(serial.write(data.constData(), data.size(), &written, timeoutMs).systemError(), ETIMEDOUT);
        const qint64 elapsed = clock.elapsed();
        EXPECT_GE(elapsed, timeoutMs - 5);
        EXPECT_LT(elapsed, timeoutMs + 3000) << "the caller's thread was held too long";
        ASSERT_GT(written, 0);
        ASSERT_LT(written, data.size());

        // Exactly what write() counted reaches the board: the rest is not
        // sent behind the caller's back.
        serialtest::MasterReader board(pty.masterFd());
        EXPECT_EQ(board.waitFor(written), data.left(written));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(board.waitFor(written + 1, 0).size(), written);

        // And the port goes on.
        const qint64 sent = written;
        ASSERT_TRUE(serial.write("next", 4, &written, 10000).ok());
        EXPECT_EQ(board.waitFor(sent + 4).mid(sent), QByteArray("next"));
    }
}

class SerialCloseWhileStreaming : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.isValid());
        owner.listenTo(*serial);
        ASSERT_TRUE(serial->open(pty.slavePath()).ok());
        board = std::make_unique<serialtest::MasterStreamer>(pty.masterFd());
        ASSERT_TRUE(WaitUntil([&] { return !owner.news.empty(); }));
    }

    void TearDown() override { board.reset(); }

    // Reads what is there, so that the next batch is told anew, and waits
    // (the event loop standing still) until that tell is queued.
    void queueATell()
    {
        char buffer[65536];
        for (;;) {
            const base::Result<qint64> read = serial->read(buffer, sizeof buffer);
            if (!read || read.value() == 0)
                break;
        }
        const size_t delivered = owner.news.size();
        for (int i = 0; i < 2000 && serialtest::queuedNews(*serial) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(serialtest::queuedNews(*serial), 0);
        ASSERT_EQ(owner.news.size(), delivered);
    }

    Pty pty;
    NewsRecorder owner;
    std::unique_ptr<SerialPort> serial = std::make_unique<SerialPort>();
    std::unique_ptr<serialtest::MasterStreamer> board;
};

TEST_F(SerialCloseWhileStreaming, CloseDropsTheQueuedTell)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        queueATell();
        const size_t delivered = owner.news.size();
        EXPECT_TRUE(serial->close().ok());
        serialtest::processEventsFor(200);
        EXPECT_EQ(owner.news.size(), delivered) << "a signal came after close()";
        ASSERT_TRUE(serial->open(pty.slavePath()).ok());
        ASSERT_TRUE(WaitUntil([&] { return owner.news.size() > delivered; }));
    }
}

TEST_F(SerialCloseWhileStreaming, DestroyingThePortDropsTheQueuedTell)
{
    queueATell();
    const QPointer<platform::SerialTeller> teller = serialtest::tellerOf(*serial);
    ASSERT_FALSE(teller.isNull());
    const size_t delivered = owner.news.size();
    serial.reset();
    serialtest::processEventsFor(200);
    EXPECT_EQ(owner.news.size(), delivered);
    EXPECT_TRUE(teller.isNull()) << "the port's teller outlived it";
}

TEST_F(SerialCloseWhileStreaming, TheOwnerMayCloseWhileHandlingATell)
{
    queueATell();
    size_t handled = 0;
    owner.onNews = [&](News) {
        ++handled;
        EXPECT_TRUE(serial->close().ok());
    };
    ASSERT_TRUE(WaitUntil([&] { return handled > 0; }));
    EXPECT_FALSE(serial->isOpen());
    serialtest::processEventsFor(200);
    EXPECT_EQ(handled, 1u);
}

TEST_F(SerialCloseWhileStreaming, TheOwnerMayDestroyThePortWhileHandlingATell)
{
    queueATell();
    size_t handled = 0;
    owner.onNews = [&](News) {
        ++handled;
        serial.reset();
    };
    ASSERT_TRUE(WaitUntil([&] { return handled > 0; }));
    serialtest::processEventsFor(200);
    EXPECT_EQ(handled, 1u);
}

// A news handler that takes its time, on the listener's thread: closing
// still returns.
TEST(SerialClose, CloseWhileTheListenerIsBusyReturns)
{
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    std::atomic<int> news{0};
    SerialBackend backend([&news](ListenerNews) {
        ++news;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    ASSERT_TRUE(backend.open(pty.slavePath()).ok());
    serialtest::MasterStreamer board(pty.masterFd());
    char buffer[4096];
    // Keep reading so that the listener keeps telling.
    ASSERT_TRUE(WaitUntil([&] {
        backend.read(buffer, sizeof buffer);
        return news >= 3;
    }));
    EXPECT_TRUE(backend.close().ok());
    EXPECT_FALSE(backend.isListening());
    EXPECT_TRUE(SerialPort::checkAvailable(pty.slavePath()).ok());
}

// The same with an owner of the port that takes its time with every signal.
TEST(SerialClose, CloseWhileTheOwnerIsSlowReturns)
{
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    SerialPort serial;
    NewsRecorder owner(serial);
    char buffer[4096];
    owner.onNews = [&](News) {
        static_cast<void>(serial.read(buffer, sizeof buffer));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    ASSERT_TRUE(serial.open(pty.slavePath()).ok());
    serialtest::MasterStreamer board(pty.masterFd());
    ASSERT_TRUE(WaitUntil([&] { return owner.news.size() >= 3; }));
    EXPECT_TRUE(serial.close().ok());
    EXPECT_FALSE(serial.isOpen());
    EXPECT_TRUE(SerialPort::checkAvailable(pty.slavePath()).ok());
}

// What write() reported as sent belongs to the board, even when the port
// closes at once and the board reads only later: several ports, each
// opened, written and closed again and again, as a bench loops short
// commands over many boards. Every byte arrives, in order, no line cut.
TEST(SerialClose, WhatWasSentArrivesThoughThePortClosesAtOnce)
{
    constexpr int kPorts = 4;
    constexpr int kRounds = 25;
    std::vector<std::unique_ptr<Pty>> boards;
    std::vector<QByteArray> sent(kPorts);
    for (int port = 0; port < kPorts; ++port) {
        boards.push_back(std::make_unique<Pty>());
        ASSERT_TRUE(boards.back()->isValid());
    }
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<SerialPort>> serials;
        for (int port = 0; port < kPorts; ++port) {
            serials.push_back(std::make_unique<SerialPort>());
            ASSERT_TRUE(serials.back()->open(boards[port]->slavePath()).ok());
        }
        for (int port = 0; port < kPorts; ++port) {
            const QByteArray line = QStringLiteral("reset %1-%2\r").arg(port).arg(round).toLatin1();
            qint64 written = -1;
            ASSERT_TRUE(serials[port]->write(line.constData(), line.size(), &written, 1000).ok());
            ASSERT_EQ(written, line.size());
            sent[port] += line;
        }
        for (const auto &serial : serials) {
            const base::Result<void> closed = serial->close();
            EXPECT_TRUE(closed.ok()) << closed.reason();
        }
    }
    for (int port = 0; port < kPorts; ++port) {
        SCOPED_TRACE(port);
        EXPECT_EQ(boards[port]->read(int(sent[port].size()), 10000), sent[port]);
    }
}

// A line flow control holds, with a board that reads nothing: closing gives
// up within its bound and says so, and still drops nothing that write()
// counted as gone (on a pseudo-terminal that is all of it: it is already on
// the other side). Dropping what was held back is left to the driver's
// flush, which a pseudo-terminal has no queue for.
TEST(SerialClose, ALineNobodyReadsClosesWithinItsBound)
{
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    SerialPort serial;
    ASSERT_TRUE(serial.open(pty.slavePath()).ok());
    ASSERT_TRUE(serial.setHandshake(platform::Handshake::Software).ok());
    const QByteArray data = pattern(1 << 20, 5);
    qint64 written = -1;
    EXPECT_EQ(serial.write(data.constData(), data.size(), &written, 0).systemError(), ETIMEDOUT);
    ASSERT_GT(written, 0);
    // The board holds the line as well.
    const char xoff = 0x13;
    ASSERT_TRUE(serialtest::writeAll(pty.masterFd(), QByteArray(1, xoff)));

    QElapsedTimer clock;
    clock.start();
    static_cast<void>(serial.close()); // what it says depends on how much the pty took
    EXPECT_LT(clock.elapsed(), SerialBackend::kCloseDrainMinMs + 3000) << "close waited too long";
    EXPECT_FALSE(serial.isOpen());
    EXPECT_EQ(pty.read(int(written), 10000), data.left(written));
}

// Purging the output never takes back what the other side of a
// pseudo-terminal already has: a line reported as sent stays sent when a
// later one is cut.
TEST(SerialPurge, NothingReportedAsSentIsTakenBack)
{
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    SerialPort serial;
    ASSERT_TRUE(serial.open(pty.slavePath()).ok());
    const QByteArray first("printenv\r");
    ASSERT_TRUE(serial.write(first.constData(), first.size(), nullptr, 1000).ok());
    const QByteArray data = pattern(1 << 20, 6);
    qint64 written = -1;
    EXPECT_EQ(serial.write(data.constData(), data.size(), &written, 0).systemError(), ETIMEDOUT);
    ASSERT_GT(written, 0);
    EXPECT_TRUE(serial.purgeOutput().ok());
    const QByteArray expected = first + data.left(written);
    EXPECT_EQ(pty.read(int(expected.size()), 10000), expected);
}

} // namespace
