// The watch for a lost device's path: told while it is there, looked at
// on a timer, silent once stopped.

#include "console/PortReturnWatcher.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using console::PortReturnWatcher;

class PortReturnWatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("ttyUSB0"));
        QFile file(m_file);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A second watcher on a path that is always there: once it has
        // looked `count` times, the watcher under test has had as many looks.
        QObject::connect(&m_clock, &PortReturnWatcher::present, [this] { ++m_clockLooks; });
        m_clock.watch(m_file);
    }

    bool waitForLooks(int count)
    {
        const int until = m_clockLooks + count;
        return testsupport::WaitUntil([&] { return m_clockLooks >= until; }, 5000);
    }

    QTemporaryDir m_dir;
    QString m_file;
    PortReturnWatcher m_clock;
    int m_clockLooks = 0;
};

TEST_F(PortReturnWatcherTest, TellsOnlyWhileThePathLeadsToSomething)
{
    ASSERT_TRUE(QFile::link(m_file, m_dir.filePath(QStringLiteral("link"))));
    ASSERT_TRUE(QFile::link(m_dir.filePath(QStringLiteral("gone")), m_dir.filePath(QStringLiteral("dangling"))));
    struct Case
    {
        const char *name;
        bool there;
    };
    const Case cases[] = {
        {"ttyUSB0", true},
        {"link", true},
        {"dangling", false}, // a by-id link left behind points at nothing
        {"ttyUSB1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PortReturnWatcher watcher;
        QStringList told;
        QObject::connect(&watcher, &PortReturnWatcher::present, [&](const QString &device) { told << device; });
        const QString path = m_dir.filePath(QString::fromLatin1(c.name));
        watcher.watch(path);
        EXPECT_TRUE(watcher.isWatching());
        EXPECT_EQ(watcher.device(), path);
        ASSERT_TRUE(waitForLooks(2));
        if (c.there) {
            ASSERT_FALSE(told.isEmpty());
            EXPECT_EQ(told.first(), path);
        } else {
            EXPECT_TRUE(told.isEmpty());
        }
    }
}

TEST_F(PortReturnWatcherTest, AComingBackPathIsToldAtEveryLookUntilStopped)
{
    const QString path = m_dir.filePath(QStringLiteral("by-id-link"));
    PortReturnWatcher watcher;
    int told = 0;
    QObject::connect(&watcher, &PortReturnWatcher::present, [&] { ++told; });
    QElapsedTimer since;
    watcher.watch(path);
    ASSERT_TRUE(waitForLooks(2));
    EXPECT_EQ(told, 0);

    ASSERT_TRUE(QFile::link(m_file, path));
    since.start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return told >= 3; }, 5000));
    // Three looks take at least two intervals: a timer, not a busy loop.
    // A coarse QTimer may fire up to 5 % early.
    EXPECT_GE(since.elapsed(), 2 * PortReturnWatcher::kLookInterval.count() * 95 / 100);

    watcher.stop();
    EXPECT_FALSE(watcher.isWatching());
    const int atStop = told;
    ASSERT_TRUE(waitForLooks(2));
    EXPECT_EQ(told, atStop);
}
