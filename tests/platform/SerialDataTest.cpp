// Data both ways: what the board sends arrives through read() with a signal
// to the owner (one per batch, never a lost one), and what write() sends
// arrives at the board complete and in order.

#include "platform/SerialBackend.h"
#include "platform/SerialPort.h"
#include "support/Pty.h"
#include "support/WaitUntil.h"

#include "SerialTestTools.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <termios.h>
#include <thread>

using platform::ListenerNews;
using platform::SerialBackend;
using platform::SerialPort;
using serialtest::News;
using serialtest::NewsRecorder;
using serialtest::pattern;
using testsupport::Pty;
using testsupport::WaitUntil;

namespace {

class SerialData : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(pty.isValid()); }

    void open()
    {
        const base::Result<void> opened = serial.open(pty.slavePath());
        ASSERT_TRUE(opened.ok()) << opened.reason();
    }

    // Everything read() has now, without waiting.
    QByteArray readNow()
    {
        QByteArray result;
        char buffer[3000]; // not a power of two: chunks get split
        qint64 count = 0;
        do {
            const base::Result<qint64> read = serial.read(buffer, sizeof buffer);
            EXPECT_TRUE(read.ok()) << read.reason();
            count = read ? read.value() : 0;
            result.append(buffer, count);
        } while (count > 0);
        return result;
    }

    // Reads until `size` bytes came, keeping the event loop running.
    QByteArray readUntil(qsizetype size)
    {
        QByteArray result;
        WaitUntil(
            [&] {
                result += readNow();
                return result.size() >= size;
            },
            30000);
        return result;
    }

    Pty pty;
    SerialPort serial;
    NewsRecorder owner{serial};
};

TEST_F(SerialData, ArrivingDataIsToldToTheOwnerAndRead)
{
    open();
    const QByteArray banner("U-Boot 2023.04 (Jan 01 2024)\r\n=> ");
    ASSERT_TRUE(pty.write(banner));

    ASSERT_TRUE(WaitUntil([&] { return !owner.news.empty(); }));
    EXPECT_EQ(owner.news.front(), News::DataArrived);
    EXPECT_EQ(readUntil(banner.size()), banner);
}

// Two ports with one owner: each port's signals are its own.
TEST(SerialTwoPorts, EachPortTellsItsOwnNews)
{
    Pty first;
    Pty second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    SerialPort firstPort;
    SerialPort secondPort;
    std::vector<const QObject *> senders;
    QObject owner;
    for (SerialPort *port : {&firstPort, &secondPort})
        QObject::connect(port, &SerialPort::dataArrived, &owner, [&senders, port] { senders.push_back(port); });
    ASSERT_TRUE(firstPort.open(first.slavePath()).ok());
    ASSERT_TRUE(secondPort.open(second.slavePath()).ok());

    ASSERT_TRUE(second.write("x"));
    ASSERT_TRUE(WaitUntil([&] { return !senders.empty(); }));
    serialtest::processEventsFor(100);
    EXPECT_EQ(senders, std::vector<const QObject *>{&secondPort});
    char buffer[4];
    const base::Result<qint64> read = secondPort.read(buffer, sizeof buffer);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(QByteArray(buffer, int(read.value())), QByteArray("x"));
    const base::Result<qint64> other = firstPort.read(buffer, sizeof buffer);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other.value(), 0);
}

