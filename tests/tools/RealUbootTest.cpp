// A real U-Boot (Debian's build for QEMU's ARM "virt" board) fetches files
// by TFTP from Velmora's own server, which the test runs on a network of
// its own; its console is a pseudo-terminal that Velmora's serial kit
// opens as it would open a USB serial adapter.
//
// Needs qemu-system-arm, u-boot-qemu and the right to make a network
// namespace (root). Without them the tests are skipped, except under CI,
// which has them all and must not pass by skipping.

#include "GuestNetwork.h"
#include "QemuBoard.h"
#include "TestSupport.h"
#include "UbootAnswers.h"

#include "platform/SerialPort.h"
#include "support/WaitUntil.h"
#include "tftp/TftpServer.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <iostream>

// Readable failure output for byte strings.
void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << '"';
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r')
            *os << "\\r";
        else if (c == '\n')
            *os << "\\n";
        else if (c == '\b')
            *os << "\\b";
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

using testsupport::GuestNetwork;
using testsupport::QemuBoard;

// Free RAM on the board (its DRAM starts at 0x40000000).
constexpr quint64 kLoadAddress = 0x40200000;
constexpr int kTransferMs = 120000;

quint32 crc32Of(const std::vector<std::uint8_t> &data)
{
    return ubootanswers::crc32Of(QByteArray(reinterpret_cast<const char *>(data.data()), qsizetype(data.size())));
}

QByteArray hex(quint64 value)
{
    return QByteArray::number(value, 16);
}

class RealUbootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_REAL_UBOOT(m_network);
        m_server = std::make_unique<tftp::TftpServer>(m_files, m_reports.handler());
        const base::Result<void> started = m_server->start(69);
        ASSERT_TRUE(started.ok()) << started.reason();
    }

    void startBoard(QemuBoard::Boot boot = QemuBoard::Boot::ToPrompt)
    {
        QemuBoard::Options options;
        options.boot = boot;
        options.tapFd = m_network->tapFd();
        ASSERT_TRUE(m_board.start(options)) << m_board.errorString().toStdString();
        if (boot == QemuBoard::Boot::ToPrompt) {
            std::cout << "U-Boot reached its autoboot countdown " << m_board.bootMilliseconds()
                      << " ms after power-on\n";
            RecordProperty("boot_ms", int(m_board.bootMilliseconds()));
        }
    }

    QByteArray run(const QByteArray &line, int timeoutMs = 60000)
    {
        return m_board.runCommand(line, timeoutMs).value_or("<no prompt>; pending: " + m_board.pending());
    }

    void giveTheBoardItsAddresses()
    {
        EXPECT_EQ(run(QByteArray("setenv ipaddr ") + GuestNetwork::kBoardAddress), "");
        EXPECT_EQ(run(QByteArray("setenv serverip ") + GuestNetwork::kHostAddress), "");
    }

    tftptest::TempDir m_dir;
    std::shared_ptr<tftp::ServedFiles> m_files = std::make_shared<tftp::ServedFiles>();
    tftptest::ReportCollector m_reports;
    std::unique_ptr<GuestNetwork> m_network;
    std::unique_ptr<tftp::TftpServer> m_server;
    QemuBoard m_board;
};

TEST_F(RealUbootTest, TheBoardFetchesExactlyTheServedFile)
{
    // Around U-Boot's block of 1468 bytes, and many blocks.
    const std::vector<std::uint64_t> sizes{1, 1467, 1468, 1469, 3 * 1468, 1'000'003};
    std::vector<std::string> paths;
    for (const std::uint64_t size : sizes)
        paths.push_back(tftptest::writePatternFile(m_dir.file("image-" + std::to_string(size) + ".bin"), size, size));
    m_files->setPaths(paths);
    startBoard();
    giveTheBoardItsAddresses();

    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::uint64_t size = sizes[i];
        const std::string name = tftp::ServedFiles::bareName(paths[i]);
        SCOPED_TRACE(name);
        // Fill the area first, so bytes not written stand out.
        EXPECT_EQ(run("mw.b " + hex(kLoadAddress) + " ff " + hex(size + 0x1000)), "");

        QElapsedTimer clock;
        clock.start();
        const QByteArray answer = run("tftp " + hex(kLoadAddress) + ' ' + name.c_str(), kTransferMs);
        const qint64 elapsed = clock.elapsed();
        const QByteArray transferred =
            "\r\nBytes transferred = " + QByteArray::number(size) + " (" + hex(size) + " hex)\r\n";
        const QByteArray header = QByteArray("Using virtio-net#31 device\r\nTFTP from server ")
            + GuestNetwork::kHostAddress + "; our IP address is " + GuestNetwork::kBoardAddress + "\r\nFilename '"
            + name.c_str() + "'.\r\n";
        EXPECT_TRUE(answer.startsWith(header)) << ::testing::PrintToString(answer);
        EXPECT_TRUE(answer.endsWith(transferred)) << ::testing::PrintToString(answer);
        if (size > 100'000)
            std::cout << size << " bytes in " << elapsed << " ms\n";

        const tftp::TransferReport report =
            m_reports.waitFor([&](const tftp::TransferReport &r) { return r.fileName == name; });
        EXPECT_TRUE(report.success) << report.error;
        EXPECT_EQ(report.bytesSent, size);
        EXPECT_EQ(report.peer.rfind(std::string(GuestNetwork::kBoardAddress) + ":", 0), 0u) << report.peer;

        // The board's own checksum of what landed in its memory.
        const QByteArray expected = "crc32 for " + hex(kLoadAddress) + " ... " + hex(kLoadAddress + size - 1) + " ==> "
            + hex(crc32Of(tftptest::readWholeFile(paths[i]))).rightJustified(8, '0') + "\r\n";
        EXPECT_EQ(run("crc32 " + hex(kLoadAddress) + ' ' + hex(size)), expected);
        // ... and nothing beyond it.
        const QByteArray after = run("md.b " + hex(kLoadAddress + size) + " 4");
        EXPECT_TRUE(after.startsWith(hex(kLoadAddress + size) + ": ff ff ff ff ")) << after.constData();
    }
}

