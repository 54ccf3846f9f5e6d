/*
 * Runs console::ConsoleLog against real files in a temporary folder and reads back what it wrote:
 * line text, time stamps, names, permissions, the size bound and the reports of trouble. The
 * fixture starts a log with a fixed connect time and gathers its trouble signals; a test feeds
 * board bytes or adds local text, then closes the log and parses the file. Lines and reports may
 * arrive some time after the call that caused them, so tests poll with WaitUntil before looking at
 * a log that is still open. An unfinished last line gets into the file only at close.
 */
#include "console/ConsoleLog.h"

#include "support/FileLimits.h"
#include "support/SavedVariable.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

using console::ConsoleLog;

namespace {

// Fixed, so that the names of the log files are known beforehand and two logs of one port clash on
// purpose.
const QDateTime kConnectTime(QDate(2026, 12, 16), QTime(9, 14, 3));

using testsupport::WaitUntil;

// Wall clock in milliseconds since the epoch, the same scale as LogLine::msecs, so the two can be
// compared directly.
qint64 Now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Lets the clock move on, so that what comes next has a later time stamp.
void LetTimePass()
{
    // 20 ms is well above the 1 ms resolution of the stamps. A failed ASSERT here returns from
    // this helper only; the calling test goes on.
    const qint64 start = Now();
    ASSERT_TRUE(WaitUntil([&] { return Now() >= start + 20; }));
}

// A file that is missing or cannot be opened reads as empty, so this can be polled before the log
// has written anything.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One parsed line of a log. text is what follows the stamp and its separating space; the prefix of
// the program's own lines is still part of it.
struct LogLine
{
    qint64 msecs = -1; // the time stamp, since the epoch
    QString text;
};

// The lines of a log; a line without a well-formed time stamp fails the test.
std::vector<LogLine> ParseLog(const QByteArray &content)
{
    // The part after the stamp is optional, so a blank console line is accepted with or without a
    // space behind its stamp; either way its text is empty.
    static const QRegularExpression form(
        QStringLiteral("^([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3})(?: (.*))?$"));
    std::vector<LogLine> lines;
    // Even a last line that the board never finished has to be closed with a newline; an empty log
    // is fine.
    if (!content.isEmpty() && !content.endsWith('\n'))
        ADD_FAILURE() << "the log ends in the middle of a line";
    // Skipping empty parts removes the piece behind the final newline. Blank console lines
    // survive, because they still carry a stamp.
    for (const QString &line : QString::fromUtf8(content).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = form.match(line);
        if (!match.hasMatch()) {
            ADD_FAILURE() << "no time stamp: " << line.toStdString();
            continue;
        }
        // The pattern checks digits only, so a month of 13 gets this far and is caught by isValid.
        // The stamp names no time zone and is read as local time.
        const QDateTime time = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
        EXPECT_TRUE(time.isValid()) << line.toStdString();
        lines.push_back({time.toMSecsSinceEpoch(), match.captured(2)});
    }
    return lines;
}

QStringList Texts(const std::vector<LogLine> &lines)
{
    QStringList texts;
    for (const LogLine &line : lines)
        texts << line.text;
    return texts;
}

// The modification time is set by hand because the log judges by age which files to delete first.
// Qt needs the file open for setFileTime.
void WriteFile(const QString &path, qint64 size, const QDateTime &modified)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(QByteArray(size, 'x')), size);
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

} // namespace

// Gives each test its own temporary folder and an empty list of troubles. A test may run several
// logs side by side; their reports all end up in the same list.
class ConsoleLogTest : public ::testing::Test
{
protected:
    // A subfolder that does not exist at first: the log has to make it, and a test that plants
    // files there calls mkpath before.
    QString folder() const { return m_dir.path() + QStringLiteral("/logs"); }

    // The default bound of 1 << 30 bytes is far more than a test writes, so it plays no part
    // unless a test passes its own. An empty inFolder means folder().
    std::unique_ptr<ConsoleLog> startLog(qint64 maxBytes = qint64(1) << 30,
                                         const QString &port = QStringLiteral("COM3"),
                                         const QString &inFolder = QString())
    {
        auto log = std::make_unique<ConsoleLog>(inFolder.isEmpty() ? folder() : inFolder, port, maxBytes, kConnectTime);
        // Connected once the constructor has returned, so only what is emitted later is gathered.
        // The lambda holds this, so a log must not outlive the fixture; the tests keep theirs as
        // locals.
        QObject::connect(log.get(), &ConsoleLog::trouble, [this](const QString &text) { m_troubles << text; });
        return log;
    }

