// The server on the loopback interface, with the test's own client.

#include "TestClient.h"
#include "TestSupport.h"
#include "support/PatternBytes.h"
#include "tftp/TftpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tftptest;
using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t kData = 3;
constexpr std::uint16_t kError = 5;
constexpr std::uint16_t kOptionAck = 6;

class ServerTest : public ::testing::Test
{
protected:
    void SetUp() override { startServer(); }

    void startServer(tftp::ServerLimits limits = {})
    {
        server = std::make_unique<tftp::TftpServer>(files, reports.handler(), limits);
        // Several serving threads whatever the machine has: requests of one
        // client must meet at one of them, and limits hold across them.
        server->setServingThreads(4);
        const base::Result<void> started = server->start(0);
        ASSERT_TRUE(started.ok()) << started.reason();
        port = server->port();
        ASSERT_NE(port, 0);
    }

    std::string addFile(const std::string &name, std::uint64_t size, std::uint64_t seed = 1)
    {
        const std::string path = writePatternFile(dir.file(name), size, seed);
        paths.push_back(path);
        files->setPaths(paths);
        return path;
    }

    // Asks for image.bin with the given timeout option, acknowledges the
    // OACK and returns DATA block 1; none (after a failure) otherwise.
    std::optional<Received> requestFirstBlock(UdpClient &client, const std::string &timeout)
    {
        client.sendTo(port, readRequest("image.bin", "octet", {{"timeout", timeout}}));
        const std::optional<Received> oack = client.receive(5s);
        EXPECT_TRUE(oack);
        if (!oack)
            return std::nullopt;
        EXPECT_EQ(oack->opcode, kOptionAck);
        if (oack->opcode != kOptionAck)
            return std::nullopt;
        client.sendTo(oack->fromPort, ackPacket(0));
        std::optional<Received> first = client.receive(5s);
        EXPECT_TRUE(first);
        if (first) {
            EXPECT_EQ(first->block, 1);
        }
        return first && first->block == 1 ? first : std::nullopt;
    }

    static bool isFor(const tftp::TransferReport &report, const std::string &name) { return report.fileName == name; }

    TempDir dir;
    std::vector<std::string> paths;
    std::shared_ptr<tftp::ServedFiles> files = std::make_shared<tftp::ServedFiles>();
    ReportCollector reports; // outlives the server, whose thread calls it
    std::unique_ptr<tftp::TftpServer> server;
    std::uint16_t port = 0;
};

struct LockstepRun
{
    Bytes data;              // the payloads of all blocks, in order
    std::uint16_t block = 0; // the last block received
    bool complete = false;   // the short last block arrived
    std::optional<Received> error;
};

// Acknowledges DATA packets one at a time, starting with `first`, until
// the short last block, an ERROR, or silence.
LockstepRun continueLockstep(UdpClient &client, const Received &first, std::size_t blockSize = 512)
{
    LockstepRun run;
    run.data = first.payload;
    run.block = first.block;
    run.complete = first.payload.size() < blockSize;
    client.sendTo(first.fromPort, ackPacket(run.block));
    while (!run.complete) {
        const std::optional<Received> packet = client.receive(5s);
        if (!packet || packet->fromPort != first.fromPort)
            break;
        if (packet->opcode == kError) {
            run.error = packet;
            break;
        }
        if (packet->opcode != kData)
            break;
        if (packet->block != static_cast<std::uint16_t>(run.block + 1))
            continue; // a retransmission of what we have
        run.block = packet->block;
        run.data.insert(run.data.end(), packet->payload.begin(), packet->payload.end());
        run.complete = packet->payload.size() < blockSize;
        client.sendTo(first.fromPort, ackPacket(run.block));
    }
    return run;
}

// The same, for transfers that must run to the end. Returns the bytes.
Bytes finishLockstep(UdpClient &client, const Received &first, std::size_t blockSize = 512)
{
    LockstepRun run = continueLockstep(client, first, blockSize);
    if (!run.complete)
        ADD_FAILURE() << "transfer broke off after block " << run.block;
    return std::move(run.data);
}

struct DownloadCase
{
    std::uint64_t size;
    int optionSet;
};

