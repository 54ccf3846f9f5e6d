// velmora-cli against the simulated U-Boot board: the board's own CRC-32
// of what it downloaded decides the erase, and of what NAND gives back
// after the write decides whether the step ended well.

#include "CliRun.h"
#include "SimBoard.h"
#include "UbootAnswers.h"
#include "support/HeldUdpPort.h"


#include <gtest/gtest.h>

using testsupport::CliRun;
using testsupport::SimBoard;

namespace {

// Bytes that depend on their position. The i / 251 term shifts the sequence a little every 251
// bytes, so it does not simply repeat every 256, and the seed is added to each byte. For i = 2 the
// sum is 262, which gives 6 with seed 0 and 13 with seed 7. Unsigned arithmetic keeps an overflow
// well defined.
QByteArray pattern(int size, int seed = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (quint32 i = 0; i < quint32(size); ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251 + quint32(seed)) & 0xFF);
    return bytes;
}

// Lower case, padded with zeros to eight digits, as the console and the JSON are expected to show
// it: 0x1a2b becomes 00001a2b.
QString hex8(quint32 value)
{
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

// The console is expected to show this as 100000 and the summary as 0x100000.
constexpr qint64 kKernelOffset = 0x100000;
// 307,277 bytes, the number the summary spells out. The extra 77 leaves a part-filled last block
// for block sizes from 128 to 4096 bytes, so a length rounded to whole blocks would show.
constexpr int kKernelSize = 300 * 1024 + 77;

} // namespace

// One simulated board and one set of program folders for each test. startBoard() has to come
// first, as it maps COM1 and writes the settings that flash() relies on. A test may restart the
// board, but the record in the data folder stays, so only its last row belongs to the latest run.
class CliVerifyTest : public ::testing::Test
{
protected:
    // Series B (row 1). The board fetches from velmora-cli's own server on
    // loopback, or with ownFiles from its own folder (velmora-cli then runs
    // with --no-tftp).
    void startBoard(SimBoard::Options options, bool ownFiles = false, const QByteArray &flashSection = {})
    {
        // The board's options and the settings file must name the same port, so it is chosen once
        // here and given to both.
        m_tftpPort = testsupport::FreeUdpPort();
        options.bootDelay = 0;
        options.tftpOverNetwork = !ownFiles;
        options.tftpPort = m_tftpPort;
        // A failed ASSERT_ returns from startBoard() only, so the tests ask HasFatalFailure()
        // after calling it.
        ASSERT_TRUE(m_sim.start(options)) << m_sim.errorString().toStdString();
        m_cli.mapPort(1, m_sim.devicePath());
        // flashSection comes right after the port line, so it has to open a section of its own;
        // otherwise its keys would belong to [TFTP].
        m_cli.writeIni(QStringLiteral("[Config]\r\nIP=-1062731420\r\nBoard Type=1\r\n[TFTP]\r\nPort=%1\r\n")
                           .arg(m_tftpPort)
                           .toUtf8()
                       + flashSection);
    }

    // Blocks until the program has ended, so NAND, console and record can be examined as soon as
    // it returns.
    CliRun::Result flash(const QStringList &extra)
    {
        return m_cli.run(QStringList{QStringLiteral("flash"), QStringLiteral("--json"), QStringLiteral("--port"),
                                     QStringLiteral("COM1"), QStringLiteral("--server-ip"), QStringLiteral("127.0.0.1")}
                         + extra);
    }

    // The last row of the record, as cells.
    QStringList lastRecordRow() const
    {
        // SkipEmptyParts keeps the line break at the end of the record from counting as an empty
        // last row. The plain split at commas fits rows whose cells hold no comma.
        const QStringList lines = m_cli.recordText().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        return lines.isEmpty() ? QStringList() : lines.last().split(QLatin1Char(','));
    }

    SimBoard m_sim;
    CliRun m_cli;
    quint16 m_tftpPort = 0;
};