// The simulated board's tests check the same exchanges: what it prints
// for crc32 and for a command it lacks is the real U-Boot's.
TEST_F(RealUbootTest, Crc32AnswersAsTheSimulatedBoardDoes)
{
    startBoard();
    for (const auto &exchange : ubootanswers::crc32Exchanges(quint32(kLoadAddress)))
        EXPECT_EQ(run(exchange.line), exchange.answer) << exchange.line.constData();
    // QEMU's board has no NAND: the answer of a board without a command
    EXPECT_EQ(run("nand info"), ubootanswers::unknownCommand("nand"));
}

TEST_F(RealUbootTest, AFileTheServerDoesNotHaveEndsTheCommand)
{
    startBoard();
    giveTheBoardItsAddresses();
    const QByteArray answer = run("tftp " + hex(kLoadAddress) + " nothing-here.bin", kTransferMs);
    EXPECT_TRUE(answer.endsWith("\r\nTFTP error: 'File not found' (1)\r\nNot retrying...\r\n"))
        << ::testing::PrintToString(answer);
    const tftp::TransferReport report =
        m_reports.waitFor([](const tftp::TransferReport &r) { return r.fileName == "nothing-here.bin"; });
    EXPECT_TRUE(report.refused);
    EXPECT_EQ(run("printenv filesize"), "## Error: \"filesize\" not defined\r\n");
}

TEST_F(RealUbootTest, AnyKeyStopsTheCountdown)
{
    startBoard(QemuBoard::Boot::PowerOnly);
    const std::optional<QByteArray> banner = m_board.readUntil("Hit any key to stop autoboot:  2 ", 120000);
    ASSERT_TRUE(banner) << ::testing::PrintToString(m_board.pending());
    EXPECT_TRUE(banner->startsWith("\r\n\r\nU-Boot 2023.01")) << ::testing::PrintToString(*banner);
    // Each second rewrites the number in place.
    ASSERT_TRUE(m_board.readUntil("\b\b\b 1 ", 5000)) << ::testing::PrintToString(m_board.pending());
    ASSERT_TRUE(m_board.write("x"));
    EXPECT_EQ(m_board.readUntilPrompt(5000), QByteArray("\b\b\b 0 \r\n=> "));
    EXPECT_EQ(run("echo stopped"), "stopped\r\n");
}

// Velmora opens the console through its serial port (QSerialPort), sets the
// line up, and closes and reopens it; QEMU's pseudo-terminal takes all that
// as a USB serial adapter would.
TEST_F(RealUbootTest, VelmorasSerialKitTalksToTheBoard)
{
    startBoard();
    m_board.closeDevice();

    const auto ask = [](platform::SerialPort &serial, const QByteArray &line, const QByteArray &until) {
        const base::Result<void> written = serial.write(line.constData(), line.size());
        EXPECT_TRUE(written.ok()) << written.reason();
        QByteArray answer;
        testsupport::WaitUntil(
            [&] {
                char buffer[256];
                if (const base::Result<qint64> count = serial.read(buffer, sizeof buffer))
                    answer.append(buffer, count.value());
                return answer.contains(until);
            },
            10000);
        return answer;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        platform::SerialPort serial;
        const base::Result<void> opened = serial.open(m_board.devicePath());
        ASSERT_TRUE(opened.ok()) << opened.reason();
        ASSERT_TRUE(serial.setLine(115200, 8, platform::Parity::None, platform::StopBits::One).ok());
        ASSERT_TRUE(serial.setHandshake(platform::Handshake::Off).ok());
        const QByteArray line = "echo round " + QByteArray::number(round);
        EXPECT_EQ(ask(serial, line + '\r', "\r\n=> "), line + "\r\nround " + QByteArray::number(round) + "\r\n=> ");
        EXPECT_TRUE(serial.close().ok());
    }

    // The test's own terminal after the kit's.
    ASSERT_TRUE(m_board.openDevice());
    EXPECT_EQ(run("echo back"), "back\r\n");
    EXPECT_EQ(m_board.stop(), 0);
}

} // namespace