const OptionList kOptionSets[] = {
    {},
    {{"blksize", "1468"}, {"tsize", "0"}},
    {{"blksize", "1468"}, {"windowsize", "8"}, {"timeout", "5"}, {"tsize", "0"}},
};

void PrintTo(const DownloadCase &c, std::ostream *out)
{
    *out << c.size << " bytes, option set " << c.optionSet;
}

class Downloads : public ServerTest, public ::testing::WithParamInterface<DownloadCase>
{ };

TEST_P(Downloads, MatchTheFileAndAreReported)
{
    const DownloadCase &c = GetParam();
    const std::string path = addFile("image.bin", c.size, c.size);
    DownloadOptions options;
    options.options = kOptionSets[c.optionSet];
    UdpClient client;
    const DownloadResult result = download(client, port, "image.bin", options);

    ASSERT_TRUE(result.complete) << (result.error ? result.error->second : "incomplete");
    EXPECT_EQ(result.data, readWholeFile(path));
    EXPECT_NE(result.serverPort, port) << "a transfer needs its own port";
    EXPECT_EQ(result.duplicateData, 0u);
    if (options.options.empty()) {
        EXPECT_FALSE(result.optionAck);
    } else {
        ASSERT_TRUE(result.optionAck);
        if (c.size > 0) {
            EXPECT_EQ(result.optionAck->at("tsize"), std::to_string(c.size));
        } else {
            EXPECT_EQ(result.optionAck->count("tsize"), 0u) << "curl refuses an OACK with tsize 0";
        }
        EXPECT_EQ(result.optionAck->at("blksize"), "1468");
    }

    const tftp::TransferReport report = reports.waitFor([](const auto &r) { return isFor(r, "image.bin"); });
    EXPECT_TRUE(report.success) << report.error;
    EXPECT_FALSE(report.refused);
    EXPECT_EQ(report.bytesSent, c.size);
    EXPECT_EQ(report.path, path);
    EXPECT_EQ(report.peer, "127.0.0.1:" + std::to_string(client.port()));
}

