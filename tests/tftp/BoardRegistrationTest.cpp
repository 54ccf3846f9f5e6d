// Per-board registrations of a shared server: which board sees which
// image, who may hold a board address, and whose reports are whose.

#include "tftp/Packet.h"
#include "tftp/ServedFiles.h"
#include "tftp/ServerCore.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace tftp;
using namespace std::chrono_literals;
using Verdict = ServedFiles::Verdict;

namespace {

// Checks that a server shared by several stations keeps each board's images, refusals and reports
// apart. The first tests call ServedFiles directly: images go in through registerBoard(), and
// lookup() is then asked with a file name and the address it comes from. The last two put a
// ServedFiles behind a ServerCore with a recording network and feed it hand-made packets, so a
// whole transfer runs inside the test. Time is an argument of each call to the core, so these
// tests step the clock themselves and wait for nothing.
constexpr std::uint32_t kBoardA = 0x7F000002; // 127.0.0.2
constexpr std::uint32_t kBoardB = 0x7F000003; // 127.0.0.3
// Nobody registers this address in the lookup table or the report test;
// UnregisteringEndsOnlyThatOwnersBoards uses it as a second board of COM3.
constexpr std::uint32_t kStranger = 0x7F000009;

// The ids must not be 0: registerBoard() refuses that value, and a lookup or report uses it for
// "belongs to no board". The description is the text a refused rival gets to read.
const ServedFiles::Owner kCom3{1, "COM3 (velmora-cli, pid 100)"};
const ServedFiles::Owner kCom4{2, "COM4 (velmora, pid 200)"};

class Registrations : public ::testing::Test
{
protected:
    // Makes a 1000-byte image whose file name starts with its seed, so two images called "uImage"
    // can lie in one folder and a path tells which was served: seed 3 gives "3-uImage". A failed
    // open is recorded here and returns null, which registerBoard() then refuses.
    std::shared_ptr<const OpenFile> image(const std::string &name, std::uint64_t seed)
    {
        const std::string path = tftptest::writePatternFile(dir.file(std::to_string(seed) + "-" + name), 1000, seed);
        base::Result<std::shared_ptr<const OpenFile>> opened = OpenFile::open(path);
        EXPECT_TRUE(opened.ok()) << opened.reason();
        return opened.ok() ? opened.value() : nullptr;
    }