// Follows one good flash through NAND, console, JSON and record, and expects the same checksum in
// the last three.
TEST_F(CliVerifyTest, AGoodFlashIsReadBackAndRecordedWithTheBoardsCrc)
{
    startBoard({});
    if (HasFatalFailure())
        return;
    const QByteArray kernel = pattern(kKernelSize);
    // Worked out from the file's bytes, so the board's answer is compared with something it did
    // not supply itself.
    const QString crc = hex8(ubootanswers::crc32Of(kernel));
    const CliRun::Result result =
        flash({QStringLiteral("--kernel"), m_cli.writeFile(QStringLiteral("uImage"), kernel)});
    ASSERT_EQ(result.exitCode, 0) << result.all().toStdString();
    EXPECT_EQ(m_sim.readNand(kKernelOffset, kernel.size()), kernel);

    // The board's lines and answers, in its console.
    const QString console = QString::fromUtf8(result.err);
    // The commands carry the length in hex without a prefix: 307,277 is 4b04d.
    const QString length = QString::number(kernel.size(), 16);
    // The range in the answer includes its last byte: 82000000 + 4b04d - 1 is 8204b04c.
    const QString sum =
        QStringLiteral("crc32 for 82000000 ... %1 ==> %2").arg(hex8(0x82000000 + kernel.size() - 1), crc);
    EXPECT_TRUE(console.contains(QStringLiteral("crc32 82000000 ") + length)) << console.toStdString();
    EXPECT_TRUE(console.contains(QStringLiteral("nand read 82000000 100000 ") + length)) << console.toStdString();
    // Once for the download and once for the bytes read back from NAND. Both are loaded at the
    // same RAM address, so the two lines have the same text, and indexOf() below finds the one for
    // the download.
    EXPECT_EQ(console.count(sum), 2) << console.toStdString();
    // The download's sum came before the erase.
    EXPECT_LT(console.indexOf(sum), console.indexOf(QStringLiteral("nand erase"))) << console.toStdString();

    const QList<QJsonObject> steps = CliRun::jsonLines(result.out);
    ASSERT_EQ(steps.size(), 1) << result.out.toStdString();
    EXPECT_EQ(steps[0].value(QStringLiteral("verified")).toString(), QStringLiteral("crc32+readback"));
    EXPECT_EQ(steps[0].value(QStringLiteral("crc32")).toString(), crc);
    EXPECT_EQ(steps[0].value(QStringLiteral("summary")).toString(),
              QStringLiteral("kernel uImage: 307,277 bytes written to NAND at 0x100000, read back and verified "
                             "(crc32 %1)")
                  .arg(crc));

    // The two columns are looked up from the end, so others may be added before them. The row must
    // be as long as the header, or its last two cells would not belong to the last two names.
    const QStringList header = m_cli.recordText().split(QStringLiteral("\r\n")).first().split(QLatin1Char(','));
    ASSERT_GE(header.size(), 2);
    EXPECT_EQ(header.mid(header.size() - 2), (QStringList{QStringLiteral("verified"), QStringLiteral("crc32")}));
    const QStringList row = lastRecordRow();
    ASSERT_EQ(row.size(), header.size()) << m_cli.recordText().toStdString();
    EXPECT_EQ(row.mid(row.size() - 2), (QStringList{QStringLiteral("crc32+readback"), crc}));
}