INSTANTIATE_TEST_SUITE_P(SizesAndOptions, Downloads, ::testing::ValuesIn([] {
                             std::vector<DownloadCase> cases;
                             for (std::uint64_t size : {0, 511, 512, 513, 3 * 1468, 100'000})
                                 for (int set = 0; set < 3; ++set)
                                     cases.push_back({size, set});
                             return cases;
                         }()),
                         [](const ::testing::TestParamInfo<DownloadCase> &testInfo) {
                             return "size" + std::to_string(testInfo.param.size) + "_options"
                                 + std::to_string(testInfo.param.optionSet);
                         });

class LargeDownloads : public ServerTest, public ::testing::WithParamInterface<const char *>
{ };

TEST_P(LargeDownloads, BlockNumbersRollOverPast65535)
{
    // 34 MB at 512 bytes a block: 66407 blocks.
    const std::uint64_t size = 34'000'000;
    addFile("rootfs.ubi", size, 99);
    DownloadOptions options;
    options.options = {{"tsize", "0"}};
    if (std::string(GetParam()) == "window16")
        options.options.push_back({"windowsize", "16"});
    const DownloadResult result = download(port, "rootfs.ubi", options);
    ASSERT_TRUE(result.complete) << (result.error ? result.error->second : "incomplete");
    ASSERT_EQ(result.data.size(), size);
    EXPECT_EQ(result.data, testsupport::PatternBytes(0, size, 99));
    EXPECT_GT(result.dataPackets, 65536u);
    const tftp::TransferReport report = reports.waitFor([](const auto &r) { return isFor(r, "rootfs.ubi"); });
    EXPECT_TRUE(report.success) << report.error;
    EXPECT_EQ(report.bytesSent, size);
}

INSTANTIATE_TEST_SUITE_P(Windows, LargeDownloads, ::testing::Values("lockstep", "window16"));

struct RefusalCase
{
    const char *label;
    Bytes request;
    std::uint16_t code;
    const char *reportedName;
};

void PrintTo(const RefusalCase &c, std::ostream *out)
{
    *out << c.label;
}

class Refusals : public ServerTest, public ::testing::WithParamInterface<RefusalCase>
{ };

TEST_P(Refusals, AnswerWithTheRightErrorAndAreReported)
{
    const RefusalCase &c = GetParam();
    addFile("image.bin", 2000);
    UdpClient client;
    client.sendTo(port, c.request);
    const std::optional<Received> answer = client.receive(5s);
    ASSERT_TRUE(answer) << c.label;
    EXPECT_EQ(answer->opcode, kError) << c.label;
    EXPECT_EQ(answer->errorCode, c.code) << c.label << ": " << answer->errorMessage;
    EXPECT_FALSE(answer->errorMessage.empty());

    const tftp::TransferReport report = reports.waitFor([&c](const auto &r) { return r.fileName == c.reportedName; });
    EXPECT_TRUE(report.refused);
    EXPECT_FALSE(report.success);
    EXPECT_FALSE(report.error.empty());
    EXPECT_EQ(report.peer, "127.0.0.1:" + std::to_string(client.port()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(RefusalCase{"unknown name", readRequest("missing.bin"), 1, "missing.bin"},
                      RefusalCase{"empty name", readRequest(""), 1, ""},
                      RefusalCase{"wrong case", readRequest("IMAGE.BIN"), 1, "IMAGE.BIN"},
                      RefusalCase{"parent folder", readRequest("../etc/passwd"), 2, "../etc/passwd"},
                      RefusalCase{"absolute path", readRequest("/etc/passwd"), 2, "/etc/passwd"},
                      RefusalCase{"backslash", readRequest("a\\b"), 2, "a\\b"},
                      RefusalCase{"served name behind a folder", readRequest("x/image.bin"), 2, "x/image.bin"},
                      RefusalCase{"write request", writeRequest("image.bin"), 2, "image.bin"},
                      RefusalCase{"netascii", readRequest("image.bin", "netascii"), 0, "image.bin"},
                      RefusalCase{"mail mode", readRequest("image.bin", "mail"), 4, "image.bin"},
                      RefusalCase{"truncated request", Bytes{0, 1, 'i', 'm'}, 4, ""},
                      RefusalCase{"unknown opcode", Bytes{0, 9, 0, 0}, 4, ""},
                      RefusalCase{"ACK to the server port", ackPacket(1), 4, ""}),
    [](const ::testing::TestParamInfo<RefusalCase> &testInfo) { return "case" + std::to_string(testInfo.index); });

TEST_F(ServerTest, NetasciiRefusalSaysSo)
{
    addFile("image.bin", 10);
    UdpClient client;
    client.sendTo(port, readRequest("image.bin", "NetAscii"));
    const std::optional<Received> answer = client.receive(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->errorCode, 0);
    EXPECT_EQ(answer->errorMessage, "netascii not supported");
}

TEST_F(ServerTest, ModeNamesAreCaseInsensitive)
{
    const std::string path = addFile("image.bin", 700);
    DownloadOptions options;
    options.mode = "OcTeT";
    const DownloadResult result = download(port, "image.bin", options);
    ASSERT_TRUE(result.complete);
    EXPECT_EQ(result.data, readWholeFile(path));
}

TEST_F(ServerTest, ListedFilesThatCannotBeOpenedAreNotFound)
{
    const std::string missing = dir.file("gone.bin");
    const std::string folder = dir.file("folder.bin");
    const std::string fifo = dir.file("fifo.bin");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    files->setPaths({missing, folder, fifo});
    for (const char *name : {"gone.bin", "folder.bin", "fifo.bin"}) {
        UdpClient client;
        client.sendTo(port, readRequest(name));
        const std::optional<Received> answer = client.receive(5s);
        ASSERT_TRUE(answer) << name;
        EXPECT_EQ(answer->opcode, kError) << name;
        EXPECT_EQ(answer->errorCode, 1) << name;
        const tftp::TransferReport report = reports.waitFor([name](const auto &r) { return r.fileName == name; });
        EXPECT_TRUE(report.refused);
        EXPECT_NE(report.error.find(dir.path()), std::string::npos) << report.error;
    }
}

TEST_F(ServerTest, NewPathsTakeEffectOnTheNextRequest)
{
    const std::string first = writePatternFile(dir.file("first.bin"), 1000, 1);
    const std::string second = writePatternFile(dir.file("second.bin"), 1200, 2);
    files->setPaths({first});
    EXPECT_TRUE(download(port, "first.bin").complete);

    files->setPaths({second});
    const DownloadResult gone = download(port, "first.bin");
    ASSERT_TRUE(gone.error);
    EXPECT_EQ(gone.error->first, 1);
    const DownloadResult now = download(port, "second.bin");
    ASSERT_TRUE(now.complete);
    EXPECT_EQ(now.data, readWholeFile(second));
}

class DuplicateAcks : public ServerTest, public ::testing::WithParamInterface<const char *>
{ };

TEST_P(DuplicateAcks, NeverCauseDuplicateData)
{
    const std::uint64_t size = 300 * 512 + 100;
    const std::string path = addFile("image.bin", size);
    DownloadOptions options;
    options.ackTwice = true;
    // A long time-out: any repeated block would be the server answering a
    // duplicate ACK, not a retransmission after a hiccup.
    options.options = {{"timeout", "30"}};
    if (std::string(GetParam()) == "window8")
        options.options.push_back({"windowsize", "8"});
    const DownloadResult result = download(port, "image.bin", options);
    ASSERT_TRUE(result.complete);
    EXPECT_EQ(result.data, readWholeFile(path));
    EXPECT_EQ(result.duplicateData, 0u);
    EXPECT_EQ(result.timeouts, 0u);
    EXPECT_EQ(result.dataPackets, 301u);
}

INSTANTIATE_TEST_SUITE_P(Windows, DuplicateAcks, ::testing::Values("lockstep", "window8"));

TEST_F(ServerTest, AStrangerGetsUnknownTransferIdAndTheTransferGoesOn)
{
    const std::string path = addFile("image.bin", 5 * 512 + 7);
    UdpClient client;
    UdpClient stranger;
    const std::optional<Received> first = requestFirstBlock(client, "30");
    ASSERT_TRUE(first);

    stranger.sendTo(first->fromPort, ackPacket(1));
    const std::optional<Received> rebuff = stranger.receive(5s);
    ASSERT_TRUE(rebuff);
    EXPECT_EQ(rebuff->opcode, kError);
    EXPECT_EQ(rebuff->errorCode, 5);
    EXPECT_EQ(rebuff->fromPort, first->fromPort);

    EXPECT_EQ(finishLockstep(client, *first), readWholeFile(path));
    const tftp::TransferReport report = reports.waitFor([](const auto &r) { return isFor(r, "image.bin"); });
    EXPECT_TRUE(report.success) << report.error;
}

TEST_F(ServerTest, AVanishedClientIsDroppedAfterTheRetriesAndOthersStillGetServed)
{
    addFile("image.bin", 20 * 512);
    const std::string other = addFile("other.bin", 3000, 5);
    UdpClient client;
    const std::optional<Received> first = requestFirstBlock(client, "1");
    ASSERT_TRUE(first);
    client.sendTo(first->fromPort, ackPacket(1));
    // From here on the client says nothing.

    const tftp::TransferReport report = reports.waitFor([](const auto &r) { return isFor(r, "image.bin"); }, 60s);
    EXPECT_FALSE(report.success);
    EXPECT_NE(report.error.find("stopped answering"), std::string::npos) << report.error;
    EXPECT_EQ(report.bytesSent, 512u);

    std::size_t block2Copies = 0;
    while (const std::optional<Received> packet = client.receive(0ms)) {
        if (packet->opcode == kData && packet->block == 2)
            ++block2Copies;
    }
    EXPECT_EQ(block2Copies, 1u + 5u) << "the first send and five retransmissions";

    const DownloadResult result = download(port, "other.bin");
    ASSERT_TRUE(result.complete);
    EXPECT_EQ(result.data, readWholeFile(other));
}

TEST_F(ServerTest, TwoTransfersAtOnce)
{
    const std::string big = addFile("big.bin", 200 * 512 + 1, 1);
    const std::string small = addFile("small.bin", 5000, 2);

    // The first transfer stops after its first block...
    UdpClient first;
    first.sendTo(port, readRequest("big.bin"));
    const std::optional<Received> firstBlock = first.receive(5s);
    ASSERT_TRUE(firstBlock);
    ASSERT_EQ(firstBlock->opcode, kData);

    // ...while a second one runs to the end...
    const DownloadResult second = download(port, "small.bin");
    ASSERT_TRUE(second.complete);
    EXPECT_EQ(second.data, readWholeFile(small));
    EXPECT_NE(second.serverPort, firstBlock->fromPort);

    // ...and then the first goes on.
    EXPECT_EQ(finishLockstep(first, *firstBlock), readWholeFile(big));
    reports.waitFor([](const auto &r) { return isFor(r, "big.bin") && r.success; });
}

TEST_F(ServerTest, ARetransmittedRequestStartsOnlyOneTransfer)
{
    const std::string path = addFile("image.bin", 4000);
    UdpClient client;
    client.sendTo(port, readRequest("image.bin"));
    client.sendTo(port, readRequest("image.bin"));
    const std::optional<Received> first = client.receive(5s);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->opcode, kData);
    EXPECT_EQ(finishLockstep(client, *first), readWholeFile(path));
    reports.waitFor([](const auto &r) { return isFor(r, "image.bin"); });

    // Stopping reports whatever still runs: there must be nothing else.
    server->stop();
    const std::vector<tftp::TransferReport> all = reports.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].success) << all[0].error;
}

TEST_F(ServerTest, BeyondTheLimitRequestsAreTurnedAway)
{
    server.reset();
    tftp::ServerLimits limits;
    limits.maxTransfers = 2;
    startServer(limits);
    const std::string path = addFile("image.bin", 3000);

    UdpClient a, b, c;
    for (UdpClient *client : {&a, &b})
        client->sendTo(port, readRequest("image.bin", "octet", {{"timeout", "30"}}));
    std::optional<Received> oackA = a.receive(5s);
    std::optional<Received> oackB = b.receive(5s);
    ASSERT_TRUE(oackA && oackB);
    ASSERT_EQ(oackA->opcode, kOptionAck);

    c.sendTo(port, readRequest("image.bin"));
    const std::optional<Received> busy = c.receive(5s);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->opcode, kError);
    EXPECT_EQ(busy->errorCode, 0);
    reports.waitFor([](const auto &r) { return r.refused && r.error.find("too many") != std::string::npos; });

    // Once one ends, there is room again.
    a.sendTo(oackA->fromPort, errorPacket(0, "changed my mind"));
    reports.waitFor([](const auto &r) { return r.error.find("changed my mind") != std::string::npos; });
    const DownloadResult later = download(c, port, "image.bin");
    ASSERT_TRUE(later.complete);
    EXPECT_EQ(later.data, readWholeFile(path));
}

