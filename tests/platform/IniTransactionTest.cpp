/*
 * Checks changes to a settings file made under a lock, with real files in a temporary directory
 * that starts out holding settings.ini with k=1 in section S. Edits collect in a transaction and
 * reach the disk at commit, while the lock lasts as long as the transaction object, so the inner
 * braces and the holder thread decide when another may open. The tests compare exact bytes, and
 * several also list the directory, hidden names included, so a leftover lock or temporary file
 * fails them.
 */
#include "platform/IniFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using platform::IniTransaction;
using platform::WriteIniText;
using namespace std::chrono_literals;

namespace {

class IniTransactionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        writeBytes(path, "[S]\r\nk=1\r\n");
    }

    // Returns void because the ASSERT macros need it. A failure here leaves only this helper, not
    // the test that called it.
    static void writeBytes(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    static QByteArray readBytes(const QString &path)
    {
        QFile file(path);
        // The marker keeps a missing or unreadable file from comparing equal to an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("<unreadable>");
    }

    // Hidden files too: the lock file must go with its holder.
    QStringList entries() const
    {
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir dir;
    // Initialized from dir, so it must stay declared after it.
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
};

TEST_F(IniTransactionTest, ChangesAreSeenInsideAndReachTheFileOnlyByCommit)
{
    // The last line ends in a bare LF on purpose: the commit is expected to keep the comment and
    // write CRLF throughout.
    const QByteArray start = "; by hand\r\n[S]\r\nk=1\n";
    writeBytes(path, start);
    // The pass without commit goes first and leaves the file as it was, so the second also starts
    // from k=1.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "no commit");
        {
            IniTransaction transaction(path);
            ASSERT_TRUE(transaction.opened()) << transaction.opened().reason();
            EXPECT_EQ(transaction.value("S", "k"), QStringLiteral("1"));
            EXPECT_EQ(transaction.value("T", "new"), std::nullopt);
            ASSERT_TRUE(transaction.setValue("S", "k", "2").ok());
            ASSERT_TRUE(transaction.setValue("T", "new", "x").ok());
            // Lookup ignores the case of section and key and the spaces around the key.
            EXPECT_EQ(transaction.value("s", " K "), QStringLiteral("2"));
            EXPECT_EQ(transaction.value("T", "new"), QStringLiteral("x"));
            // A refused value leaves the transaction usable: the commit below succeeds and "bad"
            // is not in its output.
            const base::Result<void> refused = transaction.setValue("S", "bad", "two\nlines");
            EXPECT_FALSE(refused.ok());
            EXPECT_FALSE(refused.reason().empty());
            EXPECT_EQ(readBytes(path), start) << "written before commit";
            if (commit) {
                const base::Result<void> committed = transaction.commit();
                ASSERT_TRUE(committed.ok()) << committed.reason();
            }
        }
        EXPECT_EQ(readBytes(path), commit ? QByteArray("; by hand\r\n[S]\r\nk=2\r\n[T]\r\nnew=x\r\n") : start);
        EXPECT_EQ(entries(), QStringList{"settings.ini"});
    }
}

TEST_F(IniTransactionTest, AHeldLockIsWaitedForWithinTheBoundThenRefusedWithAReason)
{
    std::promise<void> locked;
    std::promise<void> release;
    // Another thread has its own open file description: to flock() it is as
    // good as another process.
    std::thread holder([&] {
        // EXPECT, not ASSERT, in this thread: returning before set_value() would leave the main
        // thread waiting forever.
        IniTransaction transaction(path);
        EXPECT_TRUE(transaction.setValue("S", "k", "2").ok());
        EXPECT_TRUE(transaction.commit().ok());
        locked.set_value();
        // The lock outlives the commit; it is held until this wait ends and the transaction is
        // destroyed.
        release.get_future().wait();
    });
    locked.get_future().wait();

    QElapsedTimer timer;
    timer.start();
    IniTransaction refused(path, 300ms);
    EXPECT_FALSE(refused.opened());
    EXPECT_GE(timer.elapsed(), 300);
    EXPECT_EQ(platform::ReasonText(refused.opened()),
              QStringLiteral("Another program kept it locked for more than 0.3 s."));
    // A transaction that never opened can still be asked to commit, and answers with the reason it
    // got at opening.
    const base::Result<void> committed = refused.commit();
    EXPECT_FALSE(committed.ok());
    EXPECT_EQ(committed.reason(), refused.opened().reason());

    // Whoever waits gets the lock once it is free, and reads the file as
    // the holder left it.
    auto waiter = std::async(std::launch::async, [&] { return IniTransaction(path).value("S", "k"); });
    // Whether the waiter is already blocked or only starts now, it must read the committed 2, not
    // the initial 1.
    release.set_value();
    holder.join();
    EXPECT_EQ(waiter.get(), QStringLiteral("2"));
    EXPECT_EQ(entries(), QStringList{"settings.ini"});
}

