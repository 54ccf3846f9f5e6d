// velmora-uboot-sim answers as U-Boot's console does. These tests drive it
// through its pseudo-terminal the way a serial terminal would and check
// the console text, the NAND image and the stored environment.

#include "SimBoard.h"
#include "UbootAnswers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Readable failure output for byte strings.
void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << '"';
    for (const char c : bytes) {
        // Goes through unsigned char because a plain char may be signed. Byte 0xff would then
        // widen to -1, fail the u >= 0x7f test and be written raw, or print as ffffffff once
        // converted to int.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r')
            *os << "\\r";
        else if (c == '\n')
            *os << "\\n";
        else if (c == '\\')
            *os << "\\\\";
        else if (u < 0x20 || u >= 0x7f)
            *os << "\\x" << std::hex << int(u) << std::dec;
        else
            *os << c;
    }
    *os << '"';
}

namespace {

using testsupport::SimBoard;

constexpr const char *kPrompt = SimBoard::kPrompt;

using ubootanswers::crc32Line;
using ubootanswers::crc32Of;

// Repeatable content: the same size and seed give the same bytes on each run, so a failure can be
// reproduced. Callers use different seeds for different pieces, so data that lands in the wrong
// place shows up as a mismatch. The buffer may start uninitialised because the loop overwrites
// every byte.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// Expected content for uniform regions. Erased NAND reads as 0xFF, which callers pass as
// char(0xFF) because the literal alone is an int that may not fit a signed char.
QByteArray filled(qsizetype size, char value)
{
    return QByteArray(size, value);
}

// abortboot_single_key(): a key seen at once prints "\b\b\b 0", one seen
// during the wait "\b\b\b 0 "; either way a newline follows.
bool stoppedCountdown(const QByteArray &answer)
{
    // Both forms are accepted because a test cannot control whether its key arrives before the
    // board's first look at the input or during the wait that follows.
    return answer == "\b\b\b 0 \r\n=> " || answer == "\b\b\b 0\r\n=> ";
}

// Fixture with one simulated board per test. gtest builds a new fixture object for each test, so
// environment, RAM and NAND changes do not leak from one test to another. Within a test the board
// keeps its state, and the order of commands matters.
class UbootSimTest : public ::testing::Test
{
protected:
    // Default options boot straight to the prompt, and startBoard() consumes the banner. A test
    // body therefore begins with no unread output, and its first answer holds nothing but the
    // reply to its first command.
    void SetUp() override { startBoard(SimBoard::Options()); }

    // Also used to start the same m_board again after m_board.stop(). The NAND image survives such
    // a restart, which the environment test relies on.
    void startBoard(const SimBoard::Options &options)
    {
        ASSERT_TRUE(m_board.start(options)) << m_board.errorString().toStdString();
        // Only a board without a countdown is read up to its prompt here. With any other delay the
        // output stays unread and m_banner unchanged, so that the test itself can match the
        // countdown and decide when to press a key.
        if (options.bootDelay == -1) {
            const auto banner = m_board.readUntilPrompt();
            ASSERT_TRUE(banner) << "no prompt after boot";
            m_banner = *banner;
        }
    }

    // The answer to one command line; a marker when the prompt never came.
    QByteArray run(const QByteArray &line, int timeoutMs = 20000)
    {
        // The answer comes without the echoed line and without the prompt, so a silent command
        // yields an empty string. The check is EXPECT rather than ASSERT because gtest's fatal
        // assertions need a function returning void. The marker then makes the caller's comparison
        // fail as well, instead of passing for an empty answer.
        const auto answer = m_board.runCommand(line, timeoutMs);
        EXPECT_TRUE(answer.has_value()) << "no prompt after: " << line.constData();
        return answer.value_or("<no prompt>");
    }

    // Needed before a tftp command, which stops with an error while serverip or ipaddr is unset.
    // Both setenv commands are silent when they succeed, hence the empty answer for the whole
    // line.
    void configureNetwork() { ASSERT_EQ(run("setenv ipaddr 192.168.1.10; setenv serverip 192.168.1.1"), ""); }

    // Sends raw input and returns everything up to and including the next prompt.
    QByteArray sendUntilPrompt(const QByteArray &input)
    {
        // The input goes out in one write, so bytes behind a CR are already pending while the
        // command runs. The ^C tests depend on this. Unlike run(), the result includes the echo
        // and the prompt. Reading stops at the first prompt, and output after it must be fetched
        // with a further read.
        EXPECT_TRUE(m_board.write(input));
        return m_board.readUntilPrompt(20000).value_or("<no prompt>");
    }