    // Closing comes first because it writes the unfinished last line; filePath() is still needed
    // after that.
    std::vector<LogLine> closeAndRead(ConsoleLog &log)
    {
        log.close();
        return ParseLog(ReadAll(log.filePath()));
    }

    // One call is one chunk, so a test decides where the bytes are cut.
    void feed(ConsoleLog &log, const QByteArray &bytes) { log.addBoardOutput(bytes.constData(), bytes.size()); }

    QTemporaryDir m_dir;
    // In order of arrival. Tests of a failure check that its size is exactly 1: the trouble is
    // told, and told once.
    QStringList m_troubles;
};

TEST_F(ConsoleLogTest, ReadsTheBoardsBytesAsThePaneShowsThem)
{
    // lines holds the expected texts without their stamps, one entry per log line.
    struct Case
    {
        const char *what;
        std::vector<QByteArray> chunks;
        QStringList lines;
    };
    // A CR followed by text ends a log line, so each state of a progress line is kept, while CR LF
    // counts as one end even when cut in two. In the countdown, three backspaces take back the
    // space, the digit and the space of " 3 ", then " 2 " is put there, and in the same way " 0 ".
    // A last line that is empty at close is not written at all.
    const Case cases[] = {
        {"CR LF and LF end lines; blank lines stay",
         {"U-Boot 2020.10\r\n", "\r\n=> printenv\nbaudrate=115200\n"},
         {"U-Boot 2020.10", "", "=> printenv", "baudrate=115200"}},
        {"CR LF split between chunks", {"a\r", "\nb\r", "\n"}, {"a", "b"}},
        {"LF CR", {"a\n\rb\n\r"}, {"a", "b"}},
        {"a progress line rewritten with CR keeps each state",
         {"Erasing at 0x100000 --  10% complete.\rErasing at 0x5e0000 -- 100% complete.\r\nOK\r\n"},
         {"Erasing at 0x100000 --  10% complete.", "Erasing at 0x5e0000 -- 100% complete.", "OK"}},
        {"a line ending in CR alone", {"Writing 50%\r"}, {"Writing 50%"}},
        {"a backspace takes back",
         {"Hit any key to stop autoboot:  3 ", "\b\b\b 2 ", "\b\b\b 0 \r\n"},
         {"Hit any key to stop autoboot:  0 "}},
        {"escapes are dropped, also across chunks", {"\x1b[1;32mOK\x1b[0m\r\n", "\x1b[", "0mplain\n"}, {"OK", "plain"}},
        {"UTF-8 split across chunks",
         {"\xed\x95", "\x9c\xea\xb8", "\x80\n"},
         {QString::fromUtf8("\xed\x95\x9c\xea\xb8\x80")}},
        {"the unfinished last line is written at close", {"done\r\n=> "}, {"done", "=> "}},
        {"a line taken back whole leaves nothing", {"a\nx\b"}, {"a"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<ConsoleLog> log = startLog();
        for (const QByteArray &chunk : c.chunks)
            feed(*log, chunk);
        EXPECT_EQ(Texts(closeAndRead(*log)), c.lines);
        // Frees the name for the next case, which has the same port and connect time; otherwise
        // its log would get a numbered name.
        QFile::remove(log->filePath());
    }
    EXPECT_TRUE(m_troubles.isEmpty()) << m_troubles.join('\n').toStdString();
}

// Own lines go in where the pane shows them: above the board's unfinished line.
TEST_F(ConsoleLogTest, OwnLinesKeepTheirPlace)
{
    const std::unique_ptr<ConsoleLog> log = startLog();
    feed(*log, "=> tftp uImage\r\n");
    // The line break inside the text makes two log lines, each with its own prefix.
    log->addLocalText(QStringLiteral("TFTP: sent uImage\nto 192.168.0.20"));
    feed(*log, "Bytes transferred = 3145728\r\n=> ");
    // The BEL is dropped, as it would be in board output. "=> " is still unfinished here, so it
    // comes after this line, at close.
    log->addLocalText(QStringLiteral("Done\x07."));
    EXPECT_EQ(Texts(closeAndRead(*log)),
              QStringList({"=> tftp uImage", "[Velmora] TFTP: sent uImage", "[Velmora] to 192.168.0.20",
                           "Bytes transferred = 3145728", "[Velmora] Done.", "=> "}));
}

TEST_F(ConsoleLogTest, EachLineIsStampedWhenItsFirstByteCame)
{
    const std::unique_ptr<ConsoleLog> log = startLog();
    // Each call is enclosed by two readings of the clock, and the pauses keep these spans apart,
    // so a stamp can fit only the call it came from.
    const qint64 beforeFirst = Now();
    feed(*log, "first half, ");
    const qint64 afterFirst = Now();
    LetTimePass();
    const qint64 beforeSecond = Now();
    feed(*log, "second half\nnext ");
    const qint64 afterSecond = Now();
    LetTimePass();
    const qint64 beforeOwn = Now();
    log->addLocalText(QStringLiteral("own"));
    const qint64 afterOwn = Now();
    LetTimePass();
    feed(*log, "line\n");

    const std::vector<LogLine> lines = closeAndRead(*log);
    ASSERT_EQ(Texts(lines), QStringList({"first half, second half", "[Velmora] own", "next line"}));
    EXPECT_GE(lines[0].msecs, beforeFirst);
    EXPECT_LE(lines[0].msecs, afterFirst);
    EXPECT_GE(lines[1].msecs, beforeOwn);
    EXPECT_LE(lines[1].msecs, afterOwn);
    // "next line" began in the second feed, so it bears that time although it was finished after
    // the own line. Stamps in a log therefore need not rise from line to line.
    EXPECT_GE(lines[2].msecs, beforeSecond);
    EXPECT_LE(lines[2].msecs, afterSecond);
}

TEST_F(ConsoleLogTest, IsNamedAfterThePortAndTheConnectTime)
{
    // The name goes down to whole seconds. Milliseconds are cut off, not rounded: 23:05:59.999 in
    // the next check gives 230559.
    EXPECT_EQ(ConsoleLog::FileName(QStringLiteral("COM3"), kConnectTime), QStringLiteral("COM3-20261216-091403.log"));
    EXPECT_EQ(ConsoleLog::FileName(QStringLiteral("COM10"), QDateTime(QDate(2027, 1, 2), QTime(23, 5, 59, 999))),
              QStringLiteral("COM10-20270102-230559.log"));

    struct Case
    {
        const char *name;
        bool isLog;
    };
    // The folder's bound deletes by this test of the name, so a wrong yes would cost the user a
    // file. After the port, eight digits and six digits only a number may follow, as in -2; a bare
    // dash, a letter, a trailing ~ or a leading dot rules the name out.
    const Case cases[] = {
        {"COM3-20261216-091403.log", true},    {"COM10-20261216-091403.log", true},
        {"COM3-20261216-091403-2.log", true},  {"COM3-20261216-091403-.log", false},
        {"COM3-20261216-091403-x.log", false}, {"COM3-20261216-091403.log~", false},
        {"COM3-2026121-091403.log", false},    {"notes.txt", false},
        {"COMx-20261216-091403.log", false},   {".COM3-20261216-091403.log", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ConsoleLog::IsLogFileName(QString::fromLatin1(c.name)), c.isLog) << c.name;

    // None of the three levels exists yet, so the log has to make them all, and the loop at the
    // end checks the mode of each.
    const QString deepFolder = m_dir.path() + QStringLiteral("/state/velmora/logs");
    const std::unique_ptr<ConsoleLog> log = startLog(qint64(1) << 30, QStringLiteral("COM3"), deepFolder);
    EXPECT_EQ(log->filePath(), deepFolder + QStringLiteral("/COM3-20261216-091403.log"));
    feed(*log, "secret\n");
    log->close();
    // A board's console can show passwords: the log is the user's alone.
    struct stat info
    { };
    ASSERT_EQ(::stat(QFile::encodeName(log->filePath()).constData(), &info), 0);
    // The mask keeps the permission, set-id and sticky bits and leaves out the file type, so the
    // comparison is exact.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    for (const QString &made :
         {QStringLiteral("/state"), QStringLiteral("/state/velmora"), QStringLiteral("/state/velmora/logs")}) {
        ASSERT_EQ(::stat(QFile::encodeName(m_dir.path() + made).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u) << made.toStdString();
    }
}

TEST_F(ConsoleLogTest, TheDefaultFolderFollowsXdgStateHome)
{
    const testsupport::SavedVariable home("HOME");
    const testsupport::SavedVariable stateHome("XDG_STATE_HOME");
    // A known home makes the expected paths of the fallback fixed strings.
    qputenv("HOME", "/home/tech");
    struct Case
    {
        const char *stateHome; // nullptr: unset
        const char *folder;
    };
    // Only an absolute XDG_STATE_HOME counts, and a slash at its end is not doubled. Unset, empty
    // and relative values all fall back to .local/state under HOME.
    const Case cases[] = {
        {"/srv/state", "/srv/state/velmora/logs"},
        {"/srv/state/", "/srv/state/velmora/logs"},
        {nullptr, "/home/tech/.local/state/velmora/logs"},
        {"", "/home/tech/.local/state/velmora/logs"},
        {"relative/state", "/home/tech/.local/state/velmora/logs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stateHome ? c.stateHome : "(unset)");
        if (c.stateHome)
            qputenv("XDG_STATE_HOME", c.stateHome);
        else
            qunsetenv("XDG_STATE_HOME");
        EXPECT_EQ(ConsoleLog::DefaultFolder(), QString::fromLatin1(c.folder));
    }
}

// Complete lines reach the file while the log is open; the unfinished one waits for the close.
TEST_F(ConsoleLogTest, CompleteLinesReachTheFileWithoutAClose)
{
    const std::unique_ptr<ConsoleLog> log = startLog();
    feed(*log, "U-Boot 2020.10\r\n=> ");
    // Waits for the whole line with its newline. The check after it then shows that "=> " is not
    // yet in the file.
    EXPECT_TRUE(WaitUntil([&] { return ReadAll(log->filePath()).endsWith(" U-Boot 2020.10\n"); }));
    EXPECT_EQ(Texts(ParseLog(ReadAll(log->filePath()))), QStringList({"U-Boot 2020.10"}));
    log->addLocalText(QStringLiteral("later"));
    EXPECT_TRUE(WaitUntil([&] { return ReadAll(log->filePath()).endsWith(" [Velmora] later\n"); }));
    EXPECT_EQ(Texts(closeAndRead(*log)), QStringList({"U-Boot 2020.10", "[Velmora] later", "=> "}));
}

TEST_F(ConsoleLogTest, KeepsTheFolderToItsBoundOldestFirst)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    // The files lie in the past, one hour apart, so old[0] is the oldest and all of them are older
    // than the log started below.
    const QDateTime start = QDateTime::currentDateTime().addDays(-2);
    QStringList old;
    for (int i = 0; i < 5; ++i) {
        old << folder() + QStringLiteral("/COM1-20261201-00000%1.log").arg(i);
        WriteFile(old.last(), 4000, start.addSecs(3600 * i));
    }
    // Not a log: neither deleted nor counted.
    const QString notes = folder() + QStringLiteral("/notes.txt");
    WriteFile(notes, 50000, start.addDays(-1));

    // 5 files of 4000 bytes make 20000. Without two of them 12000 are left, which is within 13000,
    // so old[2] has to stay.
    const std::unique_ptr<ConsoleLog> log = startLog(13000);
    // At the start: 20000 bytes of logs, the two oldest go.
    ASSERT_TRUE(WaitUntil([&] { return !QFile::exists(old[0]) && !QFile::exists(old[1]); }));
    for (int i = 2; i < 5; ++i)
        EXPECT_TRUE(QFile::exists(old[i])) << i;

    // Growing, the log makes room by deleting the oldest of the rest.
    const QByteArray line = QByteArray(999, 'y') + '\n';
    // A stamp and its space take 24 bytes, so each line of 1000 takes 1024 in the file. 12000 and
    // 1024 exceed 13000 and old[2] goes; the 8000 left and two lines, 10048 together, fit again.
    feed(*log, line + line);
    ASSERT_TRUE(WaitUntil([&] { return !QFile::exists(old[2]); }));
    EXPECT_TRUE(QFile::exists(old[3]));
    EXPECT_TRUE(QFile::exists(old[4]));

    // With no other log left to delete, the log stops and says so once.
    feed(*log, line.repeated(12));
    // Twelve more lines are 12288 bytes, 14336 with the two already there: too much even with
    // old[3] and old[4] gone.
    ASSERT_TRUE(WaitUntil([&] { return !m_troubles.isEmpty(); }));
    EXPECT_FALSE(QFile::exists(old[3]));
    EXPECT_FALSE(QFile::exists(old[4]));
    feed(*log, line);
    log->addLocalText(QStringLiteral("not logged"));
    const std::vector<LogLine> lines = closeAndRead(*log);
    ASSERT_EQ(m_troubles.size(), 1);
    EXPECT_TRUE(m_troubles[0].contains(log->filePath())) << m_troubles[0].toStdString();
    EXPECT_TRUE(m_troubles[0].contains(QStringLiteral("MaxMB"))) << m_troubles[0].toStdString();
    // Just the first two lines: nothing of the twelve was written, nor anything that came after
    // the log had stopped.
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_LE(QFileInfo(log->filePath()).size(), 13000);
    // Although larger than the whole bound and older than the logs, the notes are untouched.
    EXPECT_EQ(ReadAll(notes).size(), 50000);
}

TEST_F(ConsoleLogTest, NeverDeletesALogStillBeingWritten)
{
    const std::unique_ptr<ConsoleLog> first = startLog(qint64(1) << 30, QStringLiteral("COM1"));
    feed(*first, QByteArray(3000, 'a') + '\n');
    // The line has to be in the file before its time is changed below, since a later write would
    // make the file new again.
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(first->filePath()).size() > 3000; }));
    // Older than anything else in the folder, but still in use.
    {
        QFile file(first->filePath());
        // ReadWrite because WriteOnly alone would empty the file.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addYears(-1), QFileDevice::FileModificationTime));
    }

    // The first log holds 3025 bytes, and the line fed next needs 2025 with its stamp, 5050
    // together and over 4000. The only file that could make room is in use, so it is the second
    // log that gives up.
    const std::unique_ptr<ConsoleLog> second = startLog(4000, QStringLiteral("COM2"));
    feed(*second, QByteArray(2000, 'b') + '\n');
    ASSERT_TRUE(WaitUntil([&] { return !m_troubles.isEmpty(); }));
    EXPECT_TRUE(QFile::exists(first->filePath()));
    feed(*first, "still here\n");
    EXPECT_EQ(Texts(closeAndRead(*first)), QStringList({QString(3000, 'a'), "still here"}));
    // Its one line never fitted, so the second log ends up empty.
    EXPECT_TRUE(closeAndRead(*second).empty());
    EXPECT_EQ(m_troubles.size(), 1);
}