    // Declared before `files` and so destroyed after it: the registered images are let go before
    // their folder object is.
    tftptest::TempDir dir;
    ServedFiles files;
};

// One request and the answer expected. A miss by a registered board still carries that board's
// owner, so `owner` is not 0 just because the verdict is NotFound.
struct RegisteredLookup
{
    const char *what;
    std::uint32_t from;
    const char *name;
    Verdict verdict;
    std::uint64_t owner; // 0: not a board's
    const char *pathEnd; // the served file's path ends so; "" when none
};

// Registrations already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class RegisteredLookups : public Registrations, public ::testing::WithParamInterface<RegisteredLookup>
{ };

TEST_P(RegisteredLookups, EachBoardSeesOnlyItsOwnImages)
{
    // Both stations register "uImage" (and one more name each); the single
    // list, as a program with its own server keeps it, holds a third one.
    files.setPaths({"/srv/single/uImage", "/srv/single/only-single.bin"});
    // The seeds differ while the registered name is the same, so a mix-up between the boards shows
    // in the path: board A must get "1-uImage" and board B "3-uImage".
    ASSERT_TRUE(files.registerBoard(kBoardA, kCom3, {{"uImage", image("uImage", 1)}, {"a.ubi", image("a.ubi", 2)}}));
    ASSERT_TRUE(files.registerBoard(kBoardB, kCom4, {{"uImage", image("uImage", 3)}, {"b.ubi", image("b.ubi", 4)}}));

    const RegisteredLookup &c = GetParam();
    const ServedFiles::Lookup found = files.lookup(c.name, c.from);
    EXPECT_EQ(found.verdict, c.verdict) << c.what;
    EXPECT_EQ(found.owner, c.owner) << c.what;
    // The board is expected only together with an owner. A request refused for its path reports
    // neither, even from a registered address.
    EXPECT_EQ(found.board, c.owner ? c.from : 0u) << c.what;
    const std::string end = c.pathEnd;
    // Needs its own check: every string ends with the empty string, so the comparison below would
    // accept whatever path came back.
    if (end.empty()) {
        EXPECT_EQ(found.path, "") << c.what;
    } else {
        // The length is tested first because the subtraction is unsigned: with a path shorter than
        // `end` it would wrap round and compare() would throw.
        EXPECT_TRUE(found.path.size() >= end.size()
                    && found.path.compare(found.path.size() - end.size(), end.size(), end) == 0)
            << c.what << ": " << found.path;
    }
    // A board's image comes back already open, while a hit in the single list gives just the path.
    // That is why this also asks for an owner.
    EXPECT_EQ(found.file != nullptr, c.verdict == Verdict::Found && c.owner != 0) << c.what;
}

// The rows pin down that a registered address does not fall back to the single list: board A
// asking for "only-single.bin" gets NotFound with owner 1, although the list holds that file.
INSTANTIATE_TEST_SUITE_P(
    Table, RegisteredLookups,
    ::testing::Values(
        RegisteredLookup{"board A's uImage", kBoardA, "uImage", Verdict::Found, 1, "/1-uImage"},
        RegisteredLookup{"board B's uImage, same bare name", kBoardB, "uImage", Verdict::Found, 2, "/3-uImage"},
        RegisteredLookup{"board A's own second image", kBoardA, "a.ubi", Verdict::Found, 1, "/2-a.ubi"},
        RegisteredLookup{"board B asks for board A's image", kBoardB, "a.ubi", Verdict::NotFound, 2, ""},
        RegisteredLookup{"board A asks for the single list's file", kBoardA, "only-single.bin", Verdict::NotFound, 1,
                         ""},
        RegisteredLookup{"board A asks with a path", kBoardA, "../1-uImage", Verdict::AccessViolation, 0, ""},
        RegisteredLookup{"board A, other case", kBoardA, "UIMAGE", Verdict::NotFound, 1, ""},
        RegisteredLookup{"an unregistered address gets the single list", kStranger, "uImage", Verdict::Found, 0,
                         "/srv/single/uImage"},
        RegisteredLookup{"an unregistered address never a board's image", kStranger, "a.ubi", Verdict::NotFound, 0,
                         ""}),
    [](const ::testing::TestParamInfo<RegisteredLookup> &testInfo) { return "case" + std::to_string(testInfo.index); });

// Ownership goes by address: the first owner keeps it until it unregisters, and a refused attempt
// leaves the holder's images as they were.
TEST_F(Registrations, AnAddressHeldByAnotherOwnerIsRefusedNamingIt)
{
    ASSERT_TRUE(files.registerBoard(kBoardA, kCom3, {{"uImage", image("uImage", 1)}}));
    const base::Result<void> second = files.registerBoard(kBoardA, kCom4, {{"uImage", image("uImage", 2)}});
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.reason(), "board 127.0.0.2 is already served for COM3 (velmora-cli, pid 100)");
    EXPECT_EQ(files.lookup("uImage", kBoardA).owner, 1u) << "the holder keeps its images";

    // Its own owner replaces its images; once it is gone, the other may.
    ASSERT_TRUE(files.registerBoard(kBoardA, kCom3, {{"zImage", image("zImage", 5)}}));
    // Registering again replaces the board's whole set and does not add to it, so "uImage" is gone
    // although nobody removed it by name.
    EXPECT_EQ(files.lookup("uImage", kBoardA).verdict, Verdict::NotFound);
    EXPECT_EQ(files.lookup("zImage", kBoardA).verdict, Verdict::Found);
    files.unregister(kCom3.id);
    EXPECT_FALSE(files.holder(kBoardA).has_value());
    EXPECT_TRUE(files.registerBoard(kBoardA, kCom4, {{"uImage", image("uImage", 2)}}));
    EXPECT_EQ(files.holder(kBoardA)->description, kCom4.description);
}

// COM3 holds two boards and COM4 one, so ending COM3 must take the count from 3 to 1 in a single
// call.
TEST_F(Registrations, UnregisteringEndsOnlyThatOwnersBoards)
{
    ASSERT_TRUE(files.registerBoard(kBoardA, kCom3, {{"uImage", image("uImage", 1)}}));
    ASSERT_TRUE(files.registerBoard(kStranger, kCom3, {{"uImage", image("uImage", 2)}}));
    ASSERT_TRUE(files.registerBoard(kBoardB, kCom4, {{"uImage", image("uImage", 3)}}));
    // Address and owner id must both match. Board B belongs to id 2, so this call with id 1 leaves
    // the count at 3.
    files.unregisterBoard(kBoardB, kCom3.id); // not its board: nothing happens
    EXPECT_EQ(files.registeredBoards(), 3u);
    files.unregister(kCom3.id);
    EXPECT_EQ(files.registeredBoards(), 1u);
    EXPECT_EQ(files.lookup("uImage", kBoardA).verdict, Verdict::NotFound) << "no single list: nothing for it";
    EXPECT_EQ(files.lookup("uImage", kBoardB).owner, 2u);
}