TEST_F(ServerTest, StopEndsTransfersAndTellsTheirClients)
{
    addFile("image.bin", 100 * 512);
    UdpClient client;
    client.sendTo(port, readRequest("image.bin"));
    const std::optional<Received> first = client.receive(5s);
    ASSERT_TRUE(first);
    const std::uint16_t oldPort = port;

    server->stop();
    EXPECT_FALSE(server->isRunning());
    std::optional<Received> packet;
    do {
        packet = client.receive(5s);
    } while (packet && packet->opcode == kData);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->opcode, kError);
    const tftp::TransferReport report = reports.waitFor([](const auto &r) { return isFor(r, "image.bin"); });
    EXPECT_FALSE(report.success);
    EXPECT_EQ(report.error, "server stopped");

    // The port is free again, and the server can start once more.
    const base::Result<void> restarted = server->start(oldPort);
    ASSERT_TRUE(restarted.ok()) << restarted.reason();
    EXPECT_TRUE(download(oldPort, "image.bin").complete);
}

TEST_F(ServerTest, CountsTheTransfersThatRun)
{
    const std::string path = addFile("image.bin", 3 * 512 + 1);
    EXPECT_EQ(server->activeTransfers(), 0u);

    UdpClient client;
    client.sendTo(port, readRequest("image.bin"));
    const std::optional<Received> first = client.receive(5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(server->activeTransfers(), 1u);
    EXPECT_TRUE(download(port, "missing.bin").error);
    EXPECT_EQ(server->activeTransfers(), 1u) << "a refused request is no transfer";

    EXPECT_EQ(finishLockstep(client, *first), readWholeFile(path));
    reports.waitFor([](const auto &r) { return isFor(r, "image.bin"); });
    EXPECT_EQ(server->activeTransfers(), 0u) << "the count drops before the report arrives";

    UdpClient stopped;
    stopped.sendTo(port, readRequest("image.bin"));
    ASSERT_TRUE(stopped.receive(5s));
    EXPECT_EQ(server->activeTransfers(), 1u);
    server->stop();
    EXPECT_EQ(server->activeTransfers(), 0u);
}

// Ways a served image changes while the board fetches it.
constexpr std::uint64_t kChangingSize = 20 * 512 + 100;

void appendToFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const Bytes more = testsupport::PatternBytes(kChangingSize, 100, 1);
    EXPECT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    ::close(fd);
}