// Someone who may write the log folder plants the next log's name as a
// link, or a reconnect in the same second finds its name taken: the log
// goes to a new file of its own, and what the name led to stays as it was.
TEST_F(ConsoleLogTest, ANameThatExistsMeansANewFile)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString target = elsewhere.filePath(QStringLiteral("shadow"));
    WriteFile(target, 10, QDateTime::currentDateTime());
    // A link to something that does not exist: opening the log through it would create this file.
    const QString missing = elsewhere.filePath(QStringLiteral("made-through-the-link"));
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QString name = folder() + QLatin1Char('/') + ConsoleLog::FileName(QStringLiteral("COM3"), kConnectTime);
    const QString second = folder() + QStringLiteral("/COM3-20261216-091403-2.log");
    const QString third = folder() + QStringLiteral("/COM3-20261216-091403-3.log");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(name).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(missing).constData(), QFile::encodeName(second).constData()), 0);

    const std::unique_ptr<ConsoleLog> log = startLog();
    // Both names are taken, the second by a link that leads nowhere, so the numbering goes on to
    // 3.
    EXPECT_EQ(log->filePath(), third);
    feed(*log, "console\n");
    EXPECT_EQ(Texts(closeAndRead(*log)), QStringList({"console"}));
    EXPECT_TRUE(m_troubles.isEmpty()) << m_troubles.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(ReadAll(target), QByteArray(10, 'x'));
    EXPECT_FALSE(QFile::exists(missing));

    // The same port in the same second again: the fourth name.
    const std::unique_ptr<ConsoleLog> again = startLog();
    EXPECT_EQ(again->filePath(), folder() + QStringLiteral("/COM3-20261216-091403-4.log"));
    feed(*again, "again\n");
    EXPECT_EQ(Texts(closeAndRead(*again)), QStringList({"again"}));
    EXPECT_EQ(Texts(ParseLog(ReadAll(third))), QStringList({"console"}));
}

