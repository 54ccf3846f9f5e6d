/*
 * Tests how provisioning records become CSV and how AppendRecord() puts them in a file that
 * several writers may share. The RecordCsv tests compare single cells and rows with literal text.
 * The RecordFileTest ones append sample entries inside a temporary folder and compare the whole
 * file, byte for byte, with the BOM, the header and the output of RecordCsvRow(). Where rows are
 * parsed again, FieldsOf() works out the expected cells from the entry without RecordCsvRow(), so
 * an error there cannot confirm itself. The last tests take the file lock by hand and then run two
 * helper processes against one file.
 */
#include "provisioning/RecordFile.h"
#include "RecordSamples.h"
#include "support/Csv.h"
#include "support/FileLimits.h"
#include "support/SavedVariable.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace provisioning;
using testsupport::ParseCsv;
using testsupport::SavedVariable;

namespace {

// Kept apart from the header because RecordCsvHeader() comes without it, and because the tests cut
// these three bytes off before they parse a file; left in, they would stick to the first column's
// name.
const QByteArray kBom("\xEF\xBB\xBF");
const QByteArray kHeader(
    "time,host,port,device,board_type,model,action,image,image_size,image_sha256,mac,result,reason,verified,crc32\r\n");

// Gives the cells of exactly one record. Anything else comes back as a one-cell list holding the
// raw row, so that the caller's comparison fails and prints what was there.
QStringList ParseRow(const QByteArray &row)
{
    const std::optional<std::vector<QStringList>> records = ParseCsv(row);
    if (!records || records->size() != 1)
        return {QStringLiteral("<not one record: %1>").arg(QString::fromUtf8(row))};
    return records->front();
}

// A file that can't be opened reads as a marker text, so it can't pass for an empty one in a
// comparison.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Opening with WriteOnly truncates, so a test may call this again on the same path and start from
// just these bytes.
bool WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What a row's cells read back as: the entry's text, with the apostrophe
// that keeps a spreadsheet from running a formula.
QStringList FieldsOf(const RecordEntry &entry)
{
    // The guard looks at the first character alone: "-ENOENT" becomes "'-ENOENT" while "a=b-c"
    // stays. The empty value needs its own check, because left(1) of it is empty and contains()
    // finds an empty string in any text.
    auto text = [](const QString &value) {
        return QStringLiteral("=+-@\t\r").contains(value.left(1)) && !value.isEmpty() ? "'" + value : value;
    };
    // The order must be that of kHeader, 15 cells in all. Action, hash, MAC, verified and CRC-32
    // are expected without the apostrophe guard. A size below zero leaves its cell empty, but a
    // size of 0 is written as "0".
    return {entry.time.toUTC().toString("yyyy-MM-ddTHH:mm:ssZ"),
            text(entry.host),
            text(entry.port),
            text(entry.device),
            text(entry.boardType),
            text(entry.model),
            entry.action,
            text(entry.imageFile),
            entry.imageSize < 0 ? QString() : QString::number(entry.imageSize),
            entry.imageSha256,
            entry.macAddress,
            entry.ok ? "ok" : "failed",
            text(entry.reason),
            entry.verified,
            entry.imageCrc32};
}

// True once a process or thread waits for a flock() on the file with this
// inode. /proc/locks marks a waiter with "->" and ends the file's ID with
// ":<inode> ".
bool SomeoneWaitsForLock(ino_t inode)
{
    QFile locks("/proc/locks");
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    // The colon and the space bound the number on both sides: ":12 " matches neither ":112 " nor
    // ":123 ".
    const QByteArray id = ':' + QByteArray::number(quint64(inode)) + ' ';
    for (const QByteArray &line : locks.readAll().split('\n')) {
        if (line.contains("-> FLOCK") && line.contains(id))
            return true;
    }
    return false;
}

// Builds the expected text from the errno at run time, so the tests don't depend on one wording or
// language of the system's messages.
QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

TEST(RecordCsv, CellsAreQuotedAndGuardedForSpreadsheets)
{
    struct Case
    {
        const char *value;
        const char *cell;
    };
    // Two rules meet here. A comma, quote, CR or LF puts the cell in quotes and doubles the quotes
    // inside; a first character of = + - @ tab or CR gets an apostrophe. When both apply, the
    // apostrophe goes inside the quotes, as "\rstart" shows. A leading tab is guarded but not
    // quoted, and a leading space before "=" turns the guard off.
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"line1\r\nline2", "\"line1\r\nline2\""},
        {"line1\nline2", "\"line1\nline2\""},
        {"cr\ronly", "\"cr\ronly\""},
        {"=SUM(A1:A2)", "'=SUM(A1:A2)"},
        {"+1", "'+1"},
        {"-ENOENT", "'-ENOENT"},
        {"@cmd", "'@cmd"},
        {"\tindented", "'\tindented"},
        {"\rstart", "\"'\rstart\""},
        {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
        {"a=b-c", "a=b-c"},
        {" =not a formula", " =not a formula"},
        {"'quoted already", "'quoted already"},
        {"로고.jpg", "로고.jpg"},
        {"naïve ✓ 😀", "naïve ✓ 😀"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(RecordCsvCell(QString::fromUtf8(c.value)), QByteArray(c.cell));
    }
}

TEST(RecordCsv, HeaderNamesTheColumnsInOrder)
{
    EXPECT_EQ(RecordCsvHeader(), kHeader);
}

TEST(RecordCsv, RowsHoldTheEntrysFieldsInColumnOrder)
{
    RecordEntry full;
    // 13:05:06.789 at nine hours east of UTC must come out as 04:05:06Z: the row is in UTC and
    // drops the milliseconds.
    full.time = QDateTime(QDate(2026, 12, 16), QTime(13, 5, 6, 789), Qt::OffsetFromUTC, 9 * 3600);
    full.host = "bench-7";
    full.port = "COM3";
    full.device = "/dev/ttyUSB2";
    full.boardType = QString::fromUtf8("시리즈 A");
    full.model = "VX-100, rev \"B\"";
    full.action = Describe(ImageKind::Kernel).action;
    full.imageFile = "uImage";
    full.imageSize = 4194304;
    full.imageSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    full.macAddress = "00:11:22:33:44:55";
    full.ok = true;
    full.verified = "crc32+readback";
    full.imageCrc32 = "6b0c3cad";

    // Only the action and the reason are set, so the expected row also pins the defaults of a new
    // entry, among them that it counts as failed.
    RecordEntry failed;
    failed.action = action::kReset;
    failed.reason = "-> no answer\r\nafter 5 s";

    const QByteArray fullRow = RecordCsvRow(full);
    // Checked on the raw bytes, because the parsed cells no longer show how the row ended.
    EXPECT_TRUE(fullRow.endsWith("\r\n"));
    EXPECT_EQ(ParseRow(fullRow),
              QStringList({"2026-12-16T04:05:06Z", "bench-7", "COM3", "/dev/ttyUSB2", QString::fromUtf8("시리즈 A"),
                           "VX-100, rev \"B\"", "flash-kernel", "uImage", "4194304",
                           "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "00:11:22:33:44:55",
                           "ok", "", "crc32+readback", "6b0c3cad"}));
    // No time, size -1 and no hash leave their cells empty.
    EXPECT_EQ(
        ParseRow(RecordCsvRow(failed)),
        QStringList({"", "", "", "", "", "", "reset", "", "", "", "", "failed", "'-> no answer\r\nafter 5 s", "", ""}));
}

// Each test gets a fixture and a temporary folder of its own, which is removed with its contents
// at the end. If the folder can't be made, the failed assertion in SetUp() keeps the test body
// from running.
class RecordFileTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

TEST_F(RecordFileTest, NewFileGetsFoldersAndTheHeaderOnce)
{
    // Neither "data" nor "velmora" exists yet, so the first append has to make both folders as
    // well as the file.
    const QString file = path("data/velmora/provisioning.csv");
    QByteArray expected = kBom + kHeader;
    for (int i = 0; i < 3; ++i) {
        const RecordEntry entry = samples::Entry("a", i);
        const base::Result<void> result = AppendRecord(file, entry);
        ASSERT_TRUE(result.ok()) << result.reason();
        expected += RecordCsvRow(entry);
    }
    EXPECT_EQ(ReadAll(file), expected);

    struct stat info
    { };
    // Looks at "data", the upper of the two new folders: the private mode must hold for the
    // parents made on the way, not just for the last folder.
    ASSERT_EQ(::stat(QFile::encodeName(path("data")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(RecordFileTest, ForeignFilesAreAppendedToAsTheyAre)
{
    struct Case
    {
        const char *before;
        const char *joint; // what goes between the old text and our row
    };
    // A text that ends in a line break, even a bare LF, is joined directly; one that stops in
    // mid-line first gets a CRLF, so that our row doesn't run on from it. The last case has a BOM
    // but other columns than ours and must get no second header.
    const Case cases[] = {
        {"when;who\nyesterday;me\n", ""},
        {"when;who\r\nyesterday;me", "\r\n"},
        {"\xEF\xBB\xBFtime,host\r\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        const QString file = path("foreign.csv");
        ASSERT_TRUE(WriteAll(file, c.before));
        const RecordEntry entry = samples::Entry("b", 0);
        const base::Result<void> result = AppendRecord(file, entry);
        ASSERT_TRUE(result.ok()) << result.reason();
        EXPECT_EQ(ReadAll(file), QByteArray(c.before) + c.joint + RecordCsvRow(entry));
    }
}

TEST_F(RecordFileTest, ErrorsComeBackWithTheSystemsReason)
{
    ASSERT_TRUE(WriteAll(path("plain-file"), "x"));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder"));
    // Nobody reads from this FIFO, so a plain blocking open for writing would hang the test
    // instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);

    struct Case
    {
        const char *name;
        QString reason;
        int systemError; // the errno behind the reason; 0 for our own refusal
    };
    const Case cases[] = {
        {"plain-file/velmora/provisioning.csv", SystemReason(ENOTDIR), ENOTDIR},
        {"folder", SystemReason(EISDIR), EISDIR},
        {"fifo", "not a regular file", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const base::Result<void> result = AppendRecord(path(c.name), samples::Entry("c", 0));
        EXPECT_FALSE(result.ok());
        // Asks for a path inside the test's folder but not for a particular one: for the first
        // case the trouble lies with a parent, not with the record file.
        EXPECT_TRUE(platform::ReasonText(result).startsWith(m_dir.path())) << result.reason();
        EXPECT_TRUE(platform::ReasonText(result).endsWith(": " + c.reason)) << result.reason();
        EXPECT_EQ(result.systemError(), c.systemError);
    }
    EXPECT_EQ(ReadAll(path("plain-file")), "x");
}

// A full disk (here the process's file size limit) that takes only part of
// a row: the part is taken back, and the next row starts a line of its own.
TEST_F(RecordFileTest, AHalfWrittenRowIsTakenBack)
{
    const QString file = path("provisioning.csv");
    const RecordEntry first = samples::Entry("full", 1);
    const RecordEntry cut = samples::Entry("full", 2);
    const RecordEntry after = samples::Entry("full", 3);
    ASSERT_TRUE(AppendRecord(file, first).ok());
    const QByteArray before = ReadAll(file);
    ASSERT_EQ(before, kBom + kHeader + RecordCsvRow(first));

    base::Result<void> failed;
    {
        // The limit falls in the middle of the row. With 300 bytes in the file and a row of 200,
        // it is 400: the first 100 bytes of the row fit and the rest do not. The block ends the
        // limit's life before the next append, which needs a file larger than that.
        const testsupport::FileSizeLimit limit(rlim_t(before.size() + RecordCsvRow(cut).size() / 2));
        failed = AppendRecord(file, cut);
    }
    EXPECT_FALSE(failed.ok());
    EXPECT_TRUE(platform::ReasonText(failed).startsWith(file)) << failed.reason();
    EXPECT_EQ(ReadAll(file), before);

    const base::Result<void> next = AppendRecord(file, after);
    ASSERT_TRUE(next.ok()) << next.reason();
    const QByteArray text = ReadAll(file);
    EXPECT_EQ(text, before + RecordCsvRow(after));
    const std::optional<std::vector<QStringList>> records = ParseCsv(text.mid(kBom.size()));
    ASSERT_TRUE(records);
    // The header and two rows: the cut entry must leave no trace, not even an empty record.
    ASSERT_EQ(records->size(), 3u);
    EXPECT_EQ(records->at(1), FieldsOf(first));
    EXPECT_EQ(records->at(2), FieldsOf(after));
}

// Someone who may write the record's folder plants a link where the record
// goes: nothing is written through it, whether its target exists or not.
TEST_F(RecordFileTest, APlantedLinkIsNeverFollowed)
{
    // The targets live in a folder of their own, outside the one that holds the record.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString existing = elsewhere.filePath("passwd");
    ASSERT_TRUE(WriteAll(existing, "root:x:0:0\n"));
    const QString missing = elsewhere.filePath("created-by-root");

    for (const QString &target : {existing, missing}) {
        SCOPED_TRACE(target.toStdString());
        const QString file = path("velmora/provisioning.csv");
        ASSERT_TRUE(QDir().mkpath(path("velmora")));
        // Removes the link itself and not its target. The second round needs this, since symlink()
        // fails when the name is taken; in the first round there is nothing to remove.
        QFile::remove(file);
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(file).constData()), 0);

        const base::Result<void> result = AppendRecord(file, samples::Entry("link", 0));
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(platform::ReasonText(result).startsWith(file)) << result.reason();
        EXPECT_TRUE(platform::ReasonText(result).contains("link")) << result.reason();
    }
    EXPECT_EQ(ReadAll(existing), "root:x:0:0\n");
    EXPECT_FALSE(QFile::exists(missing));
}

// The record's folder is private: one of ours that others may write is
// made so; one that belongs to someone else is refused and left alone.
TEST_F(RecordFileTest, TheFolderIsPrivateOrRefused)
{
    const QString folder = path("velmora");
    const QByteArray name = QFile::encodeName(folder);
    const QString file = folder + "/provisioning.csv";
    ASSERT_TRUE(QDir().mkpath(folder));
    // Set explicitly, because the mode mkpath() gives depends on the process's umask.
    ASSERT_EQ(::chmod(name.constData(), 0777), 0);

    const base::Result<void> ours = AppendRecord(file, samples::Entry("ours", 0));
    ASSERT_TRUE(ours.ok()) << ours.reason();
    struct stat info
    { };
    ASSERT_EQ(::stat(name.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // The rest needs a folder that belongs to somebody else. The checks on our own folder have
    // already run by the time the test is skipped.
    if (!testsupport::CanGiveFilesAway())
        GTEST_SKIP() << "only root can give the folder to another user";
    // With the old record gone, the folder is empty, so isEmpty() below proves that the refused
    // append created nothing. The mode must be opened up again too, as the first append narrowed
    // it to 0700.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_EQ(::chmod(name.constData(), 0777), 0);
    // A group of -1 leaves the group as it is; only the owner changes.
    ASSERT_EQ(::chown(name.constData(), testsupport::kNobodyUid, gid_t(-1)), 0);
    const base::Result<void> theirs = AppendRecord(file, samples::Entry("theirs", 0));
    EXPECT_FALSE(theirs.ok());
    EXPECT_TRUE(platform::ReasonText(theirs).contains(folder + " is not a private folder of yours")) << theirs.reason();
    EXPECT_TRUE(platform::ReasonText(theirs).contains("uid 65534")) << theirs.reason();
    EXPECT_TRUE(QDir(folder).isEmpty());
    ASSERT_EQ(::stat(name.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0777u);
    EXPECT_EQ(info.st_uid, testsupport::kNobodyUid);
}

TEST(RecordPath, DefaultFollowsXdgDataHome)
{
    const SavedVariable home("HOME");
    const SavedVariable dataHome("XDG_DATA_HOME");
    qputenv("HOME", "/home/tech");

    struct Case
    {
        const char *dataHome; // nullptr: unset
        const char *path;
    };
    // An empty or relative XDG_DATA_HOME counts as unset and falls back to .local/share under
    // HOME. A trailing slash must not end up doubled in the path.
    const Case cases[] = {
        {"/srv/data", "/srv/data/velmora/provisioning.csv"},
        {"/srv/data/", "/srv/data/velmora/provisioning.csv"},
        {nullptr, "/home/tech/.local/share/velmora/provisioning.csv"},
        {"", "/home/tech/.local/share/velmora/provisioning.csv"},
        {"relative/data", "/home/tech/.local/share/velmora/provisioning.csv"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dataHome ? c.dataHome : "(unset)");
        if (c.dataHome)
            qputenv("XDG_DATA_HOME", c.dataHome);
        else
            qunsetenv("XDG_DATA_HOME");
        EXPECT_EQ(DefaultRecordPath(), QString(c.path));
    }
}

// While one writer holds the lock to create the file, another waits and
// then finds the header there.
TEST_F(RecordFileTest, AWriterWaitsForTheOneCreatingTheFile)
{
    const QString file = path("provisioning.csv");
    QFile first(file);
    ASSERT_TRUE(first.open(QIODevice::ReadWrite));
    // A flock() belongs to the open file and not to the process, so the thread below, which opens
    // the file for itself, blocks on it just as another process would.
    ASSERT_EQ(::flock(first.handle(), LOCK_EX), 0);
    struct stat info
    { };
    ASSERT_EQ(::fstat(first.handle(), &info), 0);

    base::Result<void> result;
    std::thread second([&] { result = AppendRecord(file, samples::Entry("second", 0)); });
    // The answer is kept and checked after join(). Returning from the test at this point would
    // destroy a thread that is still joinable, which ends the whole process.
    const bool waited = testsupport::WaitUntil([&] { return SomeoneWaitsForLock(info.st_ino); }, 30000);

    const QByteArray created = kBom + kHeader + RecordCsvRow(samples::Entry("first", 0));
    // Goes through the descriptor, past QFile's buffer, so the bytes are in the file before the
    // lock is released. The file was empty when the second writer began to wait, so it must decide
    // about the header after it has the lock, not before.
    EXPECT_EQ(::write(first.handle(), created.constData(), created.size()), created.size());
    ASSERT_EQ(::flock(first.handle(), LOCK_UN), 0);
    second.join();

    EXPECT_TRUE(waited);
    EXPECT_TRUE(result.ok()) << result.reason();
    EXPECT_EQ(ReadAll(file), created + RecordCsvRow(samples::Entry("second", 0)));
}

TEST_F(RecordFileTest, TwoProcessesAppendingAtOnceShareOneHeader)
{
    constexpr int kPerWriter = 500;
    const QStringList writers = {"left", "right"};
    const QString file = path("shared/provisioning.csv");

    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QString &writer : writers) {
        processes.push_back(std::make_unique<QProcess>());
        // Passes on the reason a helper prints when an append fails, while its standard output
        // stays readable here for the "ready" line.
        processes.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        processes.back()->start(VELMORA_RECORD_APPENDER_PATH, {file, writer, QString::number(kPerWriter)});
    }
    // Both helpers must have reported in before either is told to go; otherwise the first could be
    // done before the second has started, and there would be no race for the header.
    for (const auto &process : processes) {
        ASSERT_TRUE(process->waitForStarted(60000)) << process->errorString().toStdString();
        ASSERT_TRUE(process->waitForReadyRead(60000));
        ASSERT_EQ(process->readAllStandardOutput(), "ready\n");
    }
    // Both are spinning until told; tell them as close together as we can.
    for (const auto &process : processes)
        process->write("go\n");
    // write() on a QProcess only fills a buffer; this pushes it out. The helper just polls for
    // readable input, so the text itself doesn't matter.
    for (const auto &process : processes)
        ASSERT_TRUE(process->waitForBytesWritten(60000));
    for (const auto &process : processes) {
        ASSERT_TRUE(process->waitForFinished(240000)) << process->errorString().toStdString();
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
    }

    const QByteArray text = ReadAll(file);
    ASSERT_TRUE(text.startsWith(kBom + kHeader));
    EXPECT_EQ(text.count(kBom), 1);
    const std::optional<std::vector<QStringList>> records = ParseCsv(text.mid(kBom.size()));
    ASSERT_TRUE(records);
    // One header and 2 * 500 rows, 1001 records in all.
    ASSERT_EQ(records->size(), 1u + writers.size() * kPerWriter);

    // Each writer's rows come back whole and in its own order.
    std::map<QString, int> next;
    for (std::size_t r = 1; r < records->size(); ++r) {
        const QStringList &fields = records->at(r);
        ASSERT_EQ(fields.size(), 15) << r;
        const QString writer = fields.at(1).mid(QStringLiteral("bench-").size());
        ASSERT_TRUE(writers.contains(writer)) << fields.at(1).toStdString();
        // A writer's counter starts at 0 when it is first seen and names the entry its next row
        // must hold. The two writers may interleave freely, but a lost, doubled or swapped row
        // makes the comparison below fail.
        const int index = next[writer]++;
        ASSERT_EQ(fields, FieldsOf(samples::Entry(writer, index))) << "row " << r;
    }
    for (const QString &writer : writers)
        EXPECT_EQ(next[writer], kPerWriter) << writer.toStdString();
}
