#include "provisioning/ImageHash.h"
#include "platform/ResultText.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#ifdef VELMORA_TEST_ZLIB
#include <zlib.h>
#endif

using namespace provisioning;

namespace {

// One minute in milliseconds, the limit both for a job's delivery and for its first hashed bytes.
constexpr int kHashWaitMs = 60000;

class ImageHashTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so write() and
    // hugeFile() can rely on the folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Opening with WriteOnly truncates, so a name may be reused. QFile's destructor flushes and
    // closes the file on return, before the caller hands the path to a hasher.
    QString write(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_dir.filePath(name));
        // EXPECT, because an ASSERT macro returns void and cannot stand in a function that returns
        // a value.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        return file.fileName();
    }

    // A file far too big to hash while a test waits: holes read as zeros
    // without taking disk space.
    QString hugeFile()
    {
        QFile file(m_dir.filePath("huge.img"));
        // 64 shifted left by 30 is 68,719,476,736 bytes, or 64 GiB. The cast comes before the
        // shift because a 32-bit int cannot hold that value.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64(64) << 30))
            << file.errorString().toStdString();
        return file.fileName();
    }

    // GoogleTest builds a new fixture for each test, so every test starts with an empty folder,
    // and its files are removed with it.
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(ImageHashTest, KnownDigests)
{
    QByteArray big(5 * 1024 * 1024 + 7, Qt::Uninitialized);
    QRandomGenerator(1234).fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);

    struct Case
    {
        const char *name;
        QByteArray contents;
        QString sha256;
    };
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"big", big, QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const base::Result<ImageDigest> hashed = HashImageFile(write(c.name, c.contents));
        ASSERT_TRUE(hashed) << hashed.reason();
        const ImageDigest &digest = hashed.value();
        EXPECT_EQ(digest.size, c.contents.size());
        EXPECT_EQ(digest.sha256, c.sha256);
    }
}

TEST_F(ImageHashTest, UnreadableFilesSayWhy)
{
    struct Case
    {
        QString path;
        QString reason;
        int systemError; // the errno behind the reason; 0 for our own refusal
    };
    const Case cases[] = {
        {m_dir.filePath("missing.img"), QString::fromLocal8Bit(std::strerror(ENOENT)), ENOENT},
        {m_dir.path(), "not a regular file", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // A failure holds no digest at all, so no size or hash can be taken from it.
        const base::Result<ImageDigest> digest = HashImageFile(c.path);
        EXPECT_FALSE(digest.ok());
        EXPECT_EQ(platform::ReasonText(digest), c.path + ": " + c.reason);
        EXPECT_EQ(digest.systemError(), c.systemError);
    }
}

TEST_F(ImageHashTest, JobDeliversOnceOnTheCallersThreadAndGoesAway)
{
    const QString paths[] = {write("kernel.img", QByteArray(3 * 1024 * 1024, 'k')), m_dir.filePath("missing.img")};
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        QObject context;
        std::vector<base::Result<ImageDigest>> delivered;
        QThread *deliveredOn = nullptr;
        const QPointer<ImageHashJob> job =
            new ImageHashJob(path, &context, [&](const base::Result<ImageDigest> &digest) {
                delivered.push_back(digest);
                deliveredOn = QThread::currentThread();
            });

        // A job ends by deleteLater(), which processEvents() alone leaves undone.
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return !delivered.empty() && job.isNull();
            },
            kHashWaitMs));
        const base::Result<ImageDigest> expected = HashImageFile(path);
        ASSERT_EQ(delivered.size(), 1u);
        ASSERT_EQ(delivered.front().ok(), expected.ok());
        if (expected) {
            EXPECT_EQ(delivered.front().value().size, expected.value().size);
            EXPECT_EQ(delivered.front().value().sha256, expected.value().sha256);
        }
        EXPECT_EQ(delivered.front().reason(), expected.reason());
        EXPECT_EQ(deliveredOn, QThread::currentThread());
    }
}

// The owner may drop the job, or go away with it, in the middle of a big
// file: the worker stops at once and nothing is delivered.
TEST_F(ImageHashTest, CancelStopsTheWorkerAndDeliversNothing)
{
    const QString path = hugeFile();
    for (const bool dropContext : {false, true}) {
        SCOPED_TRACE(dropContext ? "context destroyed" : "job deleted");
        auto context = std::make_unique<QObject>();
        int deliveries = 0;
        const QPointer<ImageHashJob> job =
            new ImageHashJob(path, context.get(), [&](const base::Result<ImageDigest> &) { ++deliveries; });
        ASSERT_TRUE(testsupport::WaitUntil([&] { return job->bytesHashed() > 0; }, kHashWaitMs));

        QElapsedTimer timer;
        timer.start();
        if (dropContext)
            context.reset();
        else
            delete job.data();
        // Far less than hashing the rest would take, with room for a loaded machine.
        EXPECT_LT(timer.elapsed(), 2000);
        EXPECT_TRUE(job.isNull());

        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(deliveries, 0);
    }
}

// The CRC-32 goes beside the SHA-256, from the same pass, as U-Boot's
// `crc32` prints it; fed in any slicing it is the same.
TEST_F(ImageHashTest, Crc32IsUBootsAndZlibs)
{
    QByteArray big(5 * 1024 * 1024 + 7, Qt::Uninitialized);
    QRandomGenerator(99).fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
    struct Case
    {
        const char *name;
        QByteArray contents;
        quint32 crc32;
    };
    std::vector<Case> cases = {
        {"empty", "", 0x00000000u},
        {"the check value", "123456789", 0xcbf43926u},
        {"one byte", "a", 0xe8b7be43u},
        {"a sentence", "The quick brown fox jumps over the lazy dog", 0x414fa339u},
    };
#ifdef VELMORA_TEST_ZLIB
    cases.push_back({"big, against zlib", big,
                     quint32(::crc32(0L, reinterpret_cast<const Bytef *>(big.constData()), uInt(big.size())))});
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Crc32 whole;
        whole.add(c.contents);
        EXPECT_EQ(whole.value(), c.crc32);

        Crc32 pieces;
        qsizetype at = 0;
        for (qsizetype step = 1; at < c.contents.size(); step = step * 3 + 1) {
            const qsizetype length = std::min(step, c.contents.size() - at);
            pieces.add(QByteArrayView(c.contents.constData() + at, length));
            at += length;
        }
        EXPECT_EQ(pieces.value(), c.crc32);

        const base::Result<ImageDigest> hashed = HashImageFile(write(QStringLiteral("crc.img"), c.contents));
        ASSERT_TRUE(hashed) << hashed.reason();
        const ImageDigest &digest = hashed.value();
        EXPECT_EQ(digest.crc32, c.crc32);
        EXPECT_EQ(digest.crc32Hex(), QStringLiteral("%1").arg(c.crc32, 8, 16, QLatin1Char('0')));
        EXPECT_EQ(digest.sha256,
                  QString::fromLatin1(QCryptographicHash::hash(c.contents, QCryptographicHash::Sha256).toHex()));
    }
    Crc32 check;
    check.add("123456789");
    ImageDigest shown;
    shown.crc32 = check.value();
    EXPECT_EQ(shown.crc32Hex(), QStringLiteral("cbf43926"));
}