void truncateFile(const std::string &path)
{
    ASSERT_EQ(::truncate(path.c_str(), 5 * 512), 0);
}

void rewriteInPlace(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const Bytes other = testsupport::PatternBytes(0, kChangingSize, 2);
    EXPECT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
    ::close(fd);
}

void replaceByRename(const std::string &path)
{
    writePatternFile(path + ".new", kChangingSize, 2);
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
}

void removeFile(const std::string &path)
{
    ASSERT_EQ(::unlink(path.c_str()), 0);
}

struct ChangeCase
{
    const char *label;
    void (*change)(const std::string &path); // none: the file stays as it is
};

void PrintTo(const ChangeCase &c, std::ostream *out)
{
    *out << c.label;
}

class FileChanges : public ServerTest, public ::testing::WithParamInterface<ChangeCase>
{ };

TEST_P(FileChanges, EndTheTransferWithAnErrorInsteadOfAMixOfTwoFiles)
{
    const ChangeCase &c = GetParam();
    const std::string path = addFile("image.bin", kChangingSize, 1);
    // Written long before, as images are. A rewrite then moves the
    // modification time past the file system's clock tick at once.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    UdpClient client;
    client.sendTo(port, readRequest("image.bin"));
    const std::optional<Received> first = client.receive(5s);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->opcode, kData);
    if (c.change)
        c.change(path);
    const LockstepRun run = continueLockstep(client, *first);
    const tftp::TransferReport report = reports.waitFor([](const auto &r) { return isFor(r, "image.bin"); });
    // Whatever arrived is the start of the file as it was.
    EXPECT_EQ(run.data, testsupport::PatternBytes(0, run.data.size(), 1));

    if (!c.change) {
        EXPECT_TRUE(run.complete);
        EXPECT_EQ(run.data.size(), kChangingSize);
        EXPECT_TRUE(report.success) << report.error;
        return;
    }
    EXPECT_FALSE(run.complete) << "the client has a whole file of " << run.data.size() << " bytes";
    ASSERT_TRUE(run.error) << "broke off after block " << run.block;
    EXPECT_EQ(run.error->errorCode, 0);
    EXPECT_EQ(run.error->errorMessage, "File changed during transfer");
    EXPECT_FALSE(report.success);
    EXPECT_NE(report.error.find(path + " changed while it was being sent"), std::string::npos) << report.error;
}

