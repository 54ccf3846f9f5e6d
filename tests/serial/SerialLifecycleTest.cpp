// The hard moments of a port's life: the device goes away, flow control
// holds the line, the owner closes while data streams in and messages are
// queued.

#include "platform/Serial.h"
#include "platform/SerialBackend.h"
#include "support/Pty.h"
#include "support/WaitUntil.h"

#include "SerialTestTools.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

using platform::CSerial;
using platform::CSerialEx;
using platform::CSerialWnd;
using serialtest::MessageRecorder;
using serialtest::pattern;
using testsupport::Pty;
using testsupport::WaitUntil;

namespace {

constexpr quint32 kDeviceGone = CSerial::EEventError | (quint32(CSerial::EErrorIOE) << 16);

qint64 processCpuMs()
{
    timespec now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

TEST(SerialDeviceGone, ReportedOnceThenTheListenerStopsAndWritesFail)
{
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    MessageRecorder owner;
    CSerialWnd serial;
    ASSERT_EQ(serial.Open(pty.slavePath(), &owner, 0, 42), 0);
    ASSERT_TRUE(pty.write("last words"));
    ASSERT_TRUE(WaitUntil([&] { return owner.count(CSerial::EEventRecv) == 1; }));

    pty.closeMaster(); // the adapter is pulled
    ASSERT_TRUE(WaitUntil([&] { return owner.count(CSerial::EEventError) > 0; }));
    serialtest::processEventsFor(300);
    ASSERT_EQ(owner.count(CSerial::EEventError), 1) << "reported once";
    for (const serialtest::ReceivedMessage &message : owner.messages) {
        if (message.events() & CSerial::EEventError) {
            EXPECT_EQ(message.wParam, kDeviceGone);
            EXPECT_EQ(message.lParam, 42);
        }
    }
    EXPECT_TRUE(WaitUntil([&] { return !serial.IsListening(); }));
    EXPECT_TRUE(serial.IsOpen()) << "open until Close()";

    // Nothing spins in the background now.
    const qint64 cpuBefore = processCpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(processCpuMs() - cpuBefore, 250);

    // What arrived before is still there; then nothing.
    char buffer[64];
    qint64 count = 0;
    ASSERT_EQ(serial.Read(buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(QByteArray(buffer, int(count)), QByteArray("last words"));
    ASSERT_EQ(serial.Read(buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(count, 0);

    // Writing fails at once instead of waiting for its time limit.
    QElapsedTimer clock;
    clock.start();
    qint64 written = -1;
    EXPECT_EQ(serial.Write("hello", 5, &written, 60000), EIO);
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(serial.GetLastErrorText().isEmpty());
    EXPECT_EQ(serial.Setup(9600, 8, CSerial::EParNone, CSerial::EStop1), EIO);

    EXPECT_EQ(serial.Close(), 0);
    EXPECT_FALSE(serial.IsOpen());
    serialtest::processEventsFor(100);
    EXPECT_EQ(owner.count(CSerial::EEventError), 1);
}

// Counts what the listener reports, straight from its thread.
class CountingSerial : public CSerialEx
{
public:
    ~CountingSerial() override { Close(); }
    std::atomic<int> errors{0};
    std::atomic<quint32> lastErrorFlags{0};

protected:
    void OnEvent(quint32 events, quint32 errorFlags) override
    {
        if (events & EEventError) {
            ++errors;
            lastErrorFlags = errorFlags;
        }
    }
};

TEST(SerialDeviceGone, GoneWhileIdleAndWhileWriting)
{
    for (const bool writing : {false, true}) {
        SCOPED_TRACE(writing ? "while writing" : "while idle");
        Pty pty;
        ASSERT_TRUE(pty.isValid());
        CountingSerial serial;
        ASSERT_EQ(serial.Open(pty.slavePath()), 0);
        if (writing) {
            // Fill the device so that the next write waits, then pull it.
            const QByteArray big = pattern(1 << 20);
            qint64 written = 0;
            ASSERT_EQ(serial.Write(big.constData(), big.size(), &written, 0), ETIMEDOUT);
            std::thread puller([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                pty.closeMaster();
            });
            EXPECT_EQ(serial.Write(big.constData(), big.size(), &written, 30000), EIO);
            puller.join();
        } else {
            pty.closeMaster();
        }
        ASSERT_TRUE(WaitUntil([&] { return serial.errors > 0 && !serial.IsListening(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(serial.errors, 1);
        EXPECT_EQ(serial.lastErrorFlags, quint32(CSerial::EErrorIOE));
        EXPECT_EQ(serial.Write("x", 1), EIO);
        EXPECT_EQ(serial.Close(), 0);
    }
}

TEST(SerialWriteBound, AStoppedLineTimesOutAndTheRestGoesOnAfterXon)
{
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    CSerial serial;
    ASSERT_EQ(serial.Open(pty.slavePath()), 0);
    ASSERT_EQ(serial.SetupHandshaking(CSerial::EHandshakeSoftware), 0);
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
        stopped = serial.Write(".", 1, &written, 20) == ETIMEDOUT;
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
    EXPECT_EQ(serial.Write("held", 4, &written, timeoutMs), ETIMEDOUT);
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(written, 0);
    EXPECT_GE(elapsed, timeoutMs - 5);
    EXPECT_LT(elapsed, timeoutMs + 3000) << "the caller's thread was held too long";
    EXPECT_FALSE(serial.GetLastErrorText().isEmpty());

    ASSERT_TRUE(serialtest::writeAll(pty.masterFd(), QByteArray(1, xon)));
    ASSERT_EQ(serial.Write("go", 2, &written, 10000), 0);
    EXPECT_EQ(board.waitFor(leaked.size() + 2), leaked + "go");

    // XON and XOFF belong to the line, not to the data.
    char buffer[8];
    qint64 count = 0;
    serialtest::processEventsFor(100);
    ASSERT_EQ(serial.Read(buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST(SerialWriteBound, AFullDeviceTimesOutAndWrittenCountsWhatLeft)
{
    for (const int timeoutMs : {0, 250}) {
        SCOPED_TRACE(timeoutMs);
        Pty pty;
        ASSERT_TRUE(pty.isValid());
        CSerial serial;
        ASSERT_EQ(serial.Open(pty.slavePath()), 0);

        // The board reads nothing: the device fills up and takes no more.
        const QByteArray data = pattern(4 << 20, 9);
        QElapsedTimer clock;
        clock.start();
        qint64 written = -1;
        EXPECT_EQ(serial.Write(data.constData(), data.size(), &written, timeoutMs), ETIMEDOUT);
        const qint64 elapsed = clock.elapsed();
        EXPECT_GE(elapsed, timeoutMs - 5);
        EXPECT_LT(elapsed, timeoutMs + 3000) << "the caller's thread was held too long";
        ASSERT_GT(written, 0);
        ASSERT_LT(written, data.size());

        // Exactly what Write() counted reaches the board: the rest is not
        // sent behind the caller's back.
        serialtest::MasterReader board(pty.masterFd());
        EXPECT_EQ(board.waitFor(written), data.left(written));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(board.waitFor(written + 1, 0).size(), written);

        // And the port goes on.
        const qint64 sent = written;
        ASSERT_EQ(serial.Write("next", 4, &written, 10000), 0);
        EXPECT_EQ(board.waitFor(sent + 4).mid(sent), QByteArray("next"));
    }
}

// Notes how many messages it posted, from the listener's thread.
class PostCountingSerial : public CSerialWnd
{
public:
    ~PostCountingSerial() override { Close(); }
    std::atomic<int> posted{0};

protected:
    void OnEvent(quint32 events, quint32 errors) override
    {
        CSerialWnd::OnEvent(events, errors);
        ++posted;
    }
};

class SerialCloseWhileStreaming : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.isValid());
        ASSERT_EQ(serial->Open(pty.slavePath(), &owner), 0);
        board = std::make_unique<serialtest::MasterStreamer>(pty.masterFd());
        ASSERT_TRUE(WaitUntil([&] { return !owner.messages.empty(); }));
    }

    void TearDown() override { board.reset(); }

    // Reads what is there, so that the next batch posts a new message, and
    // waits (the event loop standing still) until that message is queued.
    void queueAMessage()
    {
        char buffer[65536];
        qint64 count = 0;
        do
            serial->Read(buffer, sizeof buffer, &count);
        while (count > 0);
        const int delivered = int(owner.messages.size());
        const int before = serial->posted;
        for (int i = 0; i < 2000 && serial->posted == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(serial->posted, before);
        ASSERT_EQ(int(owner.messages.size()), delivered);
    }

    Pty pty;
    MessageRecorder owner;
    std::unique_ptr<PostCountingSerial> serial = std::make_unique<PostCountingSerial>();
    std::unique_ptr<serialtest::MasterStreamer> board;
};

TEST_F(SerialCloseWhileStreaming, CloseDropsTheQueuedMessage)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        queueAMessage();
        const size_t delivered = owner.messages.size();
        EXPECT_EQ(serial->Close(), 0);
        serialtest::processEventsFor(200);
        EXPECT_EQ(owner.messages.size(), delivered) << "a message arrived after Close()";
        ASSERT_EQ(serial->Open(pty.slavePath(), &owner), 0);
        ASSERT_TRUE(WaitUntil([&] { return owner.messages.size() > delivered; }));
    }
}

TEST_F(SerialCloseWhileStreaming, DestroyingThePortDropsTheQueuedMessage)
{
    queueAMessage();
    const size_t delivered = owner.messages.size();
    serial.reset();
    serialtest::processEventsFor(200);
    EXPECT_EQ(owner.messages.size(), delivered);
}

TEST_F(SerialCloseWhileStreaming, TheOwnerMayCloseWhileHandlingAMessage)
{
    queueAMessage();
    size_t handled = 0;
    owner.onMessage = [&](const serialtest::ReceivedMessage &) {
        ++handled;
        serial->Close();
    };
    ASSERT_TRUE(WaitUntil([&] { return handled > 0; }));
    EXPECT_FALSE(serial->IsOpen());
    serialtest::processEventsFor(200);
    EXPECT_EQ(handled, 1u);
}

TEST_F(SerialCloseWhileStreaming, TheOwnerMayDestroyThePortWhileHandlingAMessage)
{
    queueAMessage();
    size_t handled = 0;
    owner.onMessage = [&](const serialtest::ReceivedMessage &) {
        ++handled;
        serial.reset();
    };
    ASSERT_TRUE(WaitUntil([&] { return handled > 0; }));
    serialtest::processEventsFor(200);
    EXPECT_EQ(handled, 1u);
}

// A listener that takes its time with every event, as a slow subclass would.
class SlowSerial : public CSerialEx
{
public:
    ~SlowSerial() override { Close(); }
    std::atomic<int> events{0};

protected:
    void OnEvent(quint32, quint32) override
    {
        ++events;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
};

TEST(SerialClose, CloseWhileTheListenerIsBusyReturns)
{
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    SlowSerial serial;
    ASSERT_EQ(serial.Open(pty.slavePath()), 0);
    serialtest::MasterStreamer board(pty.masterFd());
    char buffer[4096];
    qint64 count = 0;
    // Keep reading so that the listener keeps reporting.
    ASSERT_TRUE(WaitUntil([&] {
        serial.Read(buffer, sizeof buffer, &count);
        return serial.events >= 3;
    }));
    EXPECT_EQ(serial.Close(), 0);
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_TRUE(CSerial::CheckPort(pty.slavePath()));
}

// What Write() reported as sent belongs to the board, even when the port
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
        std::vector<std::unique_ptr<CSerial>> serials;
        for (int port = 0; port < kPorts; ++port) {
            serials.push_back(std::make_unique<CSerial>());
            ASSERT_EQ(serials.back()->Open(boards[port]->slavePath()), 0);
        }
        for (int port = 0; port < kPorts; ++port) {
            const QByteArray line = QStringLiteral("reset %1-%2\r").arg(port).arg(round).toLatin1();
            qint64 written = -1;
            ASSERT_EQ(serials[port]->Write(line.constData(), line.size(), &written, 1000), 0);
            ASSERT_EQ(written, line.size());
            sent[port] += line;
        }
        for (const auto &serial : serials)
            EXPECT_EQ(serial->Close(), 0) << serial->GetLastErrorText().toStdString();
    }
    for (int port = 0; port < kPorts; ++port) {
        SCOPED_TRACE(port);
        EXPECT_EQ(boards[port]->read(int(sent[port].size()), 10000), sent[port]);
    }
}

// A line flow control holds, with a board that reads nothing: closing gives
// up within its bound and says so, and still drops nothing that Write()
// counted as gone (on a pseudo-terminal that is all of it: it is already on
// the other side). Dropping what was held back is left to the driver's
// flush, which a pseudo-terminal has no queue for.
TEST(SerialClose, ALineNobodyReadsClosesWithinItsBound)
{
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    CSerial serial;
    ASSERT_EQ(serial.Open(pty.slavePath()), 0);
    ASSERT_EQ(serial.SetupHandshaking(CSerial::EHandshakeSoftware), 0);
    const QByteArray data = pattern(1 << 20, 5);
    qint64 written = -1;
    EXPECT_EQ(serial.Write(data.constData(), data.size(), &written, 0), ETIMEDOUT);
    ASSERT_GT(written, 0);
    // The board holds the line as well.
    const char xoff = 0x13;
    ASSERT_TRUE(serialtest::writeAll(pty.masterFd(), QByteArray(1, xoff)));

    QElapsedTimer clock;
    clock.start();
    serial.Close();
    EXPECT_LT(clock.elapsed(), platform::SerialBackend::kCloseDrainMinMs + 3000) << "close waited too long";
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_EQ(pty.read(int(written), 10000), data.left(written));
}

// Purging the output never takes back what the other side of a
// pseudo-terminal already has: a line reported as sent stays sent when a
// later one is cut.
TEST(SerialPurge, NothingReportedAsSentIsTakenBack)
{
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    CSerial serial;
    ASSERT_EQ(serial.Open(pty.slavePath()), 0);
    const QByteArray first("printenv\r");
    ASSERT_EQ(serial.Write(first.constData(), first.size(), nullptr, 1000), 0);
    const QByteArray data = pattern(1 << 20, 6);
    qint64 written = -1;
    EXPECT_EQ(serial.Write(data.constData(), data.size(), &written, 0), ETIMEDOUT);
    ASSERT_GT(written, 0);
    EXPECT_EQ(serial.PurgeOutput(), 0);
    const QByteArray expected = first + data.left(written);
    EXPECT_EQ(pty.read(int(expected.size()), 10000), expected);
}

} // namespace