// The log folder is private: one of ours that others may write is made so;
// one that belongs to someone else is refused, said once, and left alone.
TEST_F(ConsoleLogTest, TheFolderIsPrivateOrRefused)
{
    const QByteArray name = QFile::encodeName(folder());
    ASSERT_TRUE(QDir().mkpath(folder()));
    // Set with chmod because the umask would limit the mode of a newly made folder.
    ASSERT_EQ(::chmod(name.constData(), 0777), 0);
    {
        const std::unique_ptr<ConsoleLog> log = startLog();
        feed(*log, "ours\n");
        EXPECT_EQ(Texts(closeAndRead(*log)), QStringList({"ours"}));
    }
    EXPECT_TRUE(m_troubles.isEmpty()) << m_troubles.join(QLatin1Char('\n')).toStdString();
    struct stat info
    { };
    ASSERT_EQ(::stat(name.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // The part above needs no special rights and has already been checked when the test is skipped
    // here.
    if (!testsupport::CanGiveFilesAway())
        GTEST_SKIP() << "only root can give the folder to another user";
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(folder()));
    // A log of theirs, old and big: the folder's bound must not touch it either.
    const QString theirLog = folder() + QStringLiteral("/COM1-20261201-000000.log");
    // Written before the folder changes hands. Its 5000 bytes exceed the bound of 1000 used below,
    // so a cleanup that ignored the owner would delete it.
    WriteFile(theirLog, 5000, QDateTime::currentDateTime().addDays(-3));
    ASSERT_EQ(::chmod(name.constData(), 0777), 0);
    // A group of -1 leaves the group as it is.
    ASSERT_EQ(::chown(name.constData(), testsupport::kNobodyUid, gid_t(-1)), 0);

    const std::unique_ptr<ConsoleLog> log = startLog(1000);
    feed(*log, "secret\n");
    ASSERT_TRUE(WaitUntil([&] { return !m_troubles.isEmpty(); }));
    log->addLocalText(QStringLiteral("more"));
    log->close();
    ASSERT_EQ(m_troubles.size(), 1);
    EXPECT_TRUE(m_troubles[0].contains(folder() + QStringLiteral(" is not a private folder of yours")))
        << m_troubles[0].toStdString();
    EXPECT_TRUE(m_troubles[0].contains(QStringLiteral("uid 65534"))) << m_troubles[0].toStdString();
    // The old log is the sole entry, so no new log was made in the refused folder.
    EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              QStringList({QStringLiteral("COM1-20261201-000000.log")}));
    EXPECT_EQ(ReadAll(theirLog).size(), 5000);
    ASSERT_EQ(::stat(name.constData(), &info), 0);
    // Unlike the folder in the first part, this one keeps its mode of 0777.
    EXPECT_EQ(info.st_mode & 07777, 0777u);
}

