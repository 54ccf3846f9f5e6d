// How the port tells its owner about arrived data: in batches at a line
// rate, and again about what an owner left unread when it returned to its
// event loop early (as a window does while a device floods the line).

#include "platform/SerialBackend.h"
#include "platform/SerialPort.h"
#include "support/Pty.h"
#include "support/WaitUntil.h"

#include "SerialTestTools.h"

#include <QMetaObject>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <time.h>

using platform::SerialPort;
using serialtest::News;
using serialtest::NewsRecorder;
using serialtest::pattern;
using testsupport::Pty;
using testsupport::WaitUntil;

namespace {

class SerialTell : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.isValid());
        const base::Result<void> opened = serial.open(pty.slavePath());
        ASSERT_TRUE(opened.ok()) << opened.reason();
        ASSERT_TRUE(serial.setLine(115200, 8, platform::Parity::None, platform::StopBits::One).ok());
    }

    // Reads at most `limit` bytes now.
    void readUpTo(qint64 limit)
    {
        QByteArray buffer(limit, Qt::Uninitialized);
        if (const base::Result<qint64> read = serial.read(buffer.data(), limit))
            received.append(buffer.constData(), read.value());
    }

    Pty pty;
    SerialPort serial;
    NewsRecorder owner{serial};
    QByteArray received;
};

TEST_F(SerialTell, AnOwnerThatStopsReadingEarlyIsToldAgainOnceItsEventLoopRan)
{
    // Whether the event loop ran between two signals: a call queued
    // during the first one runs before the last.
    int messagesWhenQueuedCallRan = -1;
    owner.onNews = [&](News news) {
        if (news != News::DataArrived)
            return;
        if (owner.news.size() == 1)
            QMetaObject::invokeMethod(
                &owner, [&] { messagesWhenQueuedCallRan = int(owner.news.size()); }, Qt::QueuedConnection);
        readUpTo(1000);
    };
    const QByteArray sent = pattern(20000, 1);
    ASSERT_TRUE(pty.write(sent));

    ASSERT_TRUE(WaitUntil([&] { return received.size() >= sent.size(); }, 30000))
        << received.size() << " of " << sent.size() << " bytes after " << owner.news.size() << " signals";
    EXPECT_EQ(received, sent);
    EXPECT_GE(owner.count(News::DataArrived), 20);
    EXPECT_GE(messagesWhenQueuedCallRan, 1);
    EXPECT_LT(messagesWhenQueuedCallRan, int(owner.news.size())) << "no room for the event loop in between";

    // All read: nothing more is told.
    const size_t messages = owner.news.size();
    serialtest::processEventsFor(200);
    EXPECT_LE(owner.news.size(), messages + 1);
}

TEST_F(SerialTell, AnOwnerThatClosesWhileReadingHearsNothingMore)
{
    owner.onNews = [&](News) {
        readUpTo(100);
        EXPECT_TRUE(serial.close().ok());
    };
    ASSERT_TRUE(pty.write(pattern(5000, 2)));
    ASSERT_TRUE(WaitUntil([&] { return !owner.news.empty(); }));
    serialtest::processEventsFor(200);
    EXPECT_EQ(owner.news.size(), 1u);
    EXPECT_EQ(received, pattern(5000, 2).left(100));
}

// A board printing at 115200 baud through a USB adapter: a small packet
// every few milliseconds. The owner hears of them in batches, and still
// soon after they came.
TEST_F(SerialTell, ALineRateIsToldInBatches)
{
    owner.onNews = [&](News news) {
        if (news == News::DataArrived)
            readUpTo(1 << 20);
    };
    constexpr int kPieces = 200;
    constexpr qint64 kPiece = 32;
    const QByteArray sent = pattern(kPieces * kPiece, 3);
    const auto started = std::chrono::steady_clock::now();
    std::thread board([&] {
        timespec due{};
        clock_gettime(CLOCK_MONOTONIC, &due);
        for (int i = 0; i < kPieces; ++i) {
            due.tv_nsec += 2'800'000; // 32 bytes at 115200 baud
            if (due.tv_nsec >= 1'000'000'000) {
                due.tv_nsec -= 1'000'000'000;
                ++due.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            if (!serialtest::writeAll(pty.masterFd(), sent.mid(i * kPiece, kPiece)))
                return;
        }
    });
    const bool arrived = WaitUntil([&] { return received.size() >= sent.size(); }, 30000);
    const auto took = std::chrono::steady_clock::now() - started;
    board.join();
    ASSERT_TRUE(arrived) << received.size() << " of " << sent.size() << " bytes";
    EXPECT_EQ(received, sent);

    const auto intervals =
        std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / platform::SerialBackend::kTellIntervalMs;
    const int messages = owner.count(News::DataArrived);
    EXPECT_LE(messages, intervals + 3) << "not told in batches";
    EXPECT_GE(messages, 3) << "held back instead of told as it came";
}

} // namespace