TEST_F(SerialData, OneSignalPerBatchAndANewOneAfterTheOwnerRead)
{
    open();
    ASSERT_TRUE(pty.write("first"));
    ASSERT_TRUE(WaitUntil([&] { return owner.count(News::DataArrived) == 1; }));

    // More data in many pieces while the owner has not read yet: the
    // signal already given covers it all.
    QByteArray sent("first");
    for (int i = 0; i < 50; ++i) {
        const QByteArray piece = pattern(100, i);
        ASSERT_TRUE(pty.write(piece));
        sent += piece;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    serialtest::processEventsFor(300);
    EXPECT_EQ(owner.count(News::DataArrived), 1);
    EXPECT_EQ(readUntil(sent.size()), sent);

    // The owner has read everything; what comes now is news again.
    const int before = int(owner.news.size());
    ASSERT_TRUE(pty.write("second"));
    ASSERT_TRUE(WaitUntil([&] { return int(owner.news.size()) > before; }));
    EXPECT_EQ(readUntil(6), QByteArray("second"));
}

TEST_F(SerialData, NothingIsLostWhileTheOwnersThreadIsBlocked)
{
    open();
    const QByteArray sent = pattern(4 << 20, 3);

    // The board sends 4 MiB while this thread neither reads nor runs its
    // event loop: only the listener can take the data off the device.
    auto board = std::async(std::launch::async, [&] { return serialtest::writeAll(pty.masterFd(), sent); });
    ASSERT_EQ(board.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the board could not send: nobody read the device";
    ASSERT_TRUE(board.get());

    // Hundreds of batches arrived while the owner was away; it heard of
    // them once, and again only for batches that came while it was reading.
    const int queued = owner.count(News::DataArrived);
    serialtest::processEventsFor(100);
    EXPECT_EQ(owner.count(News::DataArrived), 1);
    EXPECT_EQ(queued, 0) << "nothing is delivered while the owner's thread is blocked";
    EXPECT_EQ(readUntil(sent.size()), sent);
    serialtest::processEventsFor(100);
    EXPECT_LE(owner.count(News::DataArrived), 16);
}

TEST_F(SerialData, SingleByteWritesArriveInOrder)
{
    open();
    serialtest::MasterReader board(pty.masterFd());
    const QByteArray sent = pattern(10000, 11);
    for (const char byte : sent) {
        qint64 written = -1;
        const base::Result<void> result = serial.write(&byte, 1, &written);
        ASSERT_TRUE(result.ok()) << result.reason();
        ASSERT_EQ(written, 1);
    }
    EXPECT_EQ(board.waitFor(sent.size()), sent);
}

TEST_F(SerialData, ALargeWriteArrivesWhole)
{
    open();
    serialtest::MasterReader board(pty.masterFd());
    const QByteArray sent = pattern(3 << 20, 5);
    qint64 written = -1;
    const base::Result<void> result = serial.write(sent.constData(), sent.size(), &written, 60000);
    ASSERT_TRUE(result.ok()) << result.reason();
    EXPECT_EQ(written, sent.size());
    EXPECT_EQ(board.waitFor(sent.size()), sent);
}

TEST_F(SerialData, BadBuffersAreRefused)
{
    open();
    qint64 count = -1;
    EXPECT_TRUE(serial.write(nullptr, 0, &count).ok());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(serial.write(nullptr, 4, &count).systemError(), EINVAL);
    EXPECT_EQ(serial.write("abc", -1, &count).systemError(), EINVAL);
    EXPECT_EQ(count, 0);
    char buffer[4];
    EXPECT_EQ(serial.read(nullptr, 4).systemError(), EINVAL);
    EXPECT_EQ(serial.read(buffer, -1).systemError(), EINVAL);
    const base::Result<qint64> none = serial.read(buffer, 0);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value(), 0);

    // None of that disturbed the port.
    serialtest::MasterReader board(pty.masterFd());
    ASSERT_TRUE(serial.write("fine", 4).ok());
    EXPECT_EQ(board.waitFor(4), QByteArray("fine"));
}

// Nobody listens to the port's signals: what arrives still waits for read().
TEST(SerialNoOwner, APortNobodyListensToKeepsWhatArrives)
{
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    SerialPort serial;
    ASSERT_TRUE(serial.open(pty.slavePath()).ok());
    ASSERT_TRUE(pty.write("kept"));
    QByteArray received;
    EXPECT_TRUE(WaitUntil([&] {
        char buffer[16];
        if (const base::Result<qint64> read = serial.read(buffer, sizeof buffer))
            received.append(buffer, read.value());
        return received.size() >= 4;
    }));
    EXPECT_EQ(received, QByteArray("kept"));
    EXPECT_FALSE(SerialPort::checkAvailable(pty.slavePath()).ok()) << "the port holds the device";
}

// The listener's own news, straight from its thread: the machinery under
// the port's signals.
class ListenerTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(pty.isValid()); }

    void open()
    {
        const base::Result<void> opened = backend.open(pty.slavePath());
        ASSERT_TRUE(opened.ok()) << opened.reason();
    }

    Pty pty;
    // Set before open(); called on the listener's thread.
    std::function<void(ListenerNews)> onNews;
    SerialBackend backend{[this](ListenerNews news) { onNews(news); }};
};