TEST_F(IniTransactionTest, ANestedChangeOfTheSameFileFailsAtOnce)
{
    const QString link = dir.filePath(QStringLiteral("link.ini"));
    ASSERT_TRUE(QFile::link(path, link));

    IniTransaction outer(path);
    ASSERT_TRUE(outer.opened()) << outer.opened().reason();
    QElapsedTimer timer;
    timer.start();
    for (const QString &target : {path, link}) {
        SCOPED_TRACE(qPrintable(target));
        const IniTransaction inner(target);
        EXPECT_FALSE(inner.opened());
        EXPECT_EQ(platform::ReasonText(inner.opened()), QStringLiteral("This program is already changing it."));
        const base::Result<void> written = WriteIniText("S", "k", "3", target);
        EXPECT_FALSE(written);
        EXPECT_EQ(written.reason(), inner.opened().reason());
    }
    // Four attempts fit in this time, two for each name; a single one that waited out kIniLockWait
    // would already exceed it.
    EXPECT_LT(timer.elapsed(), platform::kIniLockWait.count() / 2) << "a nested lock waited for itself";

    // The failed attempts left the outer lock alone.
    ASSERT_TRUE(outer.setValue("S", "k", "2").ok());
    ASSERT_TRUE(outer.commit().ok());
    EXPECT_EQ(readBytes(path), QByteArray("[S]\r\nk=2\r\n"));
}

TEST_F(IniTransactionTest, ALinkToAFileNotYetMadeSharesThatFilesLockAndStaysALink)
{
    const QString target = dir.filePath(QStringLiteral("made-later.ini"));
    const QString link = dir.filePath(QStringLiteral("link.ini"));
    // The link dangles at first, so the lock has to be found from the link's target, not from an
    // existing file.
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_FALSE(QFileInfo::exists(target));

    {
        IniTransaction outer(target);
        ASSERT_TRUE(outer.opened()) << outer.opened().reason();
        // The same lock, whichever way the file is named.
        const IniTransaction throughLink(link);
        EXPECT_FALSE(throughLink.opened());
        EXPECT_EQ(platform::ReasonText(throughLink.opened()), QStringLiteral("This program is already changing it."));
    }

    {
        IniTransaction transaction(link);
        ASSERT_TRUE(transaction.opened()) << transaction.opened().reason();
        // A file that does not exist opens as an empty one, not as an error.
        EXPECT_EQ(transaction.value("S", "k"), std::nullopt);
        ASSERT_TRUE(transaction.setValue("S", "k", "made").ok());
        const base::Result<void> committed = transaction.commit();
        ASSERT_TRUE(committed.ok()) << committed.reason();
    }
    // Renaming a new file over the link itself would have turned it into a regular file.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readBytes(target), QByteArray("[S]\r\nk=made\r\n"));
    EXPECT_EQ(IniTransaction(link).value("S", "k"), QStringLiteral("made"));
    EXPECT_EQ(entries(), (QStringList{"link.ini", "made-later.ini", "settings.ini"}));
}

} // namespace

// A writer killed between making its temporary file and renaming it
// leaves the file behind; the next one to hold the lock clears it away,
// and only what is ours.
TEST_F(IniTransactionTest, TheNextLockHolderClearsTemporaryFilesOfAKilledWriter)
{
    const QStringList stale{QStringLiteral(".settings.ini.tmp-1a2b3c4d"), QStringLiteral(".settings.ini.tmp-0")};
    // Each name misses one part of the pattern: the file's own name, the leading dot, or the
    // "tmp-" piece.
    const QStringList others{QStringLiteral(".other.ini.tmp-1a2b3c4d"), QStringLiteral("settings.ini.tmp-1a2b3c4d"),
                             QStringLiteral(".settings.ini.bak")};
    for (const QString &name : stale + others)
        writeBytes(dir.filePath(name), "[S]\r\nk=half");
    {
        IniTransaction transaction(path);
        ASSERT_TRUE(transaction.opened()) << transaction.opened().reason();
        // Opening alone clears them; nothing has been set or committed yet.
        for (const QString &name : stale)
            EXPECT_FALSE(QFile::exists(dir.filePath(name))) << qPrintable(name);
        for (const QString &name : others)
            EXPECT_TRUE(QFile::exists(dir.filePath(name))) << qPrintable(name);
    }
    EXPECT_EQ(readBytes(path), QByteArray("[S]\r\nk=1\r\n"));

    // The same through a plain write.
    writeBytes(dir.filePath(stale.first()), "[S]\r\nk=half");
    ASSERT_TRUE(WriteIniText(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("2"), path));
    EXPECT_FALSE(QFile::exists(dir.filePath(stale.first())));
    // Filtering drops the .bak name from the expected list, and others is already in the name
    // order that entries() gives.
    EXPECT_EQ(entries().filter(QStringLiteral(".tmp-")), others.filter(QStringLiteral(".tmp-")));
}