TEST_F(ConsoleLogTest, AFolderThatCannotBeMadeIsToldOnce)
{
    // A plain file in place of the parent folder makes the creation fail even for root, whom
    // missing permissions would not stop.
    QFile plain(m_dir.path() + QStringLiteral("/plain-file"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const std::unique_ptr<ConsoleLog> log =
        startLog(qint64(1) << 30, QStringLiteral("COM3"), plain.fileName() + QStringLiteral("/logs"));
    feed(*log, "a\n");
    ASSERT_TRUE(WaitUntil([&] { return !m_troubles.isEmpty(); }));
    // More input after the failure must not bring a second report.
    feed(*log, "b\n");
    log->addLocalText(QStringLiteral("c"));
    log->close();
    ASSERT_EQ(m_troubles.size(), 1);
    EXPECT_TRUE(m_troubles[0].contains(plain.fileName() + QStringLiteral("/logs: Not a directory")))
        << m_troubles[0].toStdString();
    EXPECT_EQ(ReadAll(plain.fileName()), QByteArray());
}

// A write that fails half-way (a full disk; here the process's file size
// limit) stops the log with one word about it.
TEST_F(ConsoleLogTest, AFailedWriteIsToldOnce)
{
    const std::unique_ptr<ConsoleLog> log = startLog();
    {
        // With its stamp a line takes 1048 bytes, so 62 whole lines, 64976 bytes, fit into the
        // 65536 and the 100 fed below do not. The block keeps the limit, which concerns the whole
        // process, away from the checks that follow.
        const testsupport::FileSizeLimit limit(64 * 1024);
        const QByteArray line = QByteArray(1023, 'z') + '\n';
        for (int i = 0; i < 100; ++i)
            feed(*log, line);
        ASSERT_TRUE(WaitUntil([&] { return !m_troubles.isEmpty(); }));
        feed(*log, line);
        // Closed while the limit still holds, so the close is also covered by the check for a
        // single report.
        log->close();
    }
    ASSERT_EQ(m_troubles.size(), 1);
    EXPECT_TRUE(m_troubles[0].contains(log->filePath() + QStringLiteral(": File too large")))
        << m_troubles[0].toStdString();
    EXPECT_LE(QFileInfo(log->filePath()).size(), 64 * 1024);
}
