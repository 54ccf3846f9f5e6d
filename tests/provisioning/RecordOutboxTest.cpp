// The outbox of record rows the line's database did not take: rows come
// back as they went in and in order, a flush drops only what went out,
// and nothing another writer adds meanwhile is lost. The database's side
// (a row sent twice is stored once) is tried on a real server in the
// command line's pool tests.

#include "provisioning/RecordOutbox.h"
#include "platform/ResultText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <unistd.h>

using provisioning::PoolOutcome;
using provisioning::PoolRecordRow;
using provisioning::PoolReply;
using provisioning::RecordOutbox;

namespace {

PoolRecordRow sampleRow(int number)
{
    provisioning::RecordEntry entry;
    entry.time = QDateTime(QDate(2026, 12, 16), QTime(9, 14, 3, 127), QTimeZone::utc());
    entry.host = QStringLiteral("bench-%1").arg(number);
    entry.port = QStringLiteral("COM1");
    entry.device = QStringLiteral("/dev/ttyUSB0");
    entry.boardType = QStringLiteral("265 Series F");
    entry.model = QStringLiteral("=1+2, \"quoted\"\r\nline");
    entry.action = QStringLiteral("flash-kernel");
    entry.imageFile = QStringLiteral("uImage");
    entry.imageSize = number % 2 ? -1 : 1572941;
    entry.imageSha256 = QStringLiteral("ab").repeated(32);
    entry.macAddress = QStringLiteral("02:00:00:00:00:%1").arg(number, 2, 10, QLatin1Char('0'));
    entry.ok = number % 2 == 0;
    entry.reason = QString::fromUtf8("보드가 응답하지 않음");
    return provisioning::NewPoolRow(entry, number % 3 ? QStringLiteral("line-1") : QString());
}

void expectSameRow(const PoolRecordRow &got, const PoolRecordRow &want)
{
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.pool, want.pool);
    EXPECT_EQ(got.entry.time, want.entry.time);
    EXPECT_EQ(got.entry.host, want.entry.host);
    EXPECT_EQ(got.entry.port, want.entry.port);
    EXPECT_EQ(got.entry.device, want.entry.device);
    EXPECT_EQ(got.entry.boardType, want.entry.boardType);
    EXPECT_EQ(got.entry.model, want.entry.model);
    EXPECT_EQ(got.entry.action, want.entry.action);
    EXPECT_EQ(got.entry.imageFile, want.entry.imageFile);
    EXPECT_EQ(got.entry.imageSize, want.entry.imageSize);
    EXPECT_EQ(got.entry.imageSha256, want.entry.imageSha256);
    EXPECT_EQ(got.entry.macAddress, want.entry.macAddress);
    EXPECT_EQ(got.entry.ok, want.entry.ok);
    EXPECT_EQ(got.entry.reason, want.entry.reason);
}

PoolReply taken()
{
    return {PoolOutcome::Done, {}, {}};
}

PoolReply unreachable()
{
    return {PoolOutcome::Unreachable, {}, QStringLiteral("Can't reach the pool database.")};
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class RecordOutboxTest : public ::testing::Test
{
protected:
    QTemporaryDir m_dir;
    const QString m_recordPath = m_dir.filePath(QStringLiteral("velmora/provisioning.csv"));
    const RecordOutbox m_outbox{m_recordPath};
};

} // namespace

TEST_F(RecordOutboxTest, RowsComeBackAsTheyWentInOldestFirst)
{
    EXPECT_EQ(m_outbox.path(), m_dir.filePath(QStringLiteral("velmora/provisioning-outbox.jsonl")));
    EXPECT_TRUE(m_outbox.read().value().rows.empty());
    std::vector<PoolRecordRow> rows;
    for (int number = 1; number <= 4; ++number) {
        rows.push_back(sampleRow(number));
        ASSERT_TRUE(m_outbox.add(rows.back()).ok());
    }
    const base::Result<RecordOutbox::Contents> read = m_outbox.read();
    ASSERT_TRUE(read) << read.reason();
    const RecordOutbox::Contents &contents = read.value();
    ASSERT_EQ(contents.rows.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        expectSameRow(contents.rows[i], rows[i]);
    }
}

