// The server's decisions with a fake network and clock: reports under a
// flood of bad requests, running out of ports, and that every port it
// opens gets closed again.

#include "tftp/ServerCore.h"
#include "tftp/Packet.h"

#include <gtest/gtest.h>

#include <set>

using namespace tftp;
using namespace std::chrono_literals;

namespace {

class FakeNetwork : public Network, private DatagramSink
{
public:
    base::Result<int> openChannel() override
    {
        if (outOfPorts)
            return base::Failure{"Too many open files"};
        open.insert(next);
        return next++;
    }
    void closeChannel(int channel) override { EXPECT_EQ(open.erase(channel), 1u); }
    DatagramSink &sink(int channel) override
    {
        EXPECT_EQ(open.count(channel), 1u);
        return *this;
    }

    bool outOfPorts = false;
    std::set<int> open;
    int next = 100;
    std::vector<std::vector<std::uint8_t>> sent;

private:
    std::uint8_t *buffer(std::size_t capacity) override
    {
        m_buffer.resize(capacity);
        return m_buffer.data();
    }
    void send(std::size_t length, const Endpoint &) override
    {
        sent.emplace_back(m_buffer.begin(), m_buffer.begin() + length);
    }
    std::vector<std::uint8_t> m_buffer;
};

base::Result<std::unique_ptr<BlockSource>> openInMemory(const std::string &path)
{
    if (path == "/img/u-boot.bin")
        return std::make_unique<MemorySource>(std::vector<std::uint8_t>(2000, 7));
    return base::Failure{"No such file or directory"};
}

class ServerCoreTest : public ::testing::Test
{
protected:
    void request(std::uint16_t clientPort, const std::string &name)
    {
        const auto packet = makeRequest(Opcode::ReadRequest, name, "octet");
        core.onRequest(Endpoint{0x0A000002, clientPort}, packet.data(), packet.size(), now);
    }

    FakeNetwork network;
    std::vector<TransferReport> reports;
    Clock::time_point now = Clock::time_point() + 1h;
    ServerCore core{std::make_shared<ServedFiles>(std::vector<std::string>{"/img/u-boot.bin", "/img/gone.bin"}),
                    network, openInMemory, [this](const TransferReport &r) { reports.push_back(r); }};
};

TEST_F(ServerCoreTest, AFloodOfRefusalsIsReportedInSummary)
{
    for (int i = 0; i < 100; ++i)
        request(static_cast<std::uint16_t>(3000 + i), "nope.bin");
    EXPECT_EQ(network.sent.size(), 100u) << "every request still gets its answer";
    ASSERT_EQ(reports.size(), 20u);
    now += 1s;
    request(4000, "late.bin");
    ASSERT_EQ(reports.size(), 21u);
    EXPECT_EQ(reports.back().fileName, "late.bin");
    EXPECT_NE(reports.back().error.find("80 more refused requests"), std::string::npos) << reports.back().error;
    EXPECT_TRUE(network.open.empty());
}

TEST_F(ServerCoreTest, AListedFileThatCannotBeOpenedIsNotFound)
{
    request(3000, "gone.bin");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].refused);
    EXPECT_EQ(reports[0].error, "cannot open /img/gone.bin: No such file or directory");
    ASSERT_EQ(network.sent.size(), 1u);
    EXPECT_EQ(network.sent[0], makeError(ErrorCode::FileNotFound, "File not found"));
}

TEST_F(ServerCoreTest, RunningOutOfPortsIsReported)
{
    network.outOfPorts = true;
    request(3000, "u-boot.bin");
    EXPECT_EQ(core.activeTransfers(), 0u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].refused);
    EXPECT_NE(reports[0].error.find("Too many open files"), std::string::npos) << reports[0].error;
}

TEST_F(ServerCoreTest, EveryPortOpenedIsClosedAgain)
{
    for (std::uint16_t port = 3000; port < 3010; ++port)
        request(port, "u-boot.bin");
    EXPECT_EQ(core.activeTransfers(), 10u);
    EXPECT_EQ(network.open.size(), 10u);

    // Half of them never answer and time out; the others acknowledge three
    // blocks and are still running when the owner ends them.
    for (int i = 0; i < 7; ++i) {
        now += 1s;
        for (int channel : core.channels()) {
            if (channel % 2 == 0 && i < 3) {
                const auto ack = makeAck(static_cast<std::uint16_t>(i + 1));
                const Endpoint peer{0x0A000002, static_cast<std::uint16_t>(3000 + channel - 100)};
                core.onChannelDatagram(channel, peer, ack.data(), ack.size(), now);
            }
        }
        core.onTimers(now);
    }
    EXPECT_EQ(core.activeTransfers(), 5u);
    core.abortAll("server stopped", now);
    EXPECT_EQ(core.activeTransfers(), 0u);
    EXPECT_TRUE(network.open.empty());
    ASSERT_EQ(reports.size(), 10u);
    std::size_t stopped = 0;
    std::size_t timedOut = 0;
    for (const TransferReport &report : reports) {
        EXPECT_FALSE(report.success);
        if (report.error == "server stopped") {
            ++stopped;
            EXPECT_EQ(report.bytesSent, 3u * 512);
        } else {
            ++timedOut;
            EXPECT_NE(report.error.find("stopped answering"), std::string::npos) << report.error;
            EXPECT_EQ(report.bytesSent, 0u);
        }
    }
    EXPECT_EQ(stopped, 5u);
    EXPECT_EQ(timedOut, 5u);
    EXPECT_FALSE(core.nextDeadline());
}

} // namespace