// Each row breaks a single rule and is valid otherwise, so a refusal can be put down to that rule.
struct BadRegistration
{
    const char *what;
    std::uint32_t address;
    std::uint64_t ownerId;
    const char *name;
    bool withFile;
};

class BadRegistrations : public Registrations, public ::testing::WithParamInterface<BadRegistration>
{ };

TEST_P(BadRegistrations, AreRefusedAndChangeNothing)
{
    const BadRegistration &c = GetParam();
    ServedFiles::BoardFiles board;
    // Without a file the name is still entered, with a null pointer, so the registration is
    // refused for the missing image and not for an empty set.
    board[c.name] = c.withFile ? image("x", 9) : nullptr;
    EXPECT_FALSE(files.registerBoard(c.address, ServedFiles::Owner{c.ownerId, "someone"}, board).ok()) << c.what;
    EXPECT_EQ(files.registeredBoards(), 0u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, BadRegistrations,
                         ::testing::Values(BadRegistration{"no address", 0, 1, "uImage", true},
                                           BadRegistration{"no owner", kBoardA, 0, "uImage", true},
                                           BadRegistration{"a path", kBoardA, 1, "boot/uImage", true},
                                           BadRegistration{"dot dot", kBoardA, 1, "..", true},
                                           BadRegistration{"empty name", kBoardA, 1, "", true},
                                           BadRegistration{"no file", kBoardA, 1, "uImage", false}),
                         [](const ::testing::TestParamInfo<BadRegistration> &testInfo) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the index is used and the readable text goes into the
                             // failure messages.
                             return "case" + std::to_string(testInfo.index);
                         });

// The core with a fake network: reports carry their board's owner, and one
// owner's transfers end without touching another's.
class CountingNetwork : public Network, private DatagramSink
{
public:
    base::Result<int> openChannel() override
    {
        open.insert(next);
        return next++;
    }
    void closeChannel(int channel) override { open.erase(channel); }
    // Every channel shares this one sink, so `sent` holds the packets of all transfers in sending
    // order; tests tell them apart by the endpoint.
    DatagramSink &sink(int) override { return *this; }

    std::set<int> open;
    int next = 100;
    std::vector<std::pair<Endpoint, std::vector<std::uint8_t>>> sent;

private:
    std::uint8_t *buffer(std::size_t capacity) override
    {
        m_buffer.resize(capacity);
        return m_buffer.data();
    }
    // The core fills buffer() first and then sends the first `length` bytes of it. They are copied
    // because the next buffer() call reuses the same storage.
    void send(std::size_t length, const Endpoint &to) override
    {
        sent.emplace_back(to, std::vector<std::uint8_t>(m_buffer.begin(), m_buffer.begin() + length));
    }
    std::vector<std::uint8_t> m_buffer;
};