INSTANTIATE_TEST_SUITE_P(Table, FileChanges,
                         ::testing::Values(ChangeCase{"unchanged", nullptr}, ChangeCase{"appended to", appendToFile},
                                           ChangeCase{"truncated", truncateFile},
                                           ChangeCase{"rewritten in place", rewriteInPlace},
                                           ChangeCase{"replaced by rename", replaceByRename},
                                           ChangeCase{"removed", removeFile}),
                         [](const ::testing::TestParamInfo<ChangeCase> &testInfo) {
                             std::string name = testInfo.param.label;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// An image opened for a step is served from its descriptor: what is
// renamed over its path or removes it changes nothing sent; a write to the
// opened file itself still ends the transfer.
struct OpenedChangeCase
{
    const char *label;
    void (*change)(const std::string &path);
    bool sentWhole; // the original, complete; otherwise broken off
};

void PrintTo(const OpenedChangeCase &c, std::ostream *out)
{
    *out << c.label;
}

class OpenedFileChanges : public ServerTest, public ::testing::WithParamInterface<OpenedChangeCase>
{ };

TEST_P(OpenedFileChanges, BreakOffOnlyWhenTheOpenedFileItselfChanged)
{
    const OpenedChangeCase &c = GetParam();
    const std::string path = writePatternFile(dir.file("image.bin"), kChangingSize, 1);
    const timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    base::Result<std::shared_ptr<const tftp::OpenFile>> opened = tftp::OpenFile::open(path);
    ASSERT_TRUE(opened) << opened.reason();
    files->setOpenFiles({opened.value()});

    UdpClient client;
    client.sendTo(port, readRequest("image.bin"));
    const std::optional<Received> first = client.receive(5s);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->opcode, kData);
    c.change(path);
    const LockstepRun run = continueLockstep(client, *first);
    const tftp::TransferReport report = reports.waitFor([](const auto &r) { return isFor(r, "image.bin"); });
    EXPECT_EQ(run.data, testsupport::PatternBytes(0, run.data.size(), 1));
    if (c.sentWhole) {
        EXPECT_TRUE(run.complete);
        EXPECT_EQ(run.data.size(), kChangingSize);
        EXPECT_TRUE(report.success) << report.error;
        return;
    }
    EXPECT_FALSE(run.complete);
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.error->errorMessage, "File changed during transfer");
    EXPECT_FALSE(report.success);
}

