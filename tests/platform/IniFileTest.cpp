/*
 * Checks reading and writing of INI settings against real files in a temporary folder. A typical
 * test puts down exact bytes, calls the read or write functions, then compares the whole file byte
 * for byte, since a write may change only its own lines. Many also list the folder, because
 * neither a finished nor a failed write may leave a helper file behind. Reads answer with the
 * caller's default when nothing is found; writes return a result that carries a reason and the
 * system error. Two tests change settings of the whole process, the umask and the file size limit,
 * and must put them back.
 */
#include "platform/IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::ReadIniInt;
using platform::ReadIniText;
using platform::WriteIniText;
using platform::WriteIniTexts;

namespace {

// GoogleTest builds a new object for each test, so each starts with an empty folder of its own,
// removed again with the object.
class IniFileTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString pathOf(const QString &name) const { return dir.filePath(name); }

    // Returns void because ASSERT macros need it; a failure leaves only this helper, and the
    // calling test goes on. The file is opened without text translation, so line ends land as
    // given, and it is closed on return, before the code under test opens it.
    static void writeBytes(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    static QByteArray readBytes(const QString &path)
    {
        QFile file(path);
        // A marker instead of empty bytes, so that a missing file is not taken for an empty one.
        if (!file.open(QIODevice::ReadOnly))
            return QByteArrayLiteral("<unreadable>");
        return file.readAll();
    }

    // Everything in the folder: a failed or finished write must leave no
    // temporary file behind.
    QStringList entries() const
    {
        // Hidden shows names that begin with a dot; System shows FIFOs and links that lead
        // nowhere, which some tests expect in the list. Sorting by name makes the order
        // predictable.
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Must stay above path, whose initialiser uses it.
    QTemporaryDir dir;
    // Only a name at first: the file exists once a test or a write makes it.
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
};

// ------------------------------------------------------------ file layout

TEST_F(IniFileTest, WritesCreateMissingFileWithCrLfLines)
{
    const base::Result<void> written = WriteIniText("Serial", "Port", "/dev/ttyUSB0", path);
    ASSERT_TRUE(written) << written.reason();
    ASSERT_TRUE(WriteIniText("Serial", "Baud", "115200", path));
    ASSERT_TRUE(WriteIniText("Network", "IP", "192.168.0.2", path));
    // An empty value is stored as "Parity=" and not dropped, and it joins its own section although
    // [Network] was added after that.
    ASSERT_TRUE(WriteIniText("Serial", "Parity", "", path));

    EXPECT_EQ(readBytes(path),
              QByteArray("[Serial]\r\n"
                         "Port=/dev/ttyUSB0\r\n"
                         "Baud=115200\r\n"
                         "Parity=\r\n"
                         "[Network]\r\n"
                         "IP=192.168.0.2\r\n"));
    // A temporary or lock file left over would show up as a second name.
    EXPECT_EQ(entries(), QStringList{"settings.ini"});
}

// Irregular on purpose: mixed line ends, blanks around "=" and at a line's end, comments, and a
// line that is no key at all. A writer that tidied up other lines would be caught by the byte
// comparison.
const QByteArray kHandWritten("; written by hand\n"
                              "[Serial]\n"
                              "Port = /dev/ttyUSB0\n"
                              "Unknown = keep  me \t\n"
                              "Baud=115200\r\n"
                              "\n"
                              "; about the next section\n"
                              "[Network]\n"
                              "IP=10.0.0.1\n"
                              "odd line without equals\n"
                              "Mask=255.0.0.0\n"
                              "\n"
                              "[Other]\n"
                              "x=1"); // no line end at the end of the file

TEST_F(IniFileTest, WritesChangeOnlyTheirOwnLines)
{
    writeBytes(path, kHandWritten);

    // Existing key, matched case-insensitively: replaced where it stands.
    ASSERT_TRUE(WriteIniText("serial", "PORT", "/dev/ttyS1", path));
    // New keys: after the last key of their section, before the blank line,
    // the comment and the next section.
    ASSERT_TRUE(WriteIniText("Serial", "Parity", "none", path));
    // Lands after Mask: the odd line before it does not end the section.
    ASSERT_TRUE(WriteIniText("Network", "Gateway", "10.0.0.254", path));
    // Missing section: appended; the unterminated last line gets its end.
    ASSERT_TRUE(WriteIniText("Tftp", "Root", "/srv/tftp", path));
    // [Tftp] already follows [Other] by now, so this key has to be inserted between them and not
    // appended to the file.
    ASSERT_TRUE(WriteIniText("Other", "y", "2", path));
    // Same key again: still one line, in the same place.
    ASSERT_TRUE(WriteIniText("Serial", "Parity", "even", path));

    // Lines that were written end in CR LF and lose the blanks around "="; the others keep their
    // own ends. The replaced key keeps the file's spelling, "Port", although it was asked for as
    // "PORT".
    EXPECT_EQ(readBytes(path),
              QByteArray("; written by hand\n"
                         "[Serial]\n"
                         "Port=/dev/ttyS1\r\n"
                         "Unknown = keep  me \t\n"
                         "Baud=115200\r\n"
                         "Parity=even\r\n"
                         "\n"
                         "; about the next section\n"
                         "[Network]\n"
                         "IP=10.0.0.1\n"
                         "odd line without equals\n"
                         "Mask=255.0.0.0\n"
                         "Gateway=10.0.0.254\r\n"
                         "\n"
                         "[Other]\n"
                         "x=1\r\n"
                         "y=2\r\n"
                         "[Tftp]\r\n"
                         "Root=/srv/tftp\r\n"));
}

TEST_F(IniFileTest, KeyGoesIntoFirstOfDuplicateSectionsAndEmptySectionGetsItAfterHeader)
{
    // "Dup" and "dup" are one name, so this file has that section twice, with a different key in
    // each.
    writeBytes(path,
               "[Empty]\r\n"
               "\r\n"
               "[Dup]\r\n"
               "a=1\r\n"
               "[Next]\r\n"
               "[dup]\r\n"
               "b=2\r\n");
    // There is no key to follow, so it goes right below the header and the blank line stays behind
    // it.
    ASSERT_TRUE(WriteIniText("Empty", "k", "v", path));
    // Found in neither section, so it is added to the first one, after a=1.
    ASSERT_TRUE(WriteIniText("DUP", "c", "3", path));
    ASSERT_TRUE(WriteIniText("Dup", "b", "20", path)); // the key that exists is the one replaced

    EXPECT_EQ(readBytes(path),
              QByteArray("[Empty]\r\n"
                         "k=v\r\n"
                         "\r\n"
                         "[Dup]\r\n"
                         "a=1\r\n"
                         "c=3\r\n"
                         "[Next]\r\n"
                         "[dup]\r\n"
                         "b=20\r\n"));
    // Reading looks past the first section of that name, which has no b.
    EXPECT_EQ(ReadIniText("dup", "b", "-", path), "20");
}

TEST_F(IniFileTest, BatchWriteEqualsSingleWritesInOrder)
{
    // Flow comes twice: the later value must win, in the place the first one took. The blanks
    // around Spaced must be cut off.
    const std::vector<std::pair<QString, QString>> keyValues{
        {"Port", "/dev/ttyS2"}, {"Flow", "rts"}, {"Baud", "9600"}, {"Flow", "none"}, {" Spaced ", "x"},
    };
    // The null array stands for a file that does not exist yet; the second pass starts from the
    // irregular file.
    for (const QByteArray &start : {QByteArray(), kHandWritten}) {
        const QString single = pathOf("single.ini");
        const QString batch = pathOf("batch.ini");
        if (!start.isNull()) {
            writeBytes(single, start);
            writeBytes(batch, start);
        }
        for (const auto &[key, value] : keyValues)
            ASSERT_TRUE(WriteIniText("Serial", key, value, single));
        const base::Result<void> written = WriteIniTexts("Serial", keyValues, batch);
        ASSERT_TRUE(written) << written.reason();

        // Single writes serve as the reference, so a batch may differ from them neither in order
        // nor in line ends.
        EXPECT_EQ(readBytes(batch), readBytes(single)) << "starting from: " << start.constData();
        EXPECT_EQ(ReadIniText("Serial", "Flow", "-", batch), "none");
        EXPECT_EQ(ReadIniText("Serial", "Spaced", "-", batch), "x");
        QFile::remove(single);
        QFile::remove(batch);
    }
}

TEST_F(IniFileTest, WritesKeepPermissionsAndFollowSymbolicLinks)
{
    writeBytes(path, "[S]\r\nk=1\r\n");
    // Set explicitly, so the check below does not depend on the umask the tests run under.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    const QString link = pathOf("link.ini");
    ASSERT_TRUE(QFile::link(path, link));

    // Written through the link: the target must change while the link stays a link and the target
    // keeps its mode.
    ASSERT_TRUE(WriteIniText("S", "k", "2", link));

    struct stat info
    { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask leaves out the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), path);
    EXPECT_EQ(readBytes(path), QByteArray("[S]\r\nk=2\r\n"));

    // A new file follows the umask like any other new file.
    const mode_t previous = ::umask(027);
    // A new file's usual 0666 less 027 gives 0640. The result is checked only after the old umask
    // is back, because a failed ASSERT returns at once and the umask belongs to the whole process.
    const base::Result<void> written = WriteIniText("S", "k", "1", pathOf("new.ini"));
    ::umask(previous);
    ASSERT_TRUE(written);
    ASSERT_EQ(::stat(QFile::encodeName(pathOf("new.ini")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

bool isSymbolicLink(const QString &path)
{
    struct stat info
    { };
    // lstat looks at the link itself, where stat would follow it. A path that does not exist gives
    // false too.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// What a link holds, as it holds it.
QString linkText(const QString &link)
{
    char text[PATH_MAX];
    const ssize_t length = ::readlink(QFile::encodeName(link).constData(), text, sizeof text);
    // readlink adds no terminating NUL, so the length it returns must be used.
    return length < 0 ? QStringLiteral("<no link>") : QFile::decodeName(QByteArray(text, int(length)));
}

void makeLink(const QString &pointsAt, const QString &link)
{
    // symlink() stores the text as given and does not ask whether the target exists, so relative,
    // dangling and self-pointing links can all be made with it.
    ASSERT_EQ(::symlink(QFile::encodeName(pointsAt).constData(), QFile::encodeName(link).constData()), 0)
        << qPrintable(link);
}

TEST_F(IniFileTest, LinksStayLinksAndTheFileTheyPointAtIsWrittenOrMade)
{
    // A second folder, so that links and targets can lie apart and a relative target has to be
    // resolved from the link's folder, not the current one.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
    writeBytes(pathOf("real/existing.ini"), "; mine\r\n[S]\r\nk=1\r\n");
    struct Case
    {
        const char *what;
        QString link;
        QString pointsAt;  // as the link holds it
        QString file;      // where the content must land
        QByteArray before; // of the file; null: it does not exist yet
    };
    // "../made-here.ini" held by a link in real/ leads to made-here.ini in the folder above. For
    // the chain, chain.ini leads to dangling-too.ini and that to real/chain-end.ini, which the
    // first write has to create.
    const Case cases[] = {
        {"to a file", pathOf("existing.ini"), pathOf("real/existing.ini"), pathOf("real/existing.ini"),
         "; mine\r\n[S]\r\nk=1\r\n"},
        {"relative", pathOf("relative.ini"), "real/relative-target.ini", pathOf("real/relative-target.ini"),
         "[S]\r\nk=1\r\n"},
        {"dangling", pathOf("dangling.ini"), pathOf("real/new.ini"), pathOf("real/new.ini"), QByteArray()},
        {"dangling relative", pathOf("real/dangling-relative.ini"), "../made-here.ini", pathOf("made-here.ini"),
         QByteArray()},
        {"dangling through a second link", pathOf("chain.ini"), "dangling-too.ini", pathOf("real/chain-end.ini"),
         QByteArray()},
    };
    // The second link of the chain, made up front because the loop makes only one link per case.
    makeLink(pathOf("real/chain-end.ini"), pathOf("dangling-too.ini"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Skips the first case, whose file was written above, and those that must start without a
        // file.
        if (!c.before.isNull() && !QFileInfo::exists(c.file))
            writeBytes(c.file, c.before);
        makeLink(c.pointsAt, c.link);

        const base::Result<void> written = WriteIniText("S", "k", "2", c.link);
        ASSERT_TRUE(written) << written.reason();
        const base::Result<void> batch = WriteIniTexts("S", {{"n", "3"}}, c.link);
        ASSERT_TRUE(batch) << batch.reason();

        EXPECT_TRUE(isSymbolicLink(c.link));
        EXPECT_EQ(linkText(c.link), c.pointsAt);
        // With no file before, the start is made up so that both kinds of case end alike: "[S]",
        // k=2, then n=3 from the batch.
        QByteArray expected = c.before.isNull() ? QByteArray("[S]\r\nk=1\r\n") : c.before;
        expected.replace("k=1", "k=2");
        expected += "n=3\r\n";
        EXPECT_EQ(readBytes(c.file), expected);
        EXPECT_EQ(ReadIniText("S", "k", "-", c.link), "2");
    }
    // The chain's middle link stays too.
    EXPECT_EQ(linkText(pathOf("dangling-too.ini")), pathOf("real/chain-end.ini"));
    // No temporary or lock file is left in either folder.
    for (const QString &folder : {dir.path(), pathOf("real")}) {
        // The folders hold the links and targets too, so only names that begin with a dot are
        // looked for.
        for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << qPrintable(folder + "/" + name);
    }
}

TEST_F(IniFileTest, LinksThatLeadNowhereFailAndStay)
{
    const QString loop = pathOf("loop.ini");
    const QString intoMissingFolder = pathOf("missing-folder.ini");
    // A link to itself: following it never ends, which the system reports as ELOOP.
    makeLink(loop, loop);
    makeLink(pathOf("no/such/folder/settings.ini"), intoMissingFolder);
    struct Case
    {
        QString link;
        int error;
    };
    // The error has to be the one from following the link, and the link must not be replaced by a
    // plain file to make the write succeed.
    for (const Case &c : {Case{loop, ELOOP}, Case{intoMissingFolder, ENOENT}}) {
        const base::Result<void> written = WriteIniText("S", "k", "v", c.link);
        EXPECT_FALSE(written) << qPrintable(c.link);
        EXPECT_EQ(platform::ReasonText(written), qt_error_string(c.error)) << qPrintable(c.link);
        EXPECT_EQ(written.systemError(), c.error) << qPrintable(c.link);
        EXPECT_TRUE(isSymbolicLink(c.link)) << qPrintable(c.link);
        // Reading through such a link is no error for the caller; it gets its default.
        EXPECT_EQ(ReadIniText("S", "k", "-", c.link), "-");
    }
    EXPECT_EQ(entries(), (QStringList{"loop.ini", "missing-folder.ini"}));
}

// ------------------------------------------------------------ reading

TEST_F(IniFileTest, ReadsToleratesBlanksCaseCommentsAndLineEnds)
{
    // Starts with a UTF-8 byte order mark, which must not hide the first section. Blanks around
    // names and values are cut, those inside a value stay, and a value begins after the first "=",
    // so "expr=a=b" reads as "a=b".
    writeBytes(path,
               "\xEF\xBB\xBF[First]\r\n"
               "name = Alice \r\n"
               "[ Spaced ]\n"
               "  key\t=\tvalue with  inner  blanks\t \n"
               ";commented=yes\n"
               "  ; indented=comment\n"
               "empty=\n"
               "path=C:\\boot\\u-boot.bin\n"
               "expr=a=b\n"
               "[Dup]\n"
               "a=first\n"
               "[dup]\n"
               "a=second\n"
               "b=only-in-second\n"
               "[설정]\n"
               "이름=보드\n"
               "quoted=\"as is\"\n");
    struct Case
    {
        const char *section;
        const char *key;
        QString expected;
    };
    // The names asked for are trimmed and matched without regard to case, like those in the file.
    // A commented line cannot be reached with or without its semicolon, quotes are part of the
    // value, and an empty value is returned as it is instead of the default. For a key in both
    // [Dup] sections the first one counts.
    const Case cases[] = {
        {"First", "name", "Alice"},
        {"FIRST", "NAME", "Alice"},
        {"Spaced", "key", "value with  inner  blanks"},
        {"spaced", " KEY ", "value with  inner  blanks"},
        {"Spaced", ";commented", "<default>"},
        {"Spaced", "commented", "<default>"},
        {"Spaced", "indented", "<default>"},
        {"Spaced", "empty", ""},
        {"Spaced", "path", "C:\\boot\\u-boot.bin"},
        {"Spaced", "expr", "a=b"},
        {"Dup", "a", "first"},
        {"Dup", "b", "only-in-second"},
        {"설정", "이름", "보드"},
        {"설정", "quoted", "\"as is\""},
        {"First", "key", "<default>"},
        {"Missing", "name", "<default>"},
        {"", "name", "<default>"},
        {"First", "", "<default>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ReadIniText(c.section, c.key, "<default>", path), c.expected) << "[" << c.section << "] " << c.key;
    }
    EXPECT_EQ(ReadIniText("First", "name", "<default>", pathOf("missing.ini")), "<default>");
    // An empty path also just gives the default.
    EXPECT_EQ(ReadIniText("First", "name", "<default>", QString()), "<default>");
}

TEST_F(IniFileTest, IntegersReadAsLeadingDigitsWrappedTo32Bits)
{
    struct Case
    {
        QByteArray text; // nullptr: key missing
        int expected;
    };
    // Only a missing key gives the default 77; a key whose text has no leading digits gives 0.
    // Larger numbers keep their low 32 bits: 4294967295 is 2^32 - 1 and reads as -1, 2147483648
    // becomes INT_MIN, and -4294967297 becomes -1.
    const Case cases[] = {
        {QByteArray(), 77},
        {"-1062731420", -1062731420},
        {"  42", 42},
        {"\t 42 ", 42},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"+7", 7},
        {"3.9", 3},
        {"0x10", 0},
        {"4294967295", -1},
        {"4294967296", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MIN},
        {"-2147483648", INT_MIN},
        {"-4294967297", -1},
    };
    QByteArray file("[Numbers]\r\n");
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Keys are named after their index. The null text leaves out k0, while the empty one is
        // still written, as "k6=".
        if (!cases[i].text.isNull())
            file += "k" + QByteArray::number(qulonglong(i)) + "=" + cases[i].text + "\r\n";
    }
    writeBytes(path, file);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(ReadIniInt("numbers", QStringLiteral("k%1").arg(i), 77, path), cases[i].expected)
            << "value \"" << cases[i].text.constData() << "\"";
    }
    EXPECT_EQ(ReadIniInt("Numbers", "k1", 5, pathOf("missing.ini")), 5);
}

TEST_F(IniFileTest, LongTextComesBackWholeWhateverItsLength)
{
    const QString a254(254, QLatin1Char('a'));
    // Korean folder names take three bytes a character.
    const QString deepKoreanPath =
        QStringLiteral("/home/기술자/제품/보드 이미지/2024년/").repeated(8) + QStringLiteral("커널_최신판.bin");
    // Makes sure that the path is long in bytes, which is what counts in the file.
    ASSERT_GT(deepKoreanPath.toUtf8().size(), 400);
    // Lengths sit around 255 and 256 bytes, with characters of two, three and four bytes across
    // that border, where a fixed buffer would cut the text or split a character.
    const QString cases[] = {
        a254 + QStringLiteral("é"), // 256 bytes, the last character split by 255
        QString(256, QLatin1Char('b')),
        QString(QStringLiteral("한")).repeated(85) + QStringLiteral("국"), // 258 bytes
        a254.left(252) + QStringLiteral("😀"),                              // a four-byte character across 255
        deepKoreanPath,
        QString(4000, QLatin1Char('c')),
        QStringLiteral("보드 설정: 한국어 값 ✓"),
    };
    for (const QString &stored : cases) {
        SCOPED_TRACE(stored.toUtf8().size());
        const base::Result<void> written = WriteIniText("텍스트", "값", stored, path);
        ASSERT_TRUE(written) << written.reason();
        // Another key written after it keeps the long line as it is.
        const base::Result<void> next = WriteIniText("텍스트", "다음", "1", path);
        ASSERT_TRUE(next) << next.reason();
        EXPECT_EQ(ReadIniText("텍스트", "값", "-", path), stored);
        // The transaction class must read the same value as the free function.
        EXPECT_EQ(platform::IniTransaction(path).value("텍스트", "값"), stored);
        // The CR LF in front belongs to the section header, so this also shows that the key stands
        // directly below it, even after being replaced in later passes.
        EXPECT_TRUE(readBytes(path).contains("\r\n값=" + stored.toUtf8() + "\r\n"));
    }
    // A long line a user wrote, with LF, reads whole too.
    writeBytes(path, "[Images]\nKernel=" + deepKoreanPath.toUtf8() + "\n");
    EXPECT_EQ(ReadIniText("Images", "Kernel", "-", path), deepKoreanPath);
    // So does a long default.
    EXPECT_EQ(ReadIniText("Images", "없음", deepKoreanPath, path), deepKoreanPath);
}

// ------------------------------------------------------------ bad files

TEST_F(IniFileTest, BrokenFilesReadWhatTheyCan)
{
    // An array, so that sizeof counts the NUL bytes inside; the literal's own closing NUL is taken
    // off below.
    static const char broken[] = "orphan=1\n"
                                 "[S]\n"
                                 "k=ab\0cd\n"
                                 "bad=\xff\xfe ok\n"
                                 "\0\0garbage\xc3\n"
                                 "[T]\n"
                                 "n=5\n";
    writeBytes(path, QByteArray(broken, sizeof broken - 1));
    // This key stands before the first header, so it belongs to no section and asking for it in
    // [S] gives the default.
    EXPECT_EQ(ReadIniInt("S", "orphan", -3, path), -3);
    // The value ends at the NUL; "cd" is not part of it.
    EXPECT_EQ(ReadIniText("S", "k", "-", path), "ab");
    // Only the end is checked; how the two invalid bytes are shown is left open.
    EXPECT_TRUE(ReadIniText("S", "bad", "-", path).endsWith(" ok"));
    EXPECT_EQ(ReadIniInt("T", "n", -1, path), 5);

    // Writing into such a file changes only the line written.
    const QByteArray before = readBytes(path);
    ASSERT_TRUE(WriteIniText("T", "n", "6", path));
    QByteArray expected = before;
    // The one line that may differ, now with CR LF; the NULs and invalid bytes around it must come
    // through unchanged.
    expected.replace("n=5\n", "n=6\r\n");
    EXPECT_EQ(readBytes(path), expected);
}

TEST_F(IniFileTest, HugeFileReadsItsStartAndRefusesWrites)
{
    QByteArray huge("[S]\r\nk=v\r\n");
    // Five MiB of semicolons form one comment line, so [T] lies far behind the part that is read.
    huge += QByteArray(5 * 1024 * 1024, ';');
    huge += "\r\n[T]\r\nn=1\r\n";
    writeBytes(path, huge);

    EXPECT_EQ(ReadIniText("S", "k", "-", path), "v");
    // Writing back only the start that was read would cut off the rest, so the write has to be
    // refused and the file left as it was.
    const base::Result<void> written = WriteIniText("S", "k", "w", path);
    EXPECT_FALSE(written);
    EXPECT_EQ(platform::ReasonText(written), qt_error_string(EFBIG));
    EXPECT_EQ(readBytes(path), huge);
    EXPECT_EQ(entries(), QStringList{"settings.ini"});
}

TEST_F(IniFileTest, DirectoriesAndFifosGiveDefaultsAndFailWrites)
{
    const QString folder = pathOf("folder.ini");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString fifo = pathOf("fifo.ini");
    // Opening a FIFO to read normally waits for a writer, and there is none here, so code that
    // opened it like a plain file would hang this test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    for (const QString &target : {folder, fifo}) {
        EXPECT_EQ(ReadIniText("S", "k", "-", target), "-") << qPrintable(target);
        EXPECT_EQ(ReadIniInt("S", "k", 4, target), 4) << qPrintable(target);
        const base::Result<void> written = WriteIniText("S", "k", "v", target);
        EXPECT_FALSE(written) << qPrintable(target);
        EXPECT_FALSE(written.reason().empty()) << qPrintable(target);
    }
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // Neither was replaced by a regular file, and nothing was left next to them.
    EXPECT_EQ(entries(), (QStringList{"fifo.ini", "folder.ini"}));
}

// ------------------------------------------------------------ failed writes

TEST_F(IniFileTest, WriteIntoMissingFolderOrBelowAFileFails)
{
    writeBytes(path, "[S]\r\nk=1\r\n");
    struct Case
    {
        QString target;
        int error;
    };
    // Two different failures: a folder that does not exist, and a path that treats a file as a
    // folder.
    const Case cases[] = {
        {pathOf("no/such/folder/settings.ini"), ENOENT},
        {path + QStringLiteral("/settings.ini"), ENOTDIR}, // parent is a regular file: fails even for root
    };
    for (const Case &c : cases) {
        const base::Result<void> written = WriteIniText("S", "k", "2", c.target);
        EXPECT_FALSE(written) << qPrintable(c.target);
        EXPECT_EQ(platform::ReasonText(written), qt_error_string(c.error)) << qPrintable(c.target);
        EXPECT_EQ(written.systemError(), c.error) << qPrintable(c.target);
    }
    // The missing folders must not be created on the way.
    EXPECT_FALSE(QFileInfo::exists(pathOf("no")));
    EXPECT_EQ(readBytes(path), QByteArray("[S]\r\nk=1\r\n"));
}

TEST_F(IniFileTest, NamesAndValuesThatWouldBreakTheFileAreRefused)
{
    writeBytes(path, kHandWritten);
    struct Case
    {
        QString section;
        QString key;
        QString value;
    };
    // Each would read back as something else. Key "a=b" with value "v" would become "a=b=v", which
    // reads as key "a" with value "b=v"; a leading ";" makes a comment, a leading "[" a header,
    // and a line break starts another line.
    const Case cases[] = {
        {"", "k", "v"},     {"  ", "k", "v"},          {"A]B", "k", "v"},  {"A\nB", "k", "v"},
        {"S", "", "v"},     {"S", "a=b", "v"},         {"S", ";k", "v"},   {"S", "[k", "v"},
        {"S", "k\rx", "v"}, {"S", "k", "line\nbreak"}, {"S", "k", "cr\r"}, {"S", "k", QString(QChar(0))},
    };
    for (const Case &c : cases) {
        const base::Result<void> written = WriteIniText(c.section, c.key, c.value, path);
        EXPECT_FALSE(written) << qPrintable(c.section) << "/" << qPrintable(c.key);
        EXPECT_FALSE(written.reason().empty());
    }
    // A batch with one bad entry writes nothing at all.
    EXPECT_FALSE(WriteIniTexts("Serial", {{"Port", "ok"}, {"Bad", "x\ny"}}, path));
    // Port was valid and came first in the batch, yet it must not have been written either.
    EXPECT_EQ(readBytes(path), kHandWritten);
}

// Limits the size of files this process may write, which stops writes even
// for root (permission bits do not), like a full disk does.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The signal sent at the limit ends a process by default; ignored, it lets the write fail
        // with EFBIG instead. That is why it is set before the limit.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limited = m_previous;
        // Only the soft limit is lowered. The hard one stays, so the destructor can raise it again
        // without special rights.
        limited.rlim_cur = bytes;
        m_active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        // Put back after the limit is lifted: the other way round, a write in between could end
        // the process.
        std::signal(SIGXFSZ, m_previousHandler);
    }
    // A copy would restore the limit and the handler a second time.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // False if the limit could not be set; the caller must then not expect a write to fail.
    bool isActive() const { return m_active; }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
    bool m_active = false;
};

TEST_F(IniFileTest, FailedWriteLeavesOldFileWholeAndNoTemporaryFile)
{
    const QByteArray old("; keep\r\n[S]\r\nk=old\r\n[T]\r\nx=1\r\n");
    writeBytes(path, old);

    // Declared outside the block, so that the result can be checked after the limit is gone.
    base::Result<void> written;
    bool limited = false;
    {
        // Well above the old file's size but below the 4000 characters of the new value, so the
        // write fails partway through.
        const FileSizeLimit limit(1024);
        limited = limit.isActive();
        // No test output while the limit holds: a log file could hit it too.
        written = WriteIniText("S", "k", QString(4000, QLatin1Char('n')), path);
    }
    // Without a limit the write would have succeeded and the checks below would mean nothing.
    ASSERT_TRUE(limited);
    EXPECT_FALSE(written);
    EXPECT_EQ(platform::ReasonText(written), qt_error_string(EFBIG));
    // The write's own errno, for a hint such as "the disk is full".
    EXPECT_EQ(written.systemError(), EFBIG);
    // The old content must survive whole, so the failed attempt may not have cut or overwritten
    // the file in place.
    EXPECT_EQ(readBytes(path), old);
    EXPECT_EQ(ReadIniText("S", "k", "-", path), "old");
    EXPECT_EQ(entries(), QStringList{"settings.ini"});

    // The same write goes through once there is room.
    const base::Result<void> retried = WriteIniText("S", "k", QString(4000, QLatin1Char('n')), path);
    ASSERT_TRUE(retried) << retried.reason();
    EXPECT_EQ(ReadIniText("S", "k", "-", path), QString(4000, QLatin1Char('n')));
}

} // namespace