// Refusals are reported at once and running transfers when they end. Four requests therefore leave
// two active transfers and two reports; each abort later adds one.
TEST_F(Registrations, ReportsNameTheOwnerAndAbortingOneOwnerSparesTheOther)
{
    auto shared = std::make_shared<ServedFiles>();
    ASSERT_TRUE(shared->registerBoard(kBoardA, kCom3, {{"uImage", image("uImage", 1)}}));
    ASSERT_TRUE(shared->registerBoard(kBoardB, kCom4, {{"uImage", image("uImage", 2)}}));
    CountingNetwork network;
    std::vector<TransferReport> reports;
    const Clock::time_point now = Clock::time_point() + 1h;
    ServerCore core(shared, network, {}, [&](const TransferReport &r) { reports.push_back(r); });

    const auto request = makeRequest(Opcode::ReadRequest, "uImage", "octet");
    core.onRequest(Endpoint{kBoardA, 2000}, request.data(), request.size(), now);
    core.onRequest(Endpoint{kBoardB, 2000}, request.data(), request.size(), now);
    const auto missing = makeRequest(Opcode::ReadRequest, "a.ubi", "octet");
    core.onRequest(Endpoint{kBoardB, 2001}, missing.data(), missing.size(), now);
    core.onRequest(Endpoint{kStranger, 2001}, request.data(), request.size(), now);
    EXPECT_EQ(core.activeTransfers(), 2u);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].refused);
    EXPECT_EQ(reports[0].owner, kCom4.id) << "a refusal to board B is board B's station's";
    EXPECT_EQ(reports[0].board, kBoardB);
    EXPECT_EQ(reports[1].owner, 0u) << "an unknown address belongs to no one";

    // Drops the packets of the started transfers, so what is counted below comes from the abort
    // alone.
    network.sent.clear();
    core.abortOwner(kCom3.id, "the station that registered this board ended", now);
    EXPECT_EQ(core.activeTransfers(), 1u);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_FALSE(reports[2].success);
    EXPECT_EQ(reports[2].owner, kCom3.id);
    EXPECT_EQ(reports[2].board, kBoardA);
    EXPECT_EQ(reports[2].error, "the station that registered this board ended");
    ASSERT_EQ(network.sent.size(), 1u);
    EXPECT_EQ(network.sent[0].first, (Endpoint{kBoardA, 2000})) << "board A's client is told";
    // A TFTP packet starts with a two-byte opcode, high byte first, so index 1 holds its low byte.
    EXPECT_EQ(network.sent[0].second[1], 5) << "with an ERROR packet";

    core.abortAll("server stopped", now);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[3].owner, kCom4.id);
    EXPECT_EQ(reports[3].board, kBoardB);
}

// The request carries an option, so the server answers with an option acknowledgment and the
// client's ACK 0 releases the first data block. ACK n then arrives (n + 1) * 100 ms after the
// request and confirms n * 100 bytes.
TEST_F(Registrations, ProgressIsToldAtMostOncePerIntervalWithTheBytesSoFar)
{
    auto shared = std::make_shared<ServedFiles>();
    ASSERT_TRUE(shared->registerBoard(kBoardA, kCom3, {{"uImage", image("uImage", 1)}})); // 1000 bytes
    CountingNetwork network;
    std::vector<TransferReport> started;
    std::vector<TransferReport> progress;
    std::vector<TransferReport> ended;
    Clock::time_point now = Clock::time_point() + 1h;
    ServerCore core(shared, network, {}, [&](const TransferReport &r) { ended.push_back(r); });
    core.setStartHandler([&](const TransferReport &r) { started.push_back(r); });
    core.setProgressHandler([&](const TransferReport &r) { progress.push_back(r); }, 250ms);

    // blksize 100: ten blocks and an empty eleventh, one ACK every 100 ms.
    const auto request = makeRequest(Opcode::ReadRequest, "uImage", "octet", {{"blksize", "100"}});
    core.onRequest(Endpoint{kBoardA, 2000}, request.data(), request.size(), now);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].owner, kCom3.id);
    EXPECT_EQ(started[0].bytesSent, 0u);
    // Must be read while the transfer runs, since the list covers current transfers and at()
    // throws on an empty one.
    const int channel = core.channels().at(0);
    for (std::uint16_t block = 0; block <= 11 && core.activeTransfers() > 0; ++block) {
        now += 100ms;
        const auto ack = makeAck(block);
        core.onChannelDatagram(channel, Endpoint{kBoardA, 2000}, ack.data(), ack.size(), now);
    }
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_TRUE(ended[0].success) << ended[0].error;
    // Acknowledged at 100 ms steps: told at 300, 600 and 900 ms.
    ASSERT_EQ(progress.size(), 3u);
    // ACK 2 comes at 300 ms, the first step past the 250 ms interval, with 2 * 100 bytes
    // confirmed. The next reports fall due at 550 and 850 ms and go out with ACK 5 and ACK 8. ACK
    // 11, at 1200 ms, ends the transfer and shows up in `ended` instead.
    EXPECT_EQ(progress[0].bytesSent, 200u);
    EXPECT_EQ(progress[1].bytesSent, 500u);
    EXPECT_EQ(progress[2].bytesSent, 800u);
    for (const TransferReport &report : progress) {
        EXPECT_EQ(report.owner, kCom3.id);
        EXPECT_EQ(report.board, kBoardA);
        EXPECT_FALSE(report.success);
        EXPECT_EQ(report.error, "");
    }
}

} // namespace
