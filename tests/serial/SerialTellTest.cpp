// How the kit tells its owner about arrived data: in batches at a line
// rate, and again about what an owner left unread when it returned to its
// event loop early (as a window does while a device floods the line).

#include "platform/Serial.h"
#include "platform/SerialBackend.h"
#include "support/Pty.h"
#include "support/WaitUntil.h"

#include "SerialTestTools.h"

#include <QMetaObject>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <time.h>

using platform::CSerial;
using platform::CSerialWnd;
using serialtest::MessageRecorder;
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
        ASSERT_EQ(serial.Open(pty.slavePath(), &owner), 0) << serial.GetLastErrorText().toStdString();
        ASSERT_EQ(serial.Setup(115200, 8, CSerial::EParNone, CSerial::EStop1), 0);
    }

    // Reads at most `limit` bytes now.
    void readUpTo(qint64 limit)
    {
        QByteArray buffer(limit, Qt::Uninitialized);
        qint64 count = 0;
        serial.Read(buffer.data(), limit, &count);
        received.append(buffer.constData(), count);
    }

    Pty pty;
    MessageRecorder owner;
    CSerialWnd serial;
    QByteArray received;
};

TEST_F(SerialTell, AnOwnerThatStopsReadingEarlyIsToldAgainOnceItsEventLoopRan)
{
    // Whether the event loop ran between two messages: a call queued
    // during the first one runs before the last.
    int messagesWhenQueuedCallRan = -1;
    owner.onMessage = [&](const serialtest::ReceivedMessage &message) {
        if (!(message.events() & CSerial::EEventRecv))
            return;
        if (owner.messages.size() == 1)
            QMetaObject::invokeMethod(
                &owner, [&] { messagesWhenQueuedCallRan = int(owner.messages.size()); }, Qt::QueuedConnection);
        readUpTo(1000);
    };
    const QByteArray sent = pattern(20000, 1);
    ASSERT_TRUE(pty.write(sent));

    ASSERT_TRUE(WaitUntil([&] { return received.size() >= sent.size(); }, 30000))
        << received.size() << " of " << sent.size() << " bytes after " << owner.messages.size() << " messages";
    EXPECT_EQ(received, sent);
    EXPECT_GE(owner.count(CSerial::EEventRecv), 20);
    EXPECT_GE(messagesWhenQueuedCallRan, 1);
    EXPECT_LT(messagesWhenQueuedCallRan, int(owner.messages.size())) << "no room for the event loop in between";

    // All read: nothing more is told.
    const size_t messages = owner.messages.size();
    serialtest::processEventsFor(200);
    EXPECT_LE(owner.messages.size(), messages + 1);
}

TEST_F(SerialTell, AnOwnerThatClosesWhileReadingHearsNothingMore)
{
    owner.onMessage = [&](const serialtest::ReceivedMessage &) {
        readUpTo(100);
        serial.Close();
    };
    ASSERT_TRUE(pty.write(pattern(5000, 2)));
    ASSERT_TRUE(WaitUntil([&] { return !owner.messages.empty(); }));
    serialtest::processEventsFor(200);
    EXPECT_EQ(owner.messages.size(), 1u);
    EXPECT_EQ(received, pattern(5000, 2).left(100));
}

// A board printing at 115200 baud through a USB adapter: a small packet
// every few milliseconds. The owner hears of them in batches, and still
// soon after they came.
TEST_F(SerialTell, ALineRateIsToldInBatches)
{
    owner.onMessage = [&](const serialtest::ReceivedMessage &message) {
        if (message.events() & CSerial::EEventRecv)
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
    const int messages = owner.count(CSerial::EEventRecv);
    EXPECT_LE(messages, intervals + 3) << "not told in batches";
    EXPECT_GE(messages, 3) << "held back instead of told as it came";
}

} // namespace