    SimBoard m_board;
    QByteArray m_banner;
};

TEST_F(UbootSimTest, BootsToThePromptAndRunsWhatItEchoes)
{
    EXPECT_TRUE(m_banner.startsWith("\r\n\r\nU-Boot 2025.01 (Jan 07 2025 - 12:00:00 +0000) velmora-sim\r\n\r\n"));
    EXPECT_TRUE(m_banner.contains("NAND:  8 MiB\r\n"));
    // a new NAND image has no stored environment
    EXPECT_TRUE(
        m_banner.contains("Loading Environment from NAND... *** Warning - bad CRC, using default environment\r\n\r\n"));
    // A new board has no ethaddr in its environment, so it makes up an address and warns. The
    // address differs between boots, which is why the match ends just before it.
    EXPECT_TRUE(m_banner.contains("Warning: ethernet@30be0000 (eth0) using random MAC address - "));
    EXPECT_FALSE(m_banner.contains("Hit any key")) << "bootdelay -1 skips the countdown";
    EXPECT_TRUE(m_banner.endsWith("eth0: ethernet@30be0000\r\n=> "));

    // The echo repeats the three typed spaces, while the output has one: the line is split into
    // arguments and echo joins them with single spaces.
    EXPECT_EQ(sendUntilPrompt("echo hello   world\r"), "echo hello   world\r\nhello world\r\n=> ");
}

TEST_F(UbootSimTest, LooksUpCommandsAsCommandDotCDoes)
{
    // One board answers all the lines in turn. An unknown command, a wrong number of arguments and
    // an access the board cannot do give three different results: a message, the usage text, and
    // silence.
    const struct
    {
        QByteArray line;
        QByteArray answer;
    } cases[] = {
        {"foo", "Unknown command 'foo' - try 'help'\r\n"},
        // "bo" could be boot, bootd or bootm
        {"bo", "Unknown command 'bo' - try 'help'\r\n"},
        // a unique prefix is enough, up to the first '.'
        {"ver",
         "U-Boot 2025.01 (Jan 07 2025 - 12:00:00 +0000) velmora-sim\r\n\r\n"
         "arm-linux-gnueabihf-gcc (Debian 12.2.0-14) 12.2.0\r\nGNU ld (GNU Binutils for Debian) 2.40\r\n"},
        {"ech.x hi", "hi\r\n"},
        // too many arguments or too few: the usage text
        {"tftpboot 1 2 3",
         "tftpboot - load file via network using TFTP protocol\r\n\r\nUsage:\r\n"
         "tftpboot [loadAddress] [[hostIPaddr:]bootfilename]\r\n"},
        {"mw 82000000", "mw - memory write (fill)\r\n\r\nUsage:\r\nmw [.b, .w, .l] address value [count]\r\n"},
        // no 64-bit accesses on this board: the command just fails
        {"md.q 0", ""},
        {"help md", "md - memory display\r\n\r\nUsage:\r\nmd [.b, .w, .l] address [# of objects]\r\n"},
        {"help nosuch",
         "Unknown command 'nosuch' - try 'help' without arguments for list of all known commands"
         "\r\n\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.line), c.answer) << c.line.constData();

    const QByteArray help = run("help");
    EXPECT_TRUE(help.contains("nand      - NAND sub-system\r\n"));
    EXPECT_TRUE(help.indexOf("bootm") < help.indexOf("tftpboot")) << "help lists commands sorted";
}

TEST_F(UbootSimTest, EditsTheLineAsCliReadlineDoes)
{
    // The expected text is what a terminal receives byte by byte. ^U after "abc" sends three
    // backspaces, three spaces to blank the letters, and three more backspaces. Inserting c before
    // the b of "ab" prints "cb" and one backspace to put the cursor back between them. The ^U
    // input is split into two literals because the "ec" of "echo" are hex digits and would be
    // taken into the \x15 escape.
    const struct
    {
        const char *what;
        QByteArray input;
        QByteArray echoAndAnswer;
    } cases[] = {
        {"DEL erases the last character", "ech\x7fho hi\r", "ech\b \bho hi\r\nhi\r\n=> "},
        {"backspace likewise", "echo x\by\r", "echo x\b \by\r\ny\r\n=> "},
        {"^U kills the line",
         "abc\x15"
         "echo u\r",
         "abc\b\b\b   \b\b\becho u\r\nu\r\n=> "},
        {"^W kills a word", "echo one two\x17three\r", "echo one two\b\b\b   \b\b\bthree\r\none three\r\n=> "},
        {"cursor left then insert", "echo ab\x1b[Dc\r", "echo ab\bcb\b\r\nacb\r\n=> "},
        {"^C abandons the line", "echo never\x03", "echo never<INTERRUPT>\r\n=> "},
        {"LF ends a line like CR", "echo lf\n", "echo lf\r\nlf\r\n=> "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sendUntilPrompt(c.input), c.echoAndAnswer) << c.what;
}

TEST_F(UbootSimTest, KeepsTheEnvironmentRulesAndStoresItAcrossARestart)
{
    // The environment stores the value as arguments joined by one space, so the two typed spaces
    // come back as one.
    EXPECT_EQ(run("setenv greeting hello  world"), "");
    EXPECT_EQ(run("printenv greeting"), "greeting=hello world\r\n");
    EXPECT_EQ(run("setenv greeting"), "");
    EXPECT_EQ(run("printenv greeting"), "## Error: \"greeting\" not defined\r\n");
    EXPECT_EQ(run("setenv a=b c"), "## Error: illegal character '=' in variable name \"a=b\"\r\n");
    // The value is checked against the type tied to the variable name: an IP address for ipaddr, a
    // MAC address for ethaddr. A value that does not fit is refused with two messages, the reason
    // and then the failed insert.
    EXPECT_EQ(run("setenv ipaddr 10.0.0"),
              "## Error: flags type check failure for \"ipaddr\" <= \"10.0.0\" (type: i)\r\n"
              "## Error inserting \"ipaddr\" variable, errno=1\r\n");
    EXPECT_EQ(run("setenv ethaddr 00:11:22:33:44:zz"),
              "## Error: flags type check failure for \"ethaddr\" <= \"00:11:22:33:44:zz\" (type: m)\r\n"
              "## Error inserting \"ethaddr\" variable, errno=1\r\n");

    // ethaddr can be set once, then neither changed nor deleted
    EXPECT_EQ(run("setenv ethaddr 00:11:22:33:44:55"), "");
    EXPECT_EQ(run("setenv ethaddr 00:11:22:33:44:66"),
              "## Error: Can't overwrite \"ethaddr\"\r\n## Error inserting \"ethaddr\" variable, errno=1\r\n");
    EXPECT_EQ(run("setenv ethaddr"), "## Error: Can't delete \"ethaddr\"\r\n");
    EXPECT_EQ(run("printenv ethaddr"), "ethaddr=00:11:22:33:44:55\r\n");

    // the size printenv reports is that of the exported "name=value\n" list plus its NUL
    const QByteArray all = run("printenv");
    const qsizetype sizeAt = all.indexOf("\r\nEnvironment size: ");
    ASSERT_GT(sizeAt, 0);
    // Starts at 1 for the closing NUL. Each variable then adds its text plus one for the newline:
    // "board=sim" counts as 10. The lines still end in '\r' after the split at '\n', so they are
    // trimmed before being measured.
    qsizetype exported = 1;
    for (const QByteArray &line : all.left(sizeAt).split('\n')) {
        if (!line.trimmed().isEmpty())
            exported += line.trimmed().size() + 1;
    }
    // The limit is the 0x20000 byte environment block less its 4 byte checksum: 131072 - 4 =
    // 131068.
    EXPECT_EQ(all.mid(sizeAt), "\r\nEnvironment size: " + QByteArray::number(exported) + "/131068 bytes\r\n");

    EXPECT_EQ(run("setenv serverip 192.168.1.1"), "");
    // From here on the stored copy and the one in RAM can differ. The later change to serverip
    // stays in RAM, and finding the old value after the restart proves that the board loads what
    // was saved.
    EXPECT_EQ(run("saveenv"),
              "Saving Environment to NAND... Erasing NAND...\r\n"
              "\rErasing at 0x100000 -- 100% complete.\r\n"
              "Writing to NAND... OK\r\nOK\r\n");
    EXPECT_EQ(run("setenv serverip 10.9.9.9"), "") << "changed after saving: lost by the restart";

    // the stored block: CRC32 (little endian) over the rest, "name=value\0" sorted
    QFile stored(m_board.environmentPath());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray block = stored.readAll();
    ASSERT_EQ(block.size(), 0x20000);
    const QByteArray data = block.mid(4);
    // Puts the checksum together from its lowest byte up: bytes 78 56 34 12 give 0x12345678. The
    // quint8 casts keep a byte of 0x80 or more from being sign-extended over the higher bytes.
    const quint32 storedCrc = quint32(quint8(block[0])) | quint32(quint8(block[1])) << 8
        | quint32(quint8(block[2])) << 16 | quint32(quint8(block[3])) << 24;
    EXPECT_EQ(storedCrc, crc32Of(data));
    // The explicit length keeps the terminating NUL in the search text: 8 characters of
    // "ethaddr=", 17 of address and the NUL make 26. Without it the NUL would end the string and
    // the separator would go unchecked.
    EXPECT_TRUE(data.contains(QByteArray("ethaddr=00:11:22:33:44:55\0", 26)));
    EXPECT_LT(data.indexOf("ethaddr="), data.indexOf("serverip="));

    // The process has to end before the same SimBoard is started again, and exit code 0 shows an
    // orderly end. The new board then finds a block with a valid checksum and no longer falls back
    // to the default environment.
    ASSERT_EQ(m_board.stop(), 0);
    startBoard(SimBoard::Options());
    EXPECT_TRUE(m_banner.contains("Loading Environment from NAND... OK\r\n"));
    EXPECT_FALSE(m_banner.contains("random MAC")) << "the stored ethaddr is the board's MAC now";
    EXPECT_EQ(run("printenv serverip ethaddr"), "serverip=192.168.1.1\r\nethaddr=00:11:22:33:44:55\r\n");
    // The write-once rule also holds for a value that came from NAND, not just for one set at the
    // prompt in the same session.
    EXPECT_EQ(run("setenv ethaddr 00:11:22:33:44:66"),
              "## Error: Can't overwrite \"ethaddr\"\r\n## Error inserting \"ethaddr\" variable, errno=1\r\n");
    EXPECT_EQ(run("setenv -f ethaddr 00:11:22:33:44:66"), "") << "-f forces it, as in U-Boot";
}

TEST_F(UbootSimTest, EmptyLineRepeatsOnlyWhenEveryCommandIsRepeatable)
{
    // An md line has room for 16 bytes at three characters each. With 4 bytes shown, the 12
    // missing ones leave 12 * 3 = 36 spaces before the text column, where each zero byte appears
    // as a dot.
    const QByteArray md100 = "00000100: 00 00 00 00" + QByteArray(36, ' ') + "  ....\r\n";
    const QByteArray md104 = "00000104: 00 00 00 00" + QByteArray(36, ' ') + "  ....\r\n";
    // Each line is run once and then repeated by an empty line. In "printenv board; setenv a b"
    // the printenv alone would repeat, but setenv does not, and that one command is enough to stop
    // the whole line from being run again.
    const struct
    {
        QByteArray line;
        QByteArray firstAnswer;
        QByteArray repeatedAnswer;
    } cases[] = {
        {"printenv board", "board=sim\r\n", "board=sim\r\n"},
        {"setenv a b", "", ""},
        {"printenv board; setenv a b", "board=sim\r\n", ""},
        // a failing command is forgotten
        {"printenv nosuch", "## Error: \"nosuch\" not defined\r\n", ""},
        // md goes on where it stopped
        {"md.b 100 4", md100, md104},
        // a repeated nand does nothing
        {"nand bad", "\r\nDevice 0 bad blocks:\r\n", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.line), c.firstAnswer) << c.line.constData();
        // A bare CR is echoed as a line end, followed by whatever the repetition prints. When the
        // previous line is not repeated, the prompt comes at once.
        EXPECT_EQ(sendUntilPrompt("\r"), "\r\n" + c.repeatedAnswer + kPrompt) << c.line.constData();
    }

    // LF then CR: a command, then an empty line that repeats it
    EXPECT_EQ(sendUntilPrompt("printenv board\n\r"), "printenv board\r\nboard=sim\r\n=> ");
    // The call before this one returned at the first prompt, so the output caused by the CR is
    // still unread. It has to be taken here, or it would appear at the start of the next answer.
    EXPECT_EQ(m_board.readUntilPrompt(), "\r\nboard=sim\r\n=> ");
    EXPECT_EQ(sendUntilPrompt("x\n\r"), "x\r\nUnknown command 'x' - try 'help'\r\n=> ");
    EXPECT_EQ(m_board.readUntilPrompt(), QByteArray("\r\n=> "));
}

TEST_F(UbootSimTest, SplitsAndExpandsLinesAsCliSimpleDoes)
{
    // The setenv case sets v and uses it on the same line. It works because each command is
    // expanded when its turn comes, after the ones before it have run. Single quotes keep both ';'
    // and ${v} as plain text, and the quotes themselves are removed.
    const struct
    {
        QByteArray line;
        QByteArray answer;
    } cases[] = {
        {"echo a; echo b", "a\r\nb\r\n"},
        {"echo 'a; b'", "a; b\r\n"},
        {"echo a\\; b", "a; b\r\n"},
        // only ${} and $() are expanded by the simple parser
        {"setenv v 42; echo ${v} $(v) $v '${v}'", "42 42 $v ${v}\r\n"},
        {"echo ${undefined}x", "x\r\n"},
        // a ';' right after a separator starts the next token
        {"echo a;;echo b", "a\r\nUnknown command ';echo' - try 'help'\r\n"},
        // a failing command does not stop the rest of the line
        {"echo x; foo; echo y", "x\r\nUnknown command 'foo' - try 'help'\r\ny\r\n"},
        {"setenv cmds 'echo one; echo two'; run cmds", "one\r\ntwo\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.line), c.answer) << c.line.constData();
}

TEST_F(UbootSimTest, TftpIntoRamThenNandEraseAndWriteLandsTheImage)
{
    const QByteArray image = randomBytes(200000, 7);
    ASSERT_TRUE(m_board.putTftpFile("rootfs.img", image));
    configureNetwork();

    // put something other than 0xFF around the target region first
    EXPECT_EQ(run("mw.b 83000000 0 100000"), "");
    // Numbers on the command line are hexadecimal with or without 0x, so 100000 means 1048576
    // bytes.
    EXPECT_EQ(run("nand write 83000000 0 100000"),
              "\r\nNAND write: device 0 offset 0x0, size 0x100000\r\n 1048576 bytes written: OK\r\n");
    // The first 1 MiB must really hold zeros at this point. The checks after the image is written
    // tell erased bytes from untouched ones only because the surroundings are not 0xFF already.
    ASSERT_EQ(m_board.readNand(0, 0x100000), filled(0x100000, 0));

    // 200000 / 1468 is a little over 136, so 137 blocks are sent. The first block prints a '#' and
    // then each tenth one after it: blocks 1, 11, up to 131 make 14 marks.
    const QByteArray tftp = run("tftp 82000000 rootfs.img");
    // 137 blocks of 1468 bytes: a '#' for every tenth
    EXPECT_TRUE(tftp.startsWith("Using ethernet@30be0000 device\r\n"
                                "TFTP from server 192.168.1.1; our IP address is 192.168.1.10\r\n"
                                "Filename 'rootfs.img'.\r\nLoad address: 0x82000000\r\n"
                                "Loading: *\b##############\r\n"))
        << tftp.constData();
    EXPECT_TRUE(tftp.endsWith("done\r\nBytes transferred = 200000 (30d40 hex)\r\n")) << tftp.constData();
    // A finished transfer sets these variables in hex without a prefix, the form in which commands
    // read numbers. That is why ${filesize} can be handed directly to nand write and crc32 below.
    EXPECT_EQ(run("printenv filesize fileaddr"), "filesize=30d40\r\nfileaddr=82000000\r\n");

    // 0x80000 bytes are four blocks of 0x20000, so each block adds 25%. Every progress text starts
    // with '\r' to overwrite the previous one on a terminal, and a line end follows only after the
    // last.
    EXPECT_EQ(run("nand erase 0x40000 0x80000"),
              "\r\nNAND erase: device 0 offset 0x40000, size 0x80000\r\n"
              "\rErasing at 0x40000 --  25% complete.\rErasing at 0x60000 --  50% complete."
              "\rErasing at 0x80000 --  75% complete.\rErasing at 0xa0000 -- 100% complete.\r\nOK\r\n");
    EXPECT_EQ(run("nand write.i 82000000 40000 ${filesize}"),
              "\r\nNAND write: device 0 offset 0x40000, size 0x30d40\r\n 200000 bytes written: OK\r\n");

    EXPECT_EQ(m_board.readNand(0, 0x40000), filled(0x40000, 0)) << "before the erased region";
    EXPECT_EQ(m_board.readNand(0x40000, image.size()), image);
    // The image ends at 0x40000 + 0x30d40 = 0x70d40, in the middle of a page. From there to
    // 0xC0000, the end of the erased range, 324288 bytes must still read as erased, including the
    // unused part of that last page.
    EXPECT_EQ(m_board.readNand(0x40000 + image.size(), 0xC0000 - 0x40000 - image.size()),
              filled(0xC0000 - 0x40000 - image.size(), char(0xFF)))
        << "the erased rest of the region";
    EXPECT_EQ(m_board.readNand(0xC0000, 0x40000), filled(0x40000, 0)) << "after the erased region";

    // reading it back gives the same checksum
    EXPECT_EQ(run("nand read 84000000 40000 30d40"),
              "\r\nNAND read: device 0 offset 0x40000, size 0x30d40\r\n 200000 bytes read: OK\r\n");
    // QByteArray::number() drops leading zeros while the board prints eight digits, so the
    // checksum is padded. Without the padding the comparison would fail for any checksum below
    // 0x10000000.
    const QByteArray crc = QByteArray::number(crc32Of(image), 16).rightJustified(8, '0');
    // The second address in the answer is the last byte included, not the one after it: 84000000 +
    // 30d40 - 1 = 84030d3f.
    EXPECT_EQ(run("crc32 84000000 ${filesize}"), "crc32 for 84000000 ... 84030d3f ==> " + crc + "\r\n");
}

TEST_F(UbootSimTest, WritingOverUnerasedNandFailsVerificationAndLeavesTheAnd)
{
    // The first write meets an erased chip and succeeds. The second, with no erase between, can
    // only clear bits: 0x0f & 0xf3 = 0x03. The page then differs from the data in RAM, so the
    // check after the write reports failure and counts 0 bytes.
    EXPECT_EQ(run("mw.b 82000000 0f 800; nand write 82000000 0 800"),
              "\r\nNAND write: device 0 offset 0x0, size 0x800\r\n 2048 bytes written: OK\r\n");
    EXPECT_EQ(run("mw.b 82000000 f3 800; nand write 82000000 0 800"),
              "\r\nNAND write: device 0 offset 0x0, size 0x800\r\n"
              "NAND write to offset 0 failed -5\r\n 0 bytes written: ERROR\r\n");
    EXPECT_EQ(m_board.readNand(0, 0x800), filled(0x800, 0x03)) << "programming only clears bits";
    EXPECT_EQ(m_board.readNand(0x800, 0x800), filled(0x800, char(0xFF)));
}

TEST_F(UbootSimTest, Crc32AnswersAsTheRealUbootDoes)
{
    for (const auto &exchange : ubootanswers::crc32Exchanges(0x82000000))
        EXPECT_EQ(run(exchange.line), exchange.answer) << exchange.line.constData();
}

TEST_F(UbootSimTest, NandReadBringsBackWhatNandWriteStored)
{
    // an odd length: the last page is written and read in part
    const QByteArray image = randomBytes(0x2345, 21);
    ASSERT_TRUE(m_board.putTftpFile("kernel.bin", image));
    configureNetwork();
    ASSERT_TRUE(run("tftp 82000000 kernel.bin").endsWith("Bytes transferred = 9029 (2345 hex)\r\n"));
    ASSERT_TRUE(run("nand erase 0 40000").endsWith("OK\r\n"));
    EXPECT_EQ(run("nand write 82000000 20000 ${filesize}"),
              "\r\nNAND write: device 0 offset 0x20000, size 0x2345\r\n 9029 bytes written: OK\r\n");

    // Zeros in the target area make an overrun visible. The rest of the last NAND page is 0xFF, so
    // copying the whole page instead of the requested length would leave ff bytes directly behind
    // the image.
    EXPECT_EQ(run("mw.b 84000000 0 4000"), "");
    EXPECT_EQ(run("nand read 84000000 0x20000 0x2345"),
              "\r\nNAND read: device 0 offset 0x20000, size 0x2345\r\n 9029 bytes read: OK\r\n");
    EXPECT_EQ(run("crc32 84000000 2345"), crc32Line(0x84000000, 0x2345, crc32Of(image)));
    EXPECT_EQ(run("md.b 84002345 4"), ubootanswers::mdBytesLine(0x84002345, QByteArray(4, '\0')))
        << "nothing read beyond the length";

    // without a size: up to the end of the chip
    EXPECT_EQ(run("nand read 84000000 7e0000"),
              "\r\nNAND read: device 0 offset 0x7e0000, size 0x20000\r\n 131072 bytes read: OK\r\n");
    // The chip ends at 0x800000, so a read from 0x7e0000 covers 0x20000 bytes, the last block.
    // Nothing in this test has written there, and the checksum must be that of a block full of
    // 0xFF.
    EXPECT_EQ(run("crc32 84000000 20000"), crc32Line(0x84000000, 0x20000, crc32Of(filled(0x20000, char(0xFF)))));
}

TEST_F(UbootSimTest, NandReadRefusesWhatCmdNandRefuses)
{
    // The cases follow the order of the checks. Bad arguments and ranges are refused before the
    // "device 0 offset" text appears, while alignment and the command suffix are judged after it.
    // Position matters for words: a non-numeric offset is taken as a partition name, but a
    // non-numeric size is "not a number". 0x800000 is the first offset past the chip; 0x7ff800 is
    // its last page, too short for 0x1000 bytes.
    const struct
    {
        QByteArray line;
        QByteArray answer;
    } cases[] = {
        {"nand read 84000000 20100 100",
         "\r\nNAND read: device 0 offset 0x20100, size 0x100\r\nAttempt to read non page-aligned data\r\n"
         " 0 bytes read: ERROR\r\n"},
        {"nand read 84000000 800000 100", "\r\nNAND read: Offset exceeds device limit\r\n"},
        {"nand read 84000000 7ff800 1000", "\r\nNAND read: Size exceeds partition or device limit\r\n"},
        {"nand read 84000000 0 zz", "\r\nNAND read: 'zz' is not a number\r\n"},
        {"nand read 84000000 0 10zz", "\r\nNAND read: '10zz' is not a number\r\n"},
        {"nand read 84000000 kernel 100", "\r\nNAND read: mtdparts support missing.\r\n"},
        {"nand read.foo 84000000 0 800",
         "\r\nNAND read: device 0 offset 0x0, size 0x800\r\nUnknown nand command suffix '.foo'.\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.line), c.answer) << c.line.constData();
    for (const QByteArray &line : {QByteArray("nand read"), QByteArray("nand read 84000000")})
        EXPECT_TRUE(run(line).startsWith("nand - NAND sub-system\r\n\r\nUsage:\r\nnand info - ")) << line.constData();
    // since 2023.07 a size of 0 fails without a word: the prompt follows on the same line
    ASSERT_TRUE(m_board.write("nand read 84000000 0 0\r"));
    // Compares the raw text, echo included, because the point is that no line end comes between
    // "NAND read: " and the prompt. The printenv after it shows that the board accepts commands
    // again from that position.
    EXPECT_EQ(m_board.readUntil(kPrompt), QByteArray("nand read 84000000 0 0\r\n\r\nNAND read: => "));
    EXPECT_EQ(run("printenv board"), "board=sim\r\n") << "the board still answers";
}

TEST_F(UbootSimTest, RefusesNandRangesOutsideTheChip)
{
    // Erasing needs an offset on a 0x20000 block boundary and writing one on a 0x800 page
    // boundary, so 0x100 is refused by both, each with its own wording. The .yaffs suffix is known
    // to nand write but not to nand read, which is why the OOB bytes are checked through the side
    // file elsewhere.
    const struct
    {
        QByteArray line;
        QByteArray answer;
    } cases[] = {
        {"nand erase 0 0x1000000", "\r\nNAND erase: Size exceeds partition or device limit\r\n"},
        {"nand erase 0x800000 0x20000", "\r\nNAND erase: Offset exceeds device limit\r\n"},
        {"nand erase 0x100 0x20000",
         "\r\nNAND erase: device 0 offset 0x100, size 0x20000\r\nAttempt to erase non block-aligned data\r\n"
         "ERROR\r\n"},
        {"nand erase 0 zz", "\r\nNAND erase: 'zz' is not a number\r\n"},
        {"nand erase kernel 0x20000", "\r\nNAND erase: mtdparts support missing.\r\n"},
        {"nand write 82000000 0x100 0x10",
         "\r\nNAND write: device 0 offset 0x100, size 0x10\r\nAttempt to write non page-aligned data\r\n"
         " 0 bytes written: ERROR\r\n"},
        {"nand write 82000000 0x7ff800 0x1000", "\r\nNAND write: Size exceeds partition or device limit\r\n"},
        {"nand read.yaffs 82000000 0 840",
         "\r\nNAND read: device 0 offset 0x0, size 0x840\r\nUnknown nand command suffix '.yaffs'.\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.line), c.answer) << c.line.constData();

    // without arguments current U-Boot refuses to erase instead of taking the whole chip
    EXPECT_TRUE(run("nand erase").startsWith("nand - NAND sub-system\r\n\r\nUsage:\r\nnand info - "));
    // The chip has 64 blocks of 0x20000 bytes. The first completes 1/64, shown as 1% because the
    // fraction is cut off, and the last starts at 0x7e0000.
    const QByteArray chip = run("nand erase.chip");
    EXPECT_TRUE(chip.startsWith("\r\nNAND erase.chip: device 0 whole chip\r\n\rErasing at 0x0 --   1% complete."));
    EXPECT_TRUE(chip.endsWith("\rErasing at 0x7e0000 -- 100% complete.\r\nOK\r\n"));
}

TEST_F(UbootSimTest, WriteYaffsPutsPageDataOnTheChipAndOobInTheSideFile)
{
    constexpr int kPages = 3;
    // In a yaffs image each page of 2048 data bytes is followed directly by its 64 OOB bytes, 2112
    // per page and 3 * 2112 = 6336 in all. Separate seeds for each piece make swapped pages or
    // mixed-up data and OOB fail the comparison.
    QByteArray image;
    for (int page = 0; page < kPages; ++page) {
        image += randomBytes(2048, quint32(100 + page));
        image += randomBytes(64, quint32(200 + page));
    }
    ASSERT_TRUE(m_board.putTftpFile("fs.yaffs2", image));
    configureNetwork();
    ASSERT_TRUE(run("tftp 82000000 fs.yaffs2").endsWith("Bytes transferred = 6336 (18c0 hex)\r\n"));
    ASSERT_TRUE(run("nand erase 0 0x20000").endsWith("OK\r\n"));
    EXPECT_EQ(run("nand write.yaffs 82000000 0 ${filesize}"),
              "\r\nNAND write: device 0 offset 0x0, size 0x18c0\r\n 6336 bytes written: OK\r\n");

    for (int page = 0; page < kPages; ++page) {
        // The write takes the two streams apart. Page 1 starts at 2112 in the image but at 2048 on
        // the chip, and its OOB moves from 4160 in the image to 64 in the side file.
        EXPECT_EQ(m_board.readNand(page * 2048, 2048), image.mid(page * 2112, 2048)) << "page " << page;
        EXPECT_EQ(m_board.readOob(page * 64, 64), image.mid(page * 2112 + 2048, 64)) << "oob " << page;
    }
    EXPECT_EQ(m_board.readNand(kPages * 2048, 2048), filled(2048, char(0xFF)));
    EXPECT_EQ(m_board.readOob(kPages * 64, 64), filled(64, char(0xFF)));

    // 0x841 is one byte more than a page with its OOB. The length is refused, yet the answer
    // repeats the requested 2113 bytes next to ERROR, unlike other failed writes, which report 0.
    EXPECT_EQ(run("nand write.yaffs 82000000 20000 841"),
              "\r\nNAND write: device 0 offset 0x20000, size 0x841\r\n"
              "Attempt to write incomplete page in yaffs mode\r\n 2113 bytes written: ERROR\r\n");

    // erasing the block erases its OOB as well
    ASSERT_TRUE(run("nand erase 0 0x20000").endsWith("OK\r\n"));
    EXPECT_EQ(m_board.readOob(0, 64 * kPages), filled(64 * kPages, char(0xFF)));
}

TEST_F(UbootSimTest, CommandsPollingForCtrlCConsumePendingInput)
{
    // md checks ^C after every line: "xyz" is read and dropped, ^C stops it
    const QByteArray md = sendUntilPrompt("md.b 82000000 1000\rxyz\x03");
    // Counts dump lines by the start of their address. One pending character is read per line, so
    // x, y, z and ^C take at least four lines. Without the ^C the 0x1000 bytes would fill 256
    // lines of 16.
    const qsizetype lines = md.count("\r\n8200");
    EXPECT_GE(lines, 4);
    EXPECT_LT(lines, 256) << "^C should have stopped the dump";
    EXPECT_FALSE(md.contains("xyz"));
    EXPECT_EQ(run("echo clean"), "clean\r\n") << "nothing of the typed input is left";

    // mw never polls ^C in U-Boot: what was typed waits for the next prompt
    EXPECT_EQ(sendUntilPrompt("mw.b 82000000 55 1000000\rxyz"), "mw.b 82000000 55 1000000\r\n=> ");
    // The echo of xyz appears only after the prompt, which shows that the line editor read it and
    // not mw. The ^C that follows clears it, so that the next command does not begin with these
    // letters.
    EXPECT_EQ(m_board.readUntil("xyz"), QByteArray("xyz"));
    EXPECT_EQ(sendUntilPrompt("\x03"), "<INTERRUPT>\r\n=> ");
    // The fill covers 0x1000000 bytes and ends at 82ffffff, so this word near the end shows that
    // mw ran to completion. 0x55 is 'U' in the text column, and the three missing words of nine
    // characters each leave 27 spaces.
    EXPECT_EQ(run("md.l 82ffff00 1"), "82ffff00: 55555555" + QByteArray(27, ' ') + "  UUUU\r\n");

    // tftp's receive loop polls ^C all the time: the transfer is aborted
    ASSERT_TRUE(m_board.putTftpFile("big.img", randomBytes(8 << 20, 3)));
    configureNetwork();
    // The ^C travels with the command line and is already waiting when the transfer starts. The 8
    // MiB file keeps the receive loop busy long enough to notice it. filesize stays undefined,
    // since only a completed transfer sets it.
    const QByteArray tftp = sendUntilPrompt("tftp 82000000 big.img\r\x03");
    EXPECT_TRUE(tftp.endsWith("\r\nAbort\r\n=> ")) << tftp.constData();
    EXPECT_FALSE(tftp.contains("Bytes transferred"));
    EXPECT_EQ(run("printenv filesize"), "## Error: \"filesize\" not defined\r\n");
}

TEST_F(UbootSimTest, ReportsTftpErrorsAsUboot)
{
    // The file in sub exists, and sub/../outside.bin also leads to an existing file. The "File not
    // found" answers for these names therefore come from the path in the name and not from a file
    // that is absent.
    ASSERT_TRUE(QDir(m_board.tftpDirectory()).mkpath("sub"));
    ASSERT_TRUE(m_board.putTftpFile("sub/inner.bin", "x"));
    ASSERT_TRUE(m_board.putTftpFile("outside.bin", "xy"));

    // serverip is checked before ipaddr. With neither set the message names serverip, and ipaddr
    // is reported only once serverip has a value.
    EXPECT_EQ(run("tftp 82000000 a.bin"), "*** ERROR: `serverip' not set\r\n");
    EXPECT_EQ(run("setenv serverip 192.168.1.1; tftp 82000000 a.bin"), "*** ERROR: `ipaddr' not set\r\n");
    EXPECT_EQ(run("setenv ipaddr 192.168.1.10"), "");

    const QByteArray header = "Using ethernet@30be0000 device\r\n"
                              "TFTP from server 192.168.1.1; our IP address is 192.168.1.10\r\n";
    const QByteArray notFound = "Loading: *\b\r\nTFTP error: 'File not found' (1)\r\nNot retrying...\r\n";
    for (const QByteArray &name : {QByteArray("missing.bin"), QByteArray("sub/inner.bin"), QByteArray("../outside.bin"),
                                   QByteArray("sub/../outside.bin")}) {
        EXPECT_EQ(run("tftp 82000000 " + name),
                  header + "Filename '" + name + "'.\r\nLoad address: 0x82000000\r\n" + notFound)
            << name.constData();
    }
    EXPECT_EQ(run("printenv filesize"), "## Error: \"filesize\" not defined\r\n");

    // outside DRAM or into U-Boot's own memory at its top
    for (const QByteArray &address : {QByteArray("1000"), QByteArray("9f000000"), QByteArray("9effffff")}) {
        // The '#' before the error shows that the address is judged when the first block arrives,
        // not when the command is parsed. The file has two bytes, so at 9effffff the first would
        // still fit but the second would fall on 9f000000.
        EXPECT_TRUE(run("tftp " + address + " outside.bin")
                        .endsWith("Loading: *\b#\r\nTFTP error: trying to overwrite reserved memory...\r\n"))
            << address.constData();
    }
    // The highest address that works for two bytes: they occupy 9efffffe and 9effffff, the last
    // ones below the reserved range.
    EXPECT_TRUE(run("tftp 9efffffe outside.bin").endsWith("Bytes transferred = 2 (2 hex)\r\n"));

    // no file name at all: U-Boot makes one up from our IP address
    EXPECT_TRUE(run("tftp 83000000")
                    .startsWith("*** Warning: no boot file name; using 'C0A8010A.img'\r\n" + header
                                + "Filename 'C0A8010A.img'.\r\nLoad address: 0x83000000\r\n"));
}

TEST_F(UbootSimTest, SurvivesTheDeviceBeingClosedAndReopened)
{
    // The variable is set but not saved, so it exists only in the running board's RAM. Finding it
    // after the device is reopened proves that the board went on running and did not boot again.
    EXPECT_EQ(run("setenv kept yes"), "");
    m_board.closeDevice();
    ASSERT_TRUE(m_board.openDevice());
    EXPECT_EQ(run("printenv kept"), "kept=yes\r\n");
    EXPECT_TRUE(m_board.isRunning());
}

// For tests that need their own options. The empty SetUp() leaves the board off, and each test
// must call startBoard() before it uses m_board.
class UbootSimBootTest : public UbootSimTest
{
protected:
    void SetUp() override { }
};

TEST_F(UbootSimBootTest, ResetRunsTheCountdownThatAnyKeyStops)
{
    SimBoard::Options options;
    options.bootDelay = 3;
    startBoard(options);
    // Waits for the countdown to be on screen before a key is sent. The board started with a delay
    // of 3, so startBoard() has left this output unread.
    ASSERT_TRUE(m_board.readUntil("Hit any key to stop autoboot:  3 "));
    const QByteArray stopped = sendUntilPrompt("x");
    EXPECT_TRUE(stoppedCountdown(stopped)) << stopped.constData();

    // Leaves a mark in RAM. The md after the reset must show zeros in its place.
    EXPECT_EQ(run("mw.l 82000000 12345678"), "");
    // Sent with write() instead of run(), because reset leads into a new boot with a countdown and
    // not back to the prompt. The output is then matched in stages.
    ASSERT_TRUE(m_board.write("reset\r"));
    ASSERT_TRUE(m_board.readUntil("reset\r\nresetting ...\r\n"));
    const auto banner = m_board.readUntil("Hit any key to stop autoboot:  3 ");
    ASSERT_TRUE(banner);
    EXPECT_TRUE(banner->startsWith("\r\n\r\nU-Boot 2025.01"));
    // a key pressed during the countdown is consumed by it, the rest is a command line
    const QByteArray stoppedAgain = sendUntilPrompt(" \r");
    EXPECT_TRUE(stoppedCountdown(stoppedAgain)) << stoppedAgain.constData();
    // The CR behind the space arrives as an empty command line. The reset has left no previous
    // command to repeat, so only a new prompt follows.
    EXPECT_EQ(m_board.readUntilPrompt(), QByteArray("\r\n=> "));
    EXPECT_EQ(run("md.l 82000000 1"), "82000000: 00000000" + QByteArray(27, ' ') + "  ....\r\n")
        << "RAM does not survive the reset";

    // a power cycle boots again, without "resetting ..."
    ASSERT_TRUE(m_board.powerCycle());
    const auto again = m_board.readUntil("Hit any key to stop autoboot:  3 ");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->startsWith("\r\n\r\nU-Boot 2025.01"));
}

TEST_F(UbootSimBootTest, AutobootRunsBootcmdAndFailsOnABlankKernel)
{
    SimBoard::Options options;
    // With a delay of 0 and no key pressed, boot goes on into bootcmd. It reads 0x400000 bytes,
    // which is 4194304, from a new chip where they are all 0xFF. bootm finds no image header in
    // them, and the failed boot ends at the prompt.
    options.bootDelay = 0;
    startBoard(options);
    const auto boot = m_board.readUntilPrompt();
    ASSERT_TRUE(boot);
    EXPECT_TRUE(boot->endsWith("Hit any key to stop autoboot:  0 \r\n"
                               "\r\nNAND read: device 0 offset 0x200000, size 0x400000\r\n"
                               " 4194304 bytes read: OK\r\n"
                               "Wrong Image Type for bootm command\r\n"
                               "ERROR -91: can't get kernel image!\r\n=> "))
        << boot->constData();
}

// A TFTP server in the test: serves one file, honours blksize/timeout.
class TftpServerStub
{
public:
    // honourOptions false: a server that ignores blksize/timeout (RFC 1350 only)
    TftpServerStub(QByteArray name, QByteArray content, bool honourOptions)
        : m_name(std::move(name)), m_content(std::move(content)), m_honourOptions(honourOptions)
    {
        // The address has port 0, so the system picks a free port and getsockname() reads it back.
        // On any failure the constructor returns early with m_port still 0 and no thread running,
        // which is why the test checks port() before using the server.
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Started last, when the socket and port are ready. The members declared after m_thread
        // are also complete by now, since all of them are initialised before the constructor body
        // runs.
        m_thread = std::thread([this] { serve(); });
    }
    ~TftpServerStub()
    {
        // The order matters: raise the flag, wait for the thread, then close the socket. serve()
        // uses m_socket until it returns, and closing it earlier would leave the thread polling a
        // descriptor that is no longer its own. After a failed setup there is no thread to join.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_socket >= 0)
            ::close(m_socket);
    }

    quint16 port() const { return m_port; }
    // Returns a copy of the latest read request, made under the lock because the server thread may
    // be replacing it at the same moment.
    QByteArray request() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_request;
    }

private:
    // Builds a four byte TFTP header of two 16-bit numbers, high byte first: 3 and a block number
    // for data, 5 and an error code for an error. field16(3, 258) gives 00 03 01 02.
    static QByteArray field16(quint16 a, quint16 b)
    {
        const char bytes[4] = {char(a >> 8), char(a), char(b >> 8), char(b)};
        return QByteArray(bytes, 4);
    }

    // Sends `packet` and waits for the ACK of `block`, retrying a few times.
    bool sendAndAwaitAck(int socket, const sockaddr_in &peer, const QByteArray &packet, quint16 block)
    {
        // Sends the packet up to five times. After each send it keeps reading until a second
        // passes without a packet, so a late ACK for another block is dropped without causing a
        // resend. False means that no matching ACK came or that the server is being stopped, and
        // the caller then gives up the transfer.
        for (int attempt = 0; attempt < 5 && !m_stop; ++attempt) {
            ::sendto(socket, packet.constData(), size_t(packet.size()), 0, reinterpret_cast<const sockaddr *>(&peer),
                     sizeof peer);
            pollfd pfd{socket, POLLIN, 0};
            while (::poll(&pfd, 1, 1000) > 0) {
                char reply[16];
                const ssize_t n = ::recv(socket, reply, sizeof reply, 0);
                // Opcode 4 is an ACK, and the next two bytes are its block number, high byte
                // first: 00 04 00 07 acknowledges block 7. The size test comes first, so a short
                // packet is not read past its end.
                if (n >= 4 && reply[1] == 4 && quint16((quint8(reply[2]) << 8) | quint8(reply[3])) == block)
                    return true;
            }
        }
        return false;
    }

    void serve()
    {
        while (!m_stop) {
            pollfd pfd{m_socket, POLLIN, 0};
            // The 50 ms timeout bounds how long an idle server takes to notice m_stop, and with it
            // how long the destructor waits.
            if (::poll(&pfd, 1, 50) <= 0)
                continue;
            char buffer[1024];
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            const ssize_t n =
                ::recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&peer), &peerLength);
            // Only read requests, opcode 1, are answered. Anything else, and a packet too short to
            // hold one, is ignored.
            if (n < 4 || buffer[1] != 1)
                continue;
            const QByteArray request(buffer, n);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_request = request;
            }
            // Behind the two opcode bytes the request is a list of NUL-terminated strings: name,
            // mode, then pairs of option and value. The final NUL adds an empty last field, which
            // the option loop skips because it needs a value at i + 1.
            const QList<QByteArray> fields = request.mid(2).split('\0');
            const int transfer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); // a new TID
            if (fields.value(0) != m_name) {
                // The length 15 counts the 14 characters of the message and its closing NUL, which
                // the packet format requires.
                const QByteArray error = field16(5, 1) + QByteArray("File not found", 15);
                ::sendto(transfer, error.constData(), size_t(error.size()), 0, reinterpret_cast<sockaddr *>(&peer),
                         sizeof peer);
                ::close(transfer);
                continue;
            }
            // 512 is the block size of plain TFTP. It stays in force when options are ignored or
            // the request has no blksize.
            int blockSize = 512;
            // Opcode 6, an option acknowledgement. The length is given because the literal starts
            // with a NUL. Accepted options are appended, so a size of 2 later means that there is
            // nothing to acknowledge.
            QByteArray oack("\0\6", 2);
            for (int i = 2; m_honourOptions && i + 1 < fields.size(); i += 2) {
                if (fields[i] == "blksize") {
                    blockSize = fields[i + 1].toInt();
                    oack += "blksize" + QByteArray(1, '\0') + fields[i + 1] + QByteArray(1, '\0');
                } else if (fields[i] == "timeout") {
                    oack += "timeout" + QByteArray(1, '\0') + fields[i + 1] + QByteArray(1, '\0');
                }
            }
            // The client confirms the option packet with an ACK for block 0. Without accepted
            // options that step is left out and the first answer is data block 1.
            bool ok = oack.size() <= 2 || sendAndAwaitAck(transfer, peer, oack, 0);
            for (quint32 block = 1; ok; ++block) {
                // Block numbers start at 1, so block 1 begins at offset 0. A chunk shorter than
                // the block size ends the transfer: with 1468 bytes, block 69 of the 100000 byte
                // file carries the last 176. A file that is an exact multiple ends with an empty
                // block, since mid() at the end returns nothing.
                const QByteArray chunk = m_content.mid(qsizetype(block - 1) * blockSize, blockSize);
                ok = sendAndAwaitAck(transfer, peer, field16(3, quint16(block)) + chunk, quint16(block));
                if (chunk.size() < blockSize)
                    break;
            }
            ::close(transfer);
        }
    }

    QByteArray m_name;
    QByteArray m_content;
    bool m_honourOptions;
    int m_socket = -1;
    quint16 m_port = 0;
    // Set by the destructor and read by the server thread in both of its loops.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    // Guards m_request, which the server thread writes and the test reads. It is mutable so that
    // the const request() can lock it.
    mutable std::mutex m_mutex;
    QByteArray m_request;
};

TEST_F(UbootSimBootTest, TftpOverUdpRequestsOctetModeWithUbootsBlockSize)
{
    const QByteArray content = randomBytes(100000, 11);
    const QByteArray crc = QByteArray::number(crc32Of(content), 16).rightJustified(8, '0');
    const QByteArray nul(1, '\0');
    // The exact bytes of the request: opcode 1, name, mode, then the options in the order the
    // board sends them. The length given for the first literal keeps its leading NUL.
    const QByteArray expectedRequest = QByteArray("\0\1", 2) + "kernel.bin" + nul + "octet" + nul + "timeout" + nul
        + "5" + nul + "blksize" + nul + "1468" + nul;
    const struct
    {
        bool honourOptions;
        QByteArray hashes; // one '#' for every tenth block
    } cases[] = {
        {true, QByteArray(7, '#')},   // 69 blocks of 1468 bytes
        {false, QByteArray(20, '#')}, // 196 blocks of 512 bytes
    };
    for (const auto &c : cases) {
        // Each case gets a new server and a new board. The server is declared inside the loop and
        // outlives the board's run, which m_board.stop() ends at the bottom of the body.
        TftpServerStub server("kernel.bin", content, c.honourOptions);
        ASSERT_NE(server.port(), 0);
        SimBoard::Options options;
        options.tftpOverNetwork = true;
        options.tftpPort = server.port();
        startBoard(options);

        EXPECT_EQ(run("setenv serverip 127.0.0.1; setenv ipaddr 127.0.0.1"), "");
        const QByteArray tftp = run("tftp 82000000 kernel.bin");
        EXPECT_TRUE(tftp.contains("Loading: *\b" + c.hashes + "\r\n")) << tftp.constData();
        EXPECT_TRUE(tftp.endsWith("Bytes transferred = 100000 (186a0 hex)\r\n")) << tftp.constData();
        // Checked before the next tftp, because the server remembers only the latest request.
        EXPECT_EQ(server.request(), expectedRequest);
        EXPECT_EQ(run("crc32 82000000 186a0"), "crc32 for 82000000 ... 8201869f ==> " + crc + "\r\n");

        const QByteArray missing = run("tftp 82000000 other.bin");
        EXPECT_TRUE(missing.endsWith("\r\nTFTP error: 'File not found' (1)\r\nNot retrying...\r\n"))
            << missing.constData();
        EXPECT_EQ(m_board.stop(), 0);
    }
}

// The faults a board can have, each switched on alone: a download goes
// into RAM, is written to NAND and read back, and crc32 tells each copy.
TEST_F(UbootSimBootTest, FaultSwitchesShowInWhatTheBoardAnswers)
{
    constexpr qint64 kSize = 0x3000;
    constexpr qint64 kDownloadFault = 0x1234;
    // Pages are 0x800 bytes, so the fourth starts at 0x1800 and this is its second byte. It
    // differs from the download offset so that the two faults cannot be mistaken for each other.
    constexpr qint64 kNandFault = 0x1801; // in the fourth page
    const QByteArray image = randomBytes(kSize, 5);
    // Returns a copy of the image with all eight bits of one byte flipped. The image itself is
    // left as it is for the other cases.
    const auto inverted = [&image](qint64 at) {
        QByteArray bytes = image;
        bytes[at] = char(~bytes[at]);
        return bytes;
    };

    enum class Fault { None, Download, Nand, NoCrc32 };
    // A damaged download is wrong in RAM already and is then written to NAND faithfully, so both
    // copies carry the same fault. NAND damage leaves RAM intact and shows only in what is read
    // back. Comparing the two checksums tells the cases apart.
    const struct
    {
        const char *what;
        Fault fault;
        QByteArray inRam;  // what the download left in RAM
        QByteArray onNand; // what NAND holds after the write
    } cases[] = {
        {"a sound board", Fault::None, image, image},
        {"--damage-download", Fault::Download, inverted(kDownloadFault), inverted(kDownloadFault)},
        {"--damage-nand", Fault::Nand, image, inverted(kNandFault)},
        {"--no-crc32", Fault::NoCrc32, image, image},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SimBoard::Options options;
        // -1 means that the fault is off, so each case turns on at most one switch.
        options.damageDownloadAt = c.fault == Fault::Download ? kDownloadFault : -1;
        options.damageNandAt = c.fault == Fault::Nand ? kNandFault : -1;
        options.withoutCrc32 = c.fault == Fault::NoCrc32;
        startBoard(options);
        ASSERT_TRUE(m_board.putTftpFile("kernel.bin", image));
        configureNetwork();

        // Works out the expected answer for either kind of board: the checksum line for the given
        // bytes, or the unknown command message when crc32 has been left out.
        const auto crc32Answer = [&c](quint32 address, const QByteArray &bytes) {
            return c.fault == Fault::NoCrc32 ? ubootanswers::unknownCommand("crc32")
                                             : crc32Line(address, quint32(bytes.size()), crc32Of(bytes));
        };
        // the transfer itself looks the same whatever happened to the copy
        const QByteArray tftp = run("tftp 82000000 kernel.bin");
        EXPECT_TRUE(tftp.endsWith("\r\nBytes transferred = 12288 (3000 hex)\r\n")) << tftp.constData();
        EXPECT_EQ(run("crc32 82000000 3000"), crc32Answer(0x82000000, c.inRam));

        // The chip keeps its content from one case to the next, because the same m_board is
        // started again. Without the erase, the new image would be programmed over the old one.
        ASSERT_TRUE(run("nand erase 0 20000").endsWith("OK\r\n"));
        EXPECT_EQ(run("nand write 82000000 0 3000"),
                  "\r\nNAND write: device 0 offset 0x0, size 0x3000\r\n 12288 bytes written: OK\r\n")
            << "the write's own check passes";
        // Looks at the image file directly, so the content is checked even on the board that has
        // no crc32.
        EXPECT_EQ(m_board.readNand(0, kSize), c.onNand);
        EXPECT_EQ(run("nand read 84000000 0 3000"),
                  "\r\nNAND read: device 0 offset 0x0, size 0x3000\r\n 12288 bytes read: OK\r\n");
        EXPECT_EQ(run("crc32 84000000 3000"), crc32Answer(0x84000000, c.onNand));

        const bool listed = run("help").contains("crc32     - checksum calculation\r\n");
        EXPECT_EQ(listed, c.fault != Fault::NoCrc32);
        EXPECT_EQ(m_board.stop(), 0);
    }
}

TEST(UbootSimCommandLine, RejectsBadArgumentsWithAMessage)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString tftp = directory.path();
    const QString nand = directory.filePath("nand.bin");
    QFile odd(directory.filePath("odd.bin"));
    // 1000 bytes do not make up whole erase blocks, so this file cannot serve as a NAND image.
    ASSERT_TRUE(odd.open(QIODevice::WriteOnly) && odd.write(QByteArray(1000, '\xff')) == 1000);
    odd.close();
    QFile small(directory.filePath("small.bin")); // one erase block
    ASSERT_TRUE(small.open(QIODevice::WriteOnly) && small.write(QByteArray(0x20000, '\xff')) == 0x20000);
    small.close();

    // The offsets sit on the limits: 0x800000 is the first byte past a chip of that size, and
    // 0x20000 the first past small.bin. An offset beyond the given --nand-size exits with 2, while
    // one beyond an existing smaller image exits with 1.
    const struct
    {
        QStringList arguments;
        int exitCode;
    } cases[] = {
        {{"--nand", nand}, 2},
        {{"--tftp-dir", tftp}, 2},
        {{"--tftp-dir", directory.filePath("absent"), "--nand", nand}, 2},
        {{"--tftp-dir", tftp, "--nand", nand, "--bootdelay", "soon"}, 2},
        {{"--tftp-dir", tftp, "--nand", nand, "--tftp-port", "70"}, 2},
        {{"--tftp-dir", tftp, "--nand", nand, "--tftp-net", "--tftp-port", "70000"}, 2},
        {{"--tftp-dir", tftp, "--nand", nand, "--frobnicate"}, 2},
        {{"--tftp-dir", tftp, "--nand", nand, "--nand-size", "1000"}, 1},
        {{"--tftp-dir", tftp, "--nand", directory.filePath("odd.bin")}, 1},
        {{"--tftp-dir", tftp, "--nand", directory.filePath("no/such/dir/nand.bin")}, 1},
        {{"--tftp-dir", tftp, "--nand", tftp}, 1},
        {{"--tftp-dir", tftp, "--nand", nand, "--damage-download"}, 2},
        {{"--tftp-dir", tftp, "--nand", nand, "--damage-download", "soon"}, 2},
        {{"--tftp-dir", tftp, "--nand", nand, "--damage-download", "0x100000000"}, 2},
        {{"--tftp-dir", tftp, "--nand", nand, "--damage-nand", "-1"}, 2},
        {{"--tftp-dir", tftp, "--nand", nand, "--nand-size", "0x800000", "--damage-nand", "0x800000"}, 2},
        {{"--tftp-dir", tftp, "--nand", directory.filePath("small.bin"), "--damage-nand", "0x20000"}, 1},
    };
    for (const auto &c : cases) {
        QProcess process;
        // Runs the program directly instead of through SimBoard, since the exit code and the two
        // output streams are what is being tested.
        process.start(SimBoard::executablePath(), c.arguments);
        ASSERT_TRUE(process.waitForFinished(20000)) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.exitCode) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty()) << "no device path on failure";
        EXPECT_TRUE(process.readAllStandardError().startsWith("velmora-uboot-sim: "));
    }
    EXPECT_FALSE(QFileInfo::exists(nand)) << "no NAND image made for a refused command line";
}