TEST_F(RecordOutboxTest, AFlushStopsAtTheFirstRowNotTakenAndDropsOnlyWhatWent)
{
    const PoolRecordRow rows[] = {sampleRow(1), sampleRow(2), sampleRow(3)};
    for (const PoolRecordRow &row : rows)
        ASSERT_TRUE(m_outbox.add(row).ok());
    QStringList offered;
    const RecordOutbox::Flush flushed = m_outbox.flush([&](const PoolRecordRow &row) {
        offered << row.id;
        return offered.size() == 1 ? taken() : unreachable();
    });
    EXPECT_EQ(offered, (QStringList{rows[0].id, rows[1].id})) << "oldest first, none after a refusal";
    EXPECT_EQ(flushed.sent, 1);
    EXPECT_EQ(flushed.left, 2);
    EXPECT_EQ(flushed.failure.outcome, PoolOutcome::Unreachable);
    EXPECT_FALSE(flushed.ok());
    const RecordOutbox::Contents left = m_outbox.read().value();
    ASSERT_EQ(left.rows.size(), 2u);
    expectSameRow(left.rows[0], rows[1]);
    expectSameRow(left.rows[1], rows[2]);

    // Everything goes: the outbox is gone.
    const RecordOutbox::Flush all = m_outbox.flush([](const PoolRecordRow &) { return taken(); });
    EXPECT_EQ(all.sent, 2);
    EXPECT_TRUE(all.ok());
    EXPECT_FALSE(QFile::exists(m_outbox.path()));
}

// Rows travel without the lock: one that another station adds meanwhile
// must survive the flush that drops the rows sent.
TEST_F(RecordOutboxTest, ARowAddedWhileAFlushSendsIsKept)
{
    ASSERT_TRUE(m_outbox.add(sampleRow(1)).ok());
    ASSERT_TRUE(m_outbox.add(sampleRow(2)).ok());
    const PoolRecordRow late = sampleRow(3);
    const RecordOutbox other(m_recordPath);
    const RecordOutbox::Flush flushed = m_outbox.flush([&](const PoolRecordRow &) {
        static_cast<void>(other.add(late));
        return taken();
    });
    EXPECT_EQ(flushed.sent, 2);
    const RecordOutbox::Contents left = m_outbox.read().value();
    ASSERT_EQ(left.rows.size(), 2u) << readBytes(m_outbox.path()).toStdString();
    EXPECT_EQ(left.rows[0].id, late.id);
    EXPECT_EQ(left.rows[1].id, late.id);
}

// What a crash left (half a line, a line that is no row, a temporary file
// of an interrupted flush) is never sent, never glued to a new row, and
// never lost.
TEST_F(RecordOutboxTest, LeftoversOfACrashAreKeptApartAndNotSent)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(m_outbox.path()).path()));
    {
        QFile file(m_outbox.path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a row\n{\"id\":\"half");
    }
    const QString stale = QFileInfo(m_outbox.path()).path() + QStringLiteral("/.provisioning-outbox.jsonl.tmp-Ab12Cd");
    {
        QFile file(stale);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const PoolRecordRow row = sampleRow(1);
    ASSERT_TRUE(m_outbox.add(row).ok());
    const RecordOutbox::Contents contents = m_outbox.read().value();
    ASSERT_EQ(contents.rows.size(), 1u) << readBytes(m_outbox.path()).toStdString();
    expectSameRow(contents.rows[0], row);
    EXPECT_EQ(contents.unreadable, 2);

    QStringList offered;
    const RecordOutbox::Flush flushed = m_outbox.flush([&](const PoolRecordRow &each) {
        offered << each.id;
        return taken();
    });
    EXPECT_EQ(offered, QStringList{row.id});
    EXPECT_EQ(flushed.left, 2);
    EXPECT_EQ(readBytes(m_outbox.path()), QByteArray("not a row\n{\"id\":\"half\n"));
    EXPECT_FALSE(QFile::exists(stale));
}

// Velmora may run as root: a link planted in the outbox's place is not
// followed, and the file it points at stays as it was.
TEST_F(RecordOutboxTest, APlantedLinkIsNotFollowed)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(m_outbox.path()).path()));
    const QString victim = m_dir.filePath(QStringLiteral("victim"));
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious\n");
    }
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(m_outbox.path()).constData()), 0);
    const base::Result<void> added = m_outbox.add(sampleRow(1));
    EXPECT_FALSE(added.ok());
    EXPECT_TRUE(platform::ReasonText(added).contains(m_outbox.path())) << added.reason();
    EXPECT_EQ(readBytes(victim), QByteArray("precious\n"));
    EXPECT_FALSE(m_outbox.read().ok());
}