// In both cases the board's copy has the right size, so only the checksum can stop the step before
// the erase.
TEST_F(CliVerifyTest, ABoardWhoseCopyDiffersFromTheFileIsNeverErased)
{
    struct Case
    {
        const char *name;
        SimBoard::Options options;
        bool ownFiles; // the board fetches another file of the same size from its own folder
    };
    SimBoard::Options damaged;
    // Spoils the byte at offset 4097 of the board's copy; the file on the PC stays as it is.
    damaged.damageDownloadAt = 4097;
    const Case cases[] = {
        {"a damaged copy in RAM", damaged, false},
        {"another file of the same size", {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_sim.stop();
        startBoard(c.options, c.ownFiles);
        if (HasFatalFailure())
            return;
        const QByteArray kernel = pattern(kKernelSize);
        // Taken from the running board, so the test assumes nothing about what NAND holds at the
        // start.
        const QByteArray before = m_sim.readNand(kKernelOffset, kernel.size());
        // Seed 7 adds 7 to each byte of the kernel's pattern: the same size, but no byte in common
        // at the same place.
        const QByteArray other = pattern(kKernelSize, 7);
        if (c.ownFiles) {
            ASSERT_TRUE(m_sim.putTftpFile(QStringLiteral("uImage"), other));
        }
        QStringList arguments{QStringLiteral("--kernel"), m_cli.writeFile(QStringLiteral("uImage"), kernel)};
        if (c.ownFiles)
            arguments << QStringLiteral("--no-tftp");
        const CliRun::Result result = flash(arguments);
        EXPECT_EQ(result.exitCode, 1) << result.all().toStdString();
        EXPECT_EQ(m_sim.readNand(kKernelOffset, kernel.size()), before) << "NAND was changed";
        EXPECT_FALSE(result.err.contains("nand erase")) << result.err.toStdString();

        // Rebuilds what the board holds in RAM, for the checksum that the refusal has to quote:
        // the other file, or the kernel with the bits of byte 4097 inverted.
        QByteArray boardCopy = c.ownFiles ? other : kernel;
        if (!c.ownFiles)
            boardCopy[4097] = char(~boardCopy[4097]);
        const QList<QJsonObject> steps = CliRun::jsonLines(result.out);
        ASSERT_EQ(steps.size(), 1) << result.out.toStdString();
        const QString reason = steps[0].value(QStringLiteral("reason")).toString();
        EXPECT_TRUE(
            reason.contains(QStringLiteral("the board's copy of kernel uImage differs from the file (board %1, "
                                           "file %2); nothing was erased")
                                .arg(hex8(ubootanswers::crc32Of(boardCopy)), hex8(ubootanswers::crc32Of(kernel)))))
            << reason.toStdString();
        EXPECT_TRUE(
            steps[0].value(QStringLiteral("summary")).toString().contains(QStringLiteral("Nothing was erased")));
        // isNull() is true for a JSON null but not for a missing key, so the key has to be there.
        EXPECT_TRUE(steps[0].value(QStringLiteral("verified")).isNull());
        // Counted from 0, cell 11 holds the outcome. value() gives an empty string when the row is
        // shorter, so the check then fails instead of reading past the end.
        EXPECT_EQ(lastRecordRow().value(11), QStringLiteral("failed")) << m_cli.recordText().toStdString();
    }
}

// The download is sound here, so the erase and the write go ahead and only the read-back can find
// the bad byte.
TEST_F(CliVerifyTest, AWeakNandByteIsFoundAfterTheWriteAndTheBoardIsNotToBeShipped)
{
    SimBoard::Options options;
    // Byte 70,000 of the kernel, well inside its 307,277 bytes, so the read-back covers it.
    options.damageNandAt = kKernelOffset + 70000;
    startBoard(options);
    if (HasFatalFailure())
        return;
    const QByteArray kernel = pattern(kKernelSize);
    const CliRun::Result result =
        flash({QStringLiteral("--kernel"), m_cli.writeFile(QStringLiteral("uImage"), kernel)});
    EXPECT_EQ(result.exitCode, 1) << result.all().toStdString();
    EXPECT_TRUE(result.err.contains("nand read 82000000 100000")) << result.err.toStdString();

    const QList<QJsonObject> steps = CliRun::jsonLines(result.out);
    ASSERT_EQ(steps.size(), 1) << result.out.toStdString();
    EXPECT_EQ(steps[0].value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
    const QString reason = steps[0].value(QStringLiteral("reason")).toString();
    EXPECT_TRUE(reason.contains(QStringLiteral("NAND at 0x100000 holds other bytes than kernel uImage")))
        << reason.toStdString();
    // The summary has to say both that NAND was changed and that the board must not leave the
    // bench.
    const QString summary = steps[0].value(QStringLiteral("summary")).toString();
    EXPECT_TRUE(summary.contains(QStringLiteral("was written")) && summary.contains(QStringLiteral("do not ship")))
        << summary.toStdString();
}

// A missing command is no failure: both images are written, and the check falls back to the size.
TEST_F(CliVerifyTest, ABoardWithoutCrc32StillFlashesVerifiedBySizeAndIsToldOnce)
{
    SimBoard::Options options;
    options.withoutCrc32 = true;
    options.nandSize = 0x1000000; // the logo's region too
    startBoard(options);
    if (HasFatalFailure())
        return;
    const QByteArray kernel = pattern(kKernelSize);
    const QByteArray logo = pattern(20000, 3);
    const CliRun::Result result = flash({QStringLiteral("--kernel"), m_cli.writeFile(QStringLiteral("uImage"), kernel),
                                         QStringLiteral("--logo"), m_cli.writeFile(QStringLiteral("logo.jpg"), logo)});
    ASSERT_EQ(result.exitCode, 0) << result.all().toStdString();
    EXPECT_EQ(m_sim.readNand(kKernelOffset, kernel.size()), kernel);
    EXPECT_TRUE(result.err.contains("Unknown command 'crc32'")) << result.err.toStdString();
    // Nothing to sum the read-back with.
    EXPECT_FALSE(result.err.contains("nand read")) << result.err.toStdString();
    // Two images go out in this run, but the notice must not be repeated for the second.
    EXPECT_EQ(result.err.count("has no crc32 command"), 1) << result.err.toStdString();

    const QList<QJsonObject> steps = CliRun::jsonLines(result.out);
    ASSERT_EQ(steps.size(), 2) << result.out.toStdString();
    for (const QJsonObject &step : steps) {
        EXPECT_EQ(step.value(QStringLiteral("verified")).toString(), QStringLiteral("size"));
        EXPECT_TRUE(step.value(QStringLiteral("crc32")).isNull());
        EXPECT_TRUE(step.value(QStringLiteral("summary")).toString().endsWith(QStringLiteral(", verified by size")));
    }
    // Without a checksum the last cell is empty, not left out. The split into cells keeps empty
    // parts, so the row still ends in two cells for these columns.
    EXPECT_EQ(lastRecordRow().mid(lastRecordRow().size() - 2), (QStringList{QStringLiteral("size"), QString()}));
}

// Verification is turned off once by an argument and once by a setting, and the console has to
// look the same both times.
TEST_F(CliVerifyTest, WithoutVerificationOnlyTheOldLinesGoOut)
{
    struct Case
    {
        const char *name;
        // Goes to startBoard(), which adds it to the settings; extra goes to flash() as arguments.
        QByteArray flashSection;
        QStringList extra;
    };
    const Case cases[] = {
        {"--no-verify", {}, {QStringLiteral("--no-verify")}},
        {"[Flash] Verify=0", "[Flash]\r\nVerify=0\r\n", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_sim.stop();
        startBoard({}, false, c.flashSection);
        if (HasFatalFailure())
            return;
        const QByteArray kernel = pattern(kKernelSize);
        const CliRun::Result result =
            flash(QStringList{QStringLiteral("--kernel"), m_cli.writeFile(QStringLiteral("uImage"), kernel)} + c.extra);
        ASSERT_EQ(result.exitCode, 0) << result.all().toStdString();
        // Read straight from the simulator, since the program itself no longer compares the bytes.
        EXPECT_EQ(m_sim.readNand(kKernelOffset, kernel.size()), kernel);
        EXPECT_FALSE(result.err.contains("crc32")) << result.err.toStdString();
        EXPECT_FALSE(result.err.contains("nand read")) << result.err.toStdString();
        const QList<QJsonObject> steps = CliRun::jsonLines(result.out);
        ASSERT_EQ(steps.size(), 1) << result.out.toStdString();
        // The same word as for a board that has no crc32 command.
        EXPECT_EQ(steps[0].value(QStringLiteral("verified")).toString(), QStringLiteral("size"));
    }
}