TEST(UbootSimCommandLine, HelpNamesEveryOptionAndStartsNoBoard)
{
    QProcess process;
    process.start(SimBoard::executablePath(), {"--help"});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray help = process.readAllStandardOutput();
    EXPECT_TRUE(help.startsWith("usage: velmora-uboot-sim ")) << help.constData();
    // Requires each option at the start of a line, indented by two spaces. An option that is
    // merely mentioned in another one's text or in the usage line does not count.
    for (const char *option :
         {"--tftp-dir DIR", "--nand FILE", "--nand-size BYTES", "--link PATH", "--bootdelay N", "--tftp-net",
          "--tftp-port N", "--damage-download OFFSET", "--damage-nand OFFSET", "--no-crc32"})
        EXPECT_TRUE(help.contains(QByteArray("\n  ") + option)) << option << " is not explained";
    EXPECT_TRUE(process.readAllStandardError().isEmpty());
}

// A weak NAND byte stays weak: each write that covers it loses it again,
// and writes elsewhere leave it alone.
TEST_F(UbootSimBootTest, AWeakNandByteFailsEveryWriteThatCoversIt)
{
    SimBoard::Options options;
    // The weak byte is 0x10 bytes into the page at 0x20000. The damage flips all its bits, so a
    // written 0xa5 reads back as 0x5a.
    options.damageNandAt = 0x20010;
    startBoard(options);
    EXPECT_EQ(run("mw.b 82000000 a5 800"), "");
    QByteArray damaged = filled(0x800, char(0xa5));
    damaged[0x10] = char(0x5a);
    // The first write covers the weak byte, the second goes to another block and the third to the
    // next page of the same block. The last repeats the first, to show that the fault is still
    // there after writes that missed it.
    const struct
    {
        QByteArray offset;
        QByteArray pageAfter; // the page at 0x20000
    } cases[] = {
        {"20000", damaged},
        {"0", filled(0x800, char(0xFF))},
        {"20800", filled(0x800, char(0xFF))},
        {"20000", damaged},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.offset.constData());
        // Clears both blocks before each write. In the two cases that miss the page it must read
        // as 0xFF throughout, weak byte included.
        ASSERT_TRUE(run("nand erase 0 40000").endsWith("OK\r\n"));
        EXPECT_TRUE(run("nand write 82000000 " + c.offset + " 800").endsWith(" 2048 bytes written: OK\r\n"));
        EXPECT_EQ(m_board.readNand(0x20000, 0x800), c.pageAfter);
    }
}

TEST(UbootSimLink, PointsTheLinkAtTheDeviceAndRemovesItAtExit)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString linkPath = directory.filePath("ttyBOARD");
    // The link points to a target that does not exist, as one left by an ended run would. start()
    // has to replace it rather than fail because the name is taken.
    ASSERT_TRUE(QFile::link("/nonexistent", linkPath)) << "a stale link from an earlier run is replaced";

    SimBoard board;
    SimBoard::Options options;
    options.linkPath = linkPath;
    ASSERT_TRUE(board.start(options)) << board.errorString().toStdString();
    EXPECT_EQ(QFileInfo(linkPath).symLinkTarget(), board.devicePath());
    EXPECT_EQ(board.stop(), 0);
    // Asks for the link itself. exists() follows links, so it would also be false for a link left
    // behind whose device has gone.
    EXPECT_FALSE(QFileInfo(linkPath).isSymLink());
}

} // namespace