INSTANTIATE_TEST_SUITE_P(Table, OpenedFileChanges,
                         ::testing::Values(OpenedChangeCase{"replaced by rename", replaceByRename, true},
                                           OpenedChangeCase{"removed", removeFile, true},
                                           OpenedChangeCase{"appended to", appendToFile, false},
                                           OpenedChangeCase{"truncated", truncateFile, false},
                                           OpenedChangeCase{"rewritten in place", rewriteInPlace, false}),
                         [](const ::testing::TestParamInfo<OpenedChangeCase> &testInfo) {
                             std::string name = testInfo.param.label;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST_F(ServerTest, ASecondServerOnTheSamePortFailsWithAReason)
{
    tftp::TftpServer second(files);
    const base::Result<void> started = second.start(port);
    EXPECT_FALSE(started.ok());
    EXPECT_FALSE(second.isRunning());
    const std::string error = started.reason();
    EXPECT_NE(error.find(std::to_string(port)), std::string::npos) << error;
    EXPECT_NE(error.find("already uses this port"), std::string::npos) << error;

    const base::Result<void> restarted = server->start(0);
    EXPECT_FALSE(restarted.ok());
    const std::string again = restarted.reason();
    EXPECT_NE(again.find("already running"), std::string::npos) << again;
}

TEST_F(ServerTest, HostilePacketsDoNotDisturbRunningTransfers)
{
    const std::string path = addFile("image.bin", 50 * 512 + 3);
    UdpClient client;
    client.sendTo(port, readRequest("image.bin", "octet", {{"timeout", "30"}}));
    const std::optional<Received> oack = client.receive(5s);
    ASSERT_TRUE(oack);
    ASSERT_EQ(oack->opcode, kOptionAck);

    std::mt19937 random(1234);
    UdpClient attacker;
    for (int i = 0; i < 500; ++i) {
        Bytes junk(random() % 1500);
        for (std::uint8_t &byte : junk)
            byte = static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random());
        if (junk.size() >= 2 && i % 3 == 0)
            junk[0] = 0, junk[1] = static_cast<std::uint8_t>(random() % 7);
        attacker.sendTo(i % 2 ? port : oack->fromPort, junk);
    }
    attacker.sendTo(port, Bytes(65000, 0xAB));

    client.sendTo(oack->fromPort, ackPacket(0));
    std::optional<Received> first;
    do {
        first = client.receive(5s);
    } while (first && first->opcode != kData);
    ASSERT_TRUE(first);
    EXPECT_EQ(finishLockstep(client, *first), readWholeFile(path));
    EXPECT_TRUE(download(port, "image.bin").complete);
}

} // namespace