TEST_F(ListenerTest, NewsComesOnTheListenersOwnThread)
{
    std::atomic<int> receives{0};
    std::atomic<int> otherNews{0};
    std::atomic<bool> onOwnThread{true};
    onNews = [&](ListenerNews news) {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            onOwnThread = false;
        if (news == ListenerNews::DataArrived)
            ++receives;
        else
            ++otherNews;
    };
    open();
    ASSERT_TRUE(pty.write("hello"));
    ASSERT_TRUE(WaitUntil([&] { return receives > 0; }));
    EXPECT_TRUE(onOwnThread);
    EXPECT_EQ(otherNews, 0);

    QByteArray received;
    ASSERT_TRUE(WaitUntil([&] {
        char buffer[16];
        const qint64 count = backend.read(buffer, sizeof buffer);
        received.append(buffer, count);
        return received.size() >= 5;
    }));
    EXPECT_EQ(received, QByteArray("hello"));
    EXPECT_TRUE(backend.close().ok());
}

// Calls back into the machinery from the news handler, on the listener's
// thread: reading and setting up work, closing cannot wait for itself.
TEST_F(ListenerTest, TheHandlerMayReadAndSetUpButNotClose)
{
    std::atomic<bool> setupOk{false};
    std::atomic<int> closeError{-1};
    QByteArray received; // written on the listener thread only until done
    std::atomic<bool> done{false};
    onNews = [&](ListenerNews news) {
        if (news != ListenerNews::DataArrived || done)
            return;
        char buffer[64];
        qint64 count = 0;
        do {
            count = backend.read(buffer, sizeof buffer);
            received.append(buffer, count);
        } while (count > 0);
        setupOk = backend.setLine(57600, 8, platform::Parity::None, platform::StopBits::One).ok();
        closeError = backend.close().systemError();
        done = true;
    };
    open();
    ASSERT_TRUE(pty.write("abc"));
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    EXPECT_EQ(received, QByteArray("abc"));
    EXPECT_TRUE(setupOk);
    EXPECT_EQ(closeError, EDEADLK);
    EXPECT_TRUE(backend.isListening());
    termios tio = {};
    ASSERT_EQ(::tcgetattr(pty.masterFd(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B57600));
    EXPECT_TRUE(backend.close().ok());
}

// Reads all there is as soon as it is told, as a console that shows every
// byte at once.
TEST_F(ListenerTest, WhatWaitsAtOpenReachesAHandlerThatReadsAtOnce)
{
    QMutex mutex;
    QByteArray received;
    onNews = [&](ListenerNews news) {
        if (news != ListenerNews::DataArrived)
            return;
        char buffer[64];
        qint64 count = 0;
        do {
            count = backend.read(buffer, sizeof buffer);
            QMutexLocker lock(&mutex);
            received.append(buffer, count);
        } while (count > 0);
    };
    const auto receivedNow = [&] {
        QMutexLocker lock(&mutex);
        return received;
    };
    // The board was printing before the port was opened: the first news
    // comes at once, maybe before open() has returned.
    ASSERT_TRUE(pty.write("U-Boot 2023.01"));
    open();
    EXPECT_TRUE(WaitUntil([&] { return receivedNow() == "U-Boot 2023.01"; })) << receivedNow().toStdString();
    EXPECT_TRUE(backend.close().ok());
}

// The same through the port: its first signal comes once open() returned.
TEST_F(SerialData, WhatWaitsAtOpenReachesAnOwnerThatReadsAtOnce)
{
    QByteArray received;
    owner.onNews = [&](News news) {
        if (news == News::DataArrived)
            received += readNow();
    };
    ASSERT_TRUE(pty.write("U-Boot 2023.01"));
    open();
    EXPECT_TRUE(WaitUntil([&] { return received == "U-Boot 2023.01"; })) << received.toStdString();
}

} // namespace
