// Data both ways: what the board sends arrives through Read() with a
// message to the owner (one per batch, never a lost one), and what Write()
// sends arrives at the board complete and in order.

#include "platform/Serial.h"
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

using platform::CSerial;
using platform::CSerialEx;
using platform::CSerialWnd;
using serialtest::MessageRecorder;
using serialtest::pattern;
using testsupport::Pty;
using testsupport::WaitUntil;

namespace {

class SerialData : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(pty.isValid()); }

    void open(int message = 0, qint32 lParam = 0)
    {
        ASSERT_EQ(serial.Open(pty.slavePath(), &owner, message, lParam), 0) << serial.GetLastErrorText().toStdString();
    }

    // Everything Read() has now, without waiting.
    QByteArray readNow()
    {
        QByteArray result;
        char buffer[3000]; // not a power of two: chunks get split
        qint64 count = 0;
        do {
            EXPECT_EQ(serial.Read(buffer, sizeof buffer, &count), 0);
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
    MessageRecorder owner;
    CSerialWnd serial;
};

TEST_F(SerialData, ArrivingDataIsPostedToTheOwnerAndRead)
{
    open(0, 0x5A5A1234);
    const QByteArray banner("U-Boot 2023.04 (Jan 01 2024)\r\n=> ");
    ASSERT_TRUE(pty.write(banner));

    ASSERT_TRUE(WaitUntil([&] { return !owner.messages.empty(); }));
    const serialtest::ReceivedMessage &message = owner.messages.front();
    EXPECT_EQ(message.message, CSerialWnd::DefaultComMessage());
    EXPECT_EQ(message.message, platform::RegisterWindowMessage("CSerialWnd_DefaultComMsg"));
    EXPECT_EQ(message.events(), quint32(CSerial::EEventRecv));
    EXPECT_EQ(message.errors(), 0u);
    EXPECT_EQ(message.lParam, 0x5A5A1234);
    EXPECT_EQ(readUntil(banner.size()), banner);
}

TEST_F(SerialData, OwnMessageNumberAndLParamArePassedThrough)
{
    const int ownMessage = platform::RegisterWindowMessage("SerialDataTest_OwnMessage");
    ASSERT_NE(ownMessage, CSerialWnd::DefaultComMessage());
    open(ownMessage, -7);
    ASSERT_TRUE(pty.write("x"));
    ASSERT_TRUE(WaitUntil([&] { return !owner.messages.empty(); }));
    EXPECT_EQ(owner.messages.front().message, ownMessage);
    EXPECT_EQ(owner.messages.front().lParam, -7);
    EXPECT_EQ(readUntil(1), QByteArray("x"));
}

TEST_F(SerialData, OneMessagePerBatchAndANewOneAfterTheOwnerRead)
{
    open();
    ASSERT_TRUE(pty.write("first"));
    ASSERT_TRUE(WaitUntil([&] { return owner.count(CSerial::EEventRecv) == 1; }));

    // More data in many pieces while the owner has not read yet: the
    // message already sent covers it all.
    QByteArray sent("first");
    for (int i = 0; i < 50; ++i) {
        const QByteArray piece = pattern(100, i);
        ASSERT_TRUE(pty.write(piece));
        sent += piece;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    serialtest::processEventsFor(300);
    EXPECT_EQ(owner.count(CSerial::EEventRecv), 1);
    EXPECT_EQ(readUntil(sent.size()), sent);

    // The owner has read everything; what comes now is news again.
    const int before = int(owner.messages.size());
    ASSERT_TRUE(pty.write("second"));
    ASSERT_TRUE(WaitUntil([&] { return int(owner.messages.size()) > before; }));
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
    const int queued = owner.count(CSerial::EEventRecv);
    serialtest::processEventsFor(100);
    EXPECT_EQ(owner.count(CSerial::EEventRecv), 1);
    EXPECT_EQ(queued, 0) << "nothing is delivered while the owner's thread is blocked";
    EXPECT_EQ(readUntil(sent.size()), sent);
    serialtest::processEventsFor(100);
    EXPECT_LE(owner.count(CSerial::EEventRecv), 16);
}

TEST_F(SerialData, SingleByteWritesArriveInOrder)
{
    open();
    serialtest::MasterReader board(pty.masterFd());
    const QByteArray sent = pattern(10000, 11);
    for (const char byte : sent) {
        qint64 written = -1;
        ASSERT_EQ(serial.Write(&byte, 1, &written), 0) << serial.GetLastErrorText().toStdString();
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
    ASSERT_EQ(serial.Write(sent.constData(), sent.size(), &written, 60000), 0)
        << serial.GetLastErrorText().toStdString();
    EXPECT_EQ(written, sent.size());
    EXPECT_EQ(board.waitFor(sent.size()), sent);
}

TEST_F(SerialData, BadBuffersAreRefused)
{
    open();
    qint64 count = -1;
    EXPECT_EQ(serial.Write(nullptr, 0, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(serial.Write(nullptr, 4, &count), EINVAL);
    EXPECT_EQ(serial.Write("abc", -1, &count), EINVAL);
    EXPECT_EQ(count, 0);
    char buffer[4];
    EXPECT_EQ(serial.Read(nullptr, 4, &count), EINVAL);
    EXPECT_EQ(serial.Read(buffer, -1, &count), EINVAL);
    EXPECT_EQ(serial.Read(buffer, 0, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(serial.Read(buffer, sizeof buffer, nullptr), 0) << "the count is optional";

    // None of that disturbed the port.
    serialtest::MasterReader board(pty.masterFd());
    ASSERT_EQ(serial.Write("fine", 4), 0);
    EXPECT_EQ(board.waitFor(4), QByteArray("fine"));
}

TEST(SerialNoOwner, OpenWithoutOwnerFails)
{
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    CSerialWnd serial;
    EXPECT_EQ(serial.Open(pty.slavePath(), nullptr), EINVAL);
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_TRUE(CSerial::CheckPort(pty.slavePath()));
}

// Records what the listener reports, and on which thread.
class RecordingSerial : public CSerialEx
{
public:
    ~RecordingSerial() override { Close(); }

    std::atomic<int> receives{0};
    std::atomic<int> otherEvents{0};
    std::atomic<bool> onOwnThread{true};

protected:
    void OnEvent(quint32 events, quint32 errors) override
    {
        Q_UNUSED(errors);
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            onOwnThread = false;
        if (events & EEventRecv)
            ++receives;
        if (events & ~quint32(EEventRecv))
            ++otherEvents;
    }
};

TEST(SerialListener, EventsComeOnTheKitsOwnThread)
{
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    RecordingSerial serial;
    ASSERT_EQ(serial.Open(pty.slavePath()), 0) << serial.GetLastErrorText().toStdString();
    ASSERT_TRUE(pty.write("hello"));
    ASSERT_TRUE(WaitUntil([&] { return serial.receives > 0; }));
    EXPECT_TRUE(serial.onOwnThread);
    EXPECT_EQ(serial.otherEvents, 0);

    QByteArray received;
    ASSERT_TRUE(WaitUntil([&] {
        char buffer[16];
        qint64 count = 0;
        serial.Read(buffer, sizeof buffer, &count);
        received.append(buffer, count);
        return received.size() >= 5;
    }));
    EXPECT_EQ(received, QByteArray("hello"));
}

// Calls back into the kit from OnEvent(), as subclasses of the classic kit
// like to do.
class ReentrantSerial : public CSerialEx
{
public:
    ~ReentrantSerial() override { Close(); }
    std::atomic<long> setupResult{-1};
    std::atomic<long> closeResult{-1};
    QByteArray received; // written on the listener thread only until done
    std::atomic<bool> done{false};

protected:
    void OnEvent(quint32 events, quint32) override
    {
        if (!(events & EEventRecv) || done)
            return;
        char buffer[64];
        qint64 count = 0;
        do {
            Read(buffer, sizeof buffer, &count);
            received.append(buffer, count);
        } while (count > 0);
        setupResult = Setup(57600, 8, EParNone, EStop1);
        closeResult = Close();
        done = true;
    }
};

TEST(SerialListener, OnEventMayReadAndSetUpButNotClose)
{
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    ReentrantSerial serial;
    ASSERT_EQ(serial.Open(pty.slavePath()), 0);
    ASSERT_TRUE(pty.write("abc"));
    ASSERT_TRUE(WaitUntil([&] { return serial.done.load(); }));
    EXPECT_EQ(serial.received, QByteArray("abc"));
    EXPECT_EQ(serial.setupResult, 0);
    EXPECT_EQ(serial.closeResult, EDEADLK);
    EXPECT_TRUE(serial.IsOpen());
    termios tio = {};
    ASSERT_EQ(::tcgetattr(pty.masterFd(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B57600));
    EXPECT_EQ(serial.Close(), 0);
}

// Reads all there is from OnEvent(), as a console that shows every byte
// at once.
class EagerSerial : public CSerialEx
{
public:
    ~EagerSerial() override { Close(); }
    QByteArray received() const
    {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }

protected:
    void OnEvent(quint32 events, quint32) override
    {
        if (!(events & EEventRecv))
            return;
        char buffer[64];
        qint64 count = 0;
        do {
            Read(buffer, sizeof buffer, &count);
            QMutexLocker lock(&m_mutex);
            m_received.append(buffer, count);
        } while (count > 0);
    }

private:
    mutable QMutex m_mutex;
    QByteArray m_received;
};

TEST(SerialListener, WhatWaitsAtOpenReachesAnOnEventThatReadsAtOnce)
{
    Pty pty;
    ASSERT_TRUE(pty.isValid());
    // The board was printing before the port was opened: the first event
    // comes at once, maybe before Open() has returned.
    ASSERT_TRUE(pty.write("U-Boot 2023.01"));
    EagerSerial serial;
    ASSERT_EQ(serial.Open(pty.slavePath()), 0) << serial.GetLastErrorText().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return serial.received() == "U-Boot 2023.01"; })) << serial.received().toStdString();
}

} // namespace
