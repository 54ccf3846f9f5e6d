// One read transfer driven by hand: datagrams in, a fake clock, and a
// sink that records what the server would send.

#include "tftp/Transfer.h"
#include "TestSupport.h"
#include "support/PatternBytes.h"
#include "tftp/Packet.h"

#include <gtest/gtest.h>

#include <optional>
#include <variant>

using namespace tftp;
using namespace std::chrono_literals;

namespace {

// One datagram the transfer handed to the sink, with its destination. The accessors index the raw
// bytes without checking the length, so number() and payloadSize() need at least four bytes.
struct Sent
{
    std::vector<std::uint8_t> bytes;
    Endpoint to;

    // TFTP fields are big-endian, so the bytes 00 03 give opcode 3.
    std::uint16_t opcode() const { return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]); }
    // Bytes 2 and 3 hold the block number in DATA but the error code in ERROR, and the stranger
    // test reads the code through this. In an OACK they are the start of the option text and mean
    // nothing as a number.
    std::uint16_t number() const { return static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3]); }
    // Leaves out the two-byte opcode and the two-byte block number. A final empty DATA packet is
    // four bytes long and gives 0.
    std::size_t payloadSize() const { return bytes.size() - 4; }
};

// Plays the network side of a transfer: the transfer asks for a buffer, fills it and calls send()
// with the length it used. The tests then look at the recorded copies.
class RecordingSink : public DatagramSink
{
public:
    std::uint8_t *buffer(std::size_t capacity) override
    {
        // The filler makes bytes the transfer forgot to write show up as 0xEE in content
        // comparisons, instead of as leftovers from the packet before. The returned pointer holds
        // only until the next call, which may reallocate.
        m_buffer.assign(capacity, 0xEE);
        return m_buffer.data();
    }
    void send(std::size_t length, const Endpoint &to) override
    {
        EXPECT_LE(length, m_buffer.size());
        // The bytes have to be copied because one buffer serves every packet, and a window sends
        // several before a test looks.
        sent.push_back(Sent{std::vector<std::uint8_t>(m_buffer.begin(), m_buffer.begin() + length), to});
    }
    // Empties the record as it returns it, so each check sees only what was sent since the
    // previous take(). Tests also call it just to drop packets they don't care about.
    std::vector<Sent> take() { return std::exchange(sent, {}); }

    std::vector<Sent> sent;

private:
    std::vector<std::uint8_t> m_buffer;
};

// A source that fails reads past a point, like a file cut short while sent.
class ShrinkingSource : public BlockSource
{
public:
    // Promises 4096 bytes although reads stop working at 1024, so the transfer learns of the loss
    // only while sending.
    std::uint64_t size() const override { return 4096; }
    long long read(std::uint64_t offset, std::uint8_t *out, std::size_t length) override
    {
        // Only the start offset counts: a long read from offset 0 would succeed in full. The test
        // therefore reads 512 bytes at a time, which makes offsets 0 and 512 work and 1024, the
        // start of block 3, fail.
        if (offset >= 1024)
            return 0;
        std::fill(out, out + length, 0x5A);
        return static_cast<long long>(length);
    }
};

// Memory that can be told it changed, like a file rewritten while it is sent.
class ChangingSource : public MemorySource
{
public:
    // The bytes are taken by value, but the change text is kept by reference. A test can assign to
    // its string in mid-transfer and the source reports it at the next question; that string must
    // outlive the source.
    ChangingSource(std::vector<std::uint8_t> bytes, const std::string &change)
        : MemorySource(std::move(bytes)), m_change(change)
    { }
    std::string whatChanged() const override { return m_change; }

private:
    const std::string &m_change;
};

constexpr std::uint16_t kData = 3;
constexpr std::uint16_t kError = 5;
constexpr std::uint16_t kOptionAck = 6;
const Endpoint kClient{0x7F000001, 40000};
// Same address as kClient and a different port, so the port alone has to tell the two apart.
const Endpoint kStranger{0x7F000001, 40001};

// Holds what a hand-driven transfer needs: the clock, the sink and the expected file content. No
// thread or socket is involved; a transfer moves only when a test calls it.
class TransferTest : public ::testing::Test
{
protected:
    // Returns a transfer that has already started, so its first datagram is waiting in the sink:
    // an OACK when an option was accepted, otherwise DATA 1. Tests that don't check that packet
    // must take() it before looking at later ones.
    std::unique_ptr<Transfer> makeTransfer(std::uint64_t size, const std::vector<Option> &options = {},
                                           int maxRetries = 5, std::size_t readSize = Transfer::Setup().readSize)
    {
        content = testsupport::PatternBytes(0, static_cast<std::size_t>(size), 7);
        Transfer::Setup setup;
        setup.fileName = "image.bin";
        setup.path = "/images/image.bin";
        setup.peer = kClient;
        setup.source = std::make_unique<MemorySource>(content);
        // The size goes into the negotiation because a tsize request is answered with the real
        // file size.
        setup.negotiation = negotiate(options, size);
        setup.maxRetries = maxRetries;
        setup.readSize = readSize;
        auto transfer = std::make_unique<Transfer>(std::move(setup), now);
        transfer->start(now, sink);
        return transfer;
    }

    // Delivers an ACK at the current fake time. Whatever it triggers is in the sink when the call
    // returns.
    void ack(Transfer &transfer, std::uint16_t block, const Endpoint &from = kClient)
    {
        const auto packet = makeAck(block);
        transfer.onDatagram(from, packet.data(), packet.size(), now, sink);
    }

    // Lists the block numbers in sending order, and checks on the way that each packet is DATA for
    // the client. An empty list therefore means nothing was sent.
    std::vector<std::uint16_t> dataBlocks(const std::vector<Sent> &sent)
    {
        std::vector<std::uint16_t> blocks;
        for (const Sent &s : sent) {
            EXPECT_EQ(s.opcode(), kData);
            EXPECT_EQ(s.to, kClient);
            blocks.push_back(s.number());
        }
        return blocks;
    }

    // Time stands still unless a test adds to it, so time-outs are exact and need no waiting. The
    // start is an hour past the epoch, which keeps it distinct from a default-constructed time
    // point.
    Clock::time_point now = Clock::time_point() + 1h;
    RecordingSink sink;
    std::vector<std::uint8_t> content;
};

// Expected split of a file: blocks is size / blockSize + 1 and lastPayload is size % blockSize.
// For 513 bytes at 512 that is 2 blocks with 1 byte in the last; for 512 bytes it is 2 blocks with
// 0, since only a short block marks the end.
struct LockstepCase
{
    std::uint64_t size;
    std::uint16_t blockSize;
    std::size_t blocks;
    std::size_t lastPayload;
};

// GoogleTest finds this overload by argument type and uses it in failure messages instead of
// dumping the struct's raw bytes.
void PrintTo(const LockstepCase &c, std::ostream *out)
{
    *out << c.size << " bytes at blksize " << c.blockSize;
}

class Lockstep : public TransferTest, public ::testing::WithParamInterface<LockstepCase>
{ };

TEST_P(Lockstep, SendsEveryBlockOnceAndEndsWithAShortOne)
{
    const LockstepCase &c = GetParam();
    std::vector<Option> options;
    // 512 is the protocol's default, so those cases ask for nothing and DATA 1 comes without an
    // OACK. The others have to accept the OACK with ACK 0 first.
    if (c.blockSize != 512)
        options.push_back({"blksize", std::to_string(c.blockSize)});
    auto transfer = makeTransfer(c.size, options);
    if (!options.empty()) {
        const std::vector<Sent> oack = sink.take();
        ASSERT_EQ(oack.size(), 1u);
        EXPECT_EQ(oack[0].opcode(), kOptionAck);
        ack(*transfer, 0);
    }
    std::vector<std::uint8_t> received;
    std::size_t blocks = 0;
    // A transfer finishes on the ACK of its last block, not on sending it, so each pass takes one
    // packet and acknowledges it.
    while (!transfer->isFinished()) {
        const std::vector<Sent> sent = sink.take();
        ASSERT_EQ(sent.size(), 1u) << "after block " << blocks;
        ASSERT_EQ(sent[0].opcode(), kData);
        ASSERT_EQ(sent[0].number(), static_cast<std::uint16_t>(blocks + 1));
        received.insert(received.end(), sent[0].bytes.begin() + 4, sent[0].bytes.end());
        ++blocks;
        // Stops a transfer that keeps sending past the expected end; the block count below then
        // fails instead of the loop running on.
        if (transfer->isFinished() || blocks > c.blocks)
            break;
        if (blocks == c.blocks) {
            EXPECT_EQ(sent[0].payloadSize(), c.lastPayload);
        }
        if (blocks % 2)
            transfer->readAhead(); // every other block comes from the read-ahead
        ack(*transfer, sent[0].number());
    }
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(received, content);
    const TransferReport report = transfer->report();
    EXPECT_TRUE(report.success) << report.error;
    EXPECT_EQ(report.bytesSent, c.size);
    EXPECT_EQ(report.peer, "127.0.0.1:40000");
    // The final ACK must not be answered.
    EXPECT_TRUE(sink.sent.empty());
}

// The sizes sit on both sides of a block boundary, plus an empty file, which still needs one empty
// DATA packet. 3 * 1468 and 1000 at 8 are exact multiples, so they end with an empty block.
INSTANTIATE_TEST_SUITE_P(Sizes, Lockstep,
                         ::testing::Values(LockstepCase{0, 512, 1, 0}, LockstepCase{511, 512, 1, 511},
                                           LockstepCase{512, 512, 2, 0}, LockstepCase{513, 512, 2, 1},
                                           LockstepCase{3 * 1468, 1468, 4, 0}, LockstepCase{1000, 8, 126, 0},
                                           LockstepCase{1001, 8, 126, 1}));

TEST_F(TransferTest, AnswersOptionsWithAnOptionAckFirst)
{
    auto transfer = makeTransfer(2000, {{"tsize", "0"}, {"blksize", "1024"}, {"bogus", "1"}});
    std::vector<Sent> sent = sink.take();
    ASSERT_EQ(sent.size(), 1u);
    const Packet oack = parsePacket(sent[0].bytes.data(), sent[0].bytes.size());
    ASSERT_TRUE(std::holds_alternative<OptionAck>(oack));
    // The unknown option is left out of the answer, the accepted ones keep the order of the
    // request, and tsize carries 2000 in place of the 0 the client sent.
    EXPECT_EQ(std::get<OptionAck>(oack).options, (std::vector<Option>{{"tsize", "2000"}, {"blksize", "1024"}}));

    ack(*transfer, 1); // not what the OACK waits for
    EXPECT_TRUE(sink.take().empty());
    ack(*transfer, 0);
    sent = sink.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].number(), 1);
    EXPECT_EQ(sent[0].payloadSize(), 1024u);
}

// Answering a repeated ACK with another DATA would double each packet from then on, as every extra
// DATA brings an extra ACK. Lost packets are left to the timer instead.
TEST_F(TransferTest, DuplicateAcksSendNothing)
{
    auto transfer = makeTransfer(10 * 512);
    ASSERT_EQ(dataBlocks(sink.take()), std::vector<std::uint16_t>{1});
    ack(*transfer, 1);
    ASSERT_EQ(dataBlocks(sink.take()), std::vector<std::uint16_t>{2});
    ack(*transfer, 1);
    ack(*transfer, 1);
    EXPECT_TRUE(sink.take().empty());
    ack(*transfer, 2);
    EXPECT_EQ(dataBlocks(sink.take()), std::vector<std::uint16_t>{3});
    ack(*transfer, 7); // ahead of anything sent
    EXPECT_TRUE(sink.take().empty());
}

// Blocks are read a few at a time: a window resent from a block before
// the last read must still send that block's own bytes.
class Windows : public TransferTest, public ::testing::WithParamInterface<std::size_t>
{ };

TEST_P(Windows, AdvanceOnAnAckInsideTheWindowOnly)
{
    // 20 * 512 bytes make 21 blocks, the last one empty. The read size is the parameter, so the
    // same exchange runs with windows that span several reads and with windows that fit inside
    // one.
    auto transfer = makeTransfer(20 * 512, {{"windowsize", "4"}}, 5, GetParam());
    sink.take();
    ack(*transfer, 0);
    EXPECT_EQ(dataBlocks(sink.take()), (std::vector<std::uint16_t>{1, 2, 3, 4}));
    ack(*transfer, 4);
    EXPECT_EQ(dataBlocks(sink.take()), (std::vector<std::uint16_t>{5, 6, 7, 8}));
    ack(*transfer, 4); // duplicate of the ACK that moved the window
    EXPECT_TRUE(sink.take().empty());
    transfer->readAhead(); // block 9, which the next full window would start with
    // An ACK inside the window moves its start to the block after it and sends a full window from
    // there: 7 and 8 go out again, 9 and 10 for the first time.
    ack(*transfer, 6);     // the client lost block 7: resend from 7
    const std::vector<Sent> resent = sink.take();
    EXPECT_EQ(dataBlocks(resent), (std::vector<std::uint16_t>{7, 8, 9, 10}));
    ASSERT_EQ(resent.size(), 4u);
    for (const Sent &s : resent) {
        // Block numbers start at 1, so block 7 begins at byte 6 * 512 = 3072. This holds only
        // because the test stays far below the wrap.
        const std::size_t offset = (s.number() - 1) * 512u;
        EXPECT_TRUE(std::equal(s.bytes.begin() + 4, s.bytes.end(), content.begin() + static_cast<long>(offset)))
            << "block " << s.number();
    }
    // 6 is now the block just before the window and 5 lies further back, so neither may move it or
    // cause a resend.
    ack(*transfer, 6); // stale now
    ack(*transfer, 5);
    EXPECT_TRUE(sink.take().empty());
    ack(*transfer, 10);
    EXPECT_EQ(dataBlocks(sink.take()), (std::vector<std::uint16_t>{11, 12, 13, 14}));
    ack(*transfer, 14);
    EXPECT_EQ(dataBlocks(sink.take()), (std::vector<std::uint16_t>{15, 16, 17, 18}));
    ack(*transfer, 18);
    // 20 full blocks and the empty last one: 19, 20, 21.
    const std::vector<Sent> last = sink.take();
    EXPECT_EQ(dataBlocks(last), (std::vector<std::uint16_t>{19, 20, 21}));
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(last[2].payloadSize(), 0u);
    ack(*transfer, 21);
    EXPECT_TRUE(transfer->isFinished());
    EXPECT_TRUE(transfer->report().success);
    EXPECT_EQ(transfer->report().windowSize, 4u) << "the owner's report names the window";
}

INSTANTIATE_TEST_SUITE_P(ReadSizes, Windows, ::testing::Values(512, 2 * 512, Transfer::Setup().readSize),
                         [](const ::testing::TestParamInfo<std::size_t> &testInfo) {
                             // GoogleTest needs these names to be unique and free of spaces or
                             // punctuation. If the default read size became 512 or 1024 bytes, two
                             // names would collide.
                             return "read" + std::to_string(testInfo.param / 512) + "blocks";
                         });

TEST_F(TransferTest, BlockNumbersWrapFrom65535ToZero)
{
    // 70000 blocks of 8 bytes: cheap in memory, and well past the wrap.
    const std::uint64_t blocks = 70000;
    // Three bytes short of 70000 full blocks, so block 70000 carries 5 bytes and ends the transfer
    // without an extra empty block.
    auto transfer = makeTransfer(blocks * 8 - 3, {{"blksize", "8"}, {"windowsize", "8"}});
    sink.take();
    ack(*transfer, 0);
    std::vector<std::uint8_t> received;
    std::vector<std::uint16_t> numbersAroundWrap;
    std::uint64_t index = 0;
    while (!transfer->isFinished()) {
        const std::vector<Sent> sent = sink.take();
        // Must be fatal: with nothing sent there is no last packet to acknowledge, and the loop
        // would never end.
        ASSERT_FALSE(sent.empty()) << "stalled after block " << index;
        for (const Sent &s : sent) {
            ++index;
            // The running index never wraps while the number on the wire does: index 65536 is sent
            // as 0 and 65537 as 1.
            ASSERT_EQ(s.number(), static_cast<std::uint16_t>(index & 0xFFFF));
            if (index >= 65534 && index <= 65538)
                numbersAroundWrap.push_back(s.number());
            received.insert(received.end(), s.bytes.begin() + 4, s.bytes.end());
        }
        transfer->readAhead();
        // With windows of 8, one window covers 65529 to 65536 and is acknowledged with number 0,
        // the same number that accepted the OACK at the start. It has to count as progress here.
        ack(*transfer, sent.back().number());
    }
    EXPECT_EQ(numbersAroundWrap, (std::vector<std::uint16_t>{65534, 65535, 0, 1, 2}));
    EXPECT_EQ(index, blocks);
    EXPECT_EQ(received, content);
    EXPECT_TRUE(transfer->report().success);
}

TEST_F(TransferTest, RetransmitsOnTimeoutThenGivesUp)
{
    auto transfer = makeTransfer(5000, {{"timeout", "2"}, {"windowsize", "2"}}, 3);
    sink.take();
    ack(*transfer, 0);
    EXPECT_EQ(dataBlocks(sink.take()), (std::vector<std::uint16_t>{1, 2}));
    // Acknowledging only the first block of the window makes 2 and 3 the outstanding pair, which
    // is what each retry below must repeat.
    ack(*transfer, 1);
    EXPECT_EQ(dataBlocks(sink.take()), (std::vector<std::uint16_t>{2, 3}));

    // One millisecond short of the two seconds negotiated, counted from the window sent by the ACK
    // above.
    now += 1999ms;
    transfer->onTimer(now, sink);
    EXPECT_TRUE(sink.take().empty()) << "retransmitted before the negotiated time-out";
    for (int retry = 1; retry <= 3; ++retry) {
        now += 2s;
        transfer->onTimer(now, sink);
        EXPECT_EQ(dataBlocks(sink.take()), (std::vector<std::uint16_t>{2, 3})) << "retry " << retry;
        EXPECT_FALSE(transfer->isFinished());
    }
    // The three allowed retries are used up, so this time-out ends the transfer without sending
    // anything.
    now += 2s;
    transfer->onTimer(now, sink);
    EXPECT_TRUE(sink.take().empty());
    ASSERT_TRUE(transfer->isFinished());
    const TransferReport report = transfer->report();
    EXPECT_FALSE(report.success);
    EXPECT_NE(report.error.find("stopped answering"), std::string::npos) << report.error;
    // Counts acknowledged bytes only: block 1 was confirmed, while blocks 2 and 3 went out four
    // times without an answer.
    EXPECT_EQ(report.bytesSent, 512u);
}

TEST_F(TransferTest, ProgressResetsTheRetries)
{
    // With a single retry allowed, the first time-out uses it up. Unless the ACK of block 1
    // restores it, the second time-out would end the transfer instead of resending block 2.
    auto transfer = makeTransfer(4 * 512, {}, 1);
    sink.take();
    now += 1s;
    transfer->onTimer(now, sink);
    EXPECT_EQ(dataBlocks(sink.take()), std::vector<std::uint16_t>{1});
    ack(*transfer, 1);
    sink.take();
    now += 1s;
    transfer->onTimer(now, sink);
    EXPECT_EQ(dataBlocks(sink.take()), std::vector<std::uint16_t>{2});
    EXPECT_FALSE(transfer->isFinished());
}

// The stranger's ACK has the very number the transfer is waiting for, so only the sender's port
// can rule it out. The client's own ACK 1 must still bring block 2 afterwards.
TEST_F(TransferTest, AStrangerGetsUnknownTransferIdAndChangesNothing)
{
    auto transfer = makeTransfer(3 * 512);
    sink.take();
    ack(*transfer, 1, kStranger);
    std::vector<Sent> sent = sink.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to, kStranger);
    EXPECT_EQ(sent[0].opcode(), kError);
    EXPECT_EQ(sent[0].number(), static_cast<std::uint16_t>(ErrorCode::UnknownTransferId));

    // An error from a stranger is not answered at all.
    const auto error = makeError(ErrorCode::NotDefined, "x");
    transfer->onDatagram(kStranger, error.data(), error.size(), now, sink);
    EXPECT_TRUE(sink.take().empty());

    ack(*transfer, 1);
    EXPECT_EQ(dataBlocks(sink.take()), std::vector<std::uint16_t>{2});
    EXPECT_FALSE(transfer->isFinished());
}

TEST_F(TransferTest, GarbageFromTheClientIsIgnoredAndAnErrorEndsTheTransfer)
{
    auto transfer = makeTransfer(3 * 512);
    sink.take();
    // Opcode 9 is not a TFTP packet type. The read request that follows is well formed but has no
    // place inside a running transfer, and both are dropped without an answer.
    const std::uint8_t garbage[] = {0x00, 0x09, 0x01};
    transfer->onDatagram(kClient, garbage, sizeof garbage, now, sink);
    const auto request = makeRequest(Opcode::ReadRequest, "image.bin", "octet");
    transfer->onDatagram(kClient, request.data(), request.size(), now, sink);
    EXPECT_TRUE(sink.take().empty());
    EXPECT_FALSE(transfer->isFinished());

    // The message ends in a control character, which the report must show as a question mark so
    // that client text cannot put raw control bytes into it.
    const auto error = makeError(ErrorCode::DiskFull, std::string("no room\x01", 8));
    transfer->onDatagram(kClient, error.data(), error.size(), now, sink);
    EXPECT_TRUE(sink.take().empty());
    ASSERT_TRUE(transfer->isFinished());
    EXPECT_EQ(transfer->report().error, "the client ended the transfer: error 3 (no room?)");
}

TEST_F(TransferTest, AReadErrorEndsTheTransferWithAnErrorToTheClient)
{
    // Built by hand because makeTransfer() always uses a MemorySource. The negotiation keeps its
    // defaults, so DATA 1 comes at once.
    Transfer::Setup setup;
    setup.fileName = "image.bin";
    setup.path = "/images/image.bin";
    setup.peer = kClient;
    setup.source = std::make_unique<ShrinkingSource>();
    setup.readSize = 512; // a block a read, so the first two reads succeed
    Transfer transfer(std::move(setup), now);
    transfer.start(now, sink);
    EXPECT_EQ(dataBlocks(sink.take()), std::vector<std::uint16_t>{1});
    ack(transfer, 1);
    EXPECT_EQ(dataBlocks(sink.take()), std::vector<std::uint16_t>{2});
    transfer.readAhead(); // fails quietly: the send reports it
    ack(transfer, 2);
    const std::vector<Sent> sent = sink.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].opcode(), kError);
    ASSERT_TRUE(transfer.isFinished());
    EXPECT_FALSE(transfer.report().success);
    EXPECT_NE(transfer.report().error.find("/images/image.bin"), std::string::npos);
}

// One moment at which the file changes, and the last block the client may still get. A changeAfter
// of 0 means before the transfer starts.
struct ChangeCase
{
    const char *label;
    std::uint64_t size;
    std::uint64_t changeAfter;  // the block the client has when the file changes
    bool readAheadFirst;        // whether the next block was read before the change
    std::uint64_t lastDataSent; // the highest block the client gets
    std::size_t readBlocks = 1; // blocks read from the source at a time
};

void PrintTo(const ChangeCase &c, std::ostream *out)
{
    *out << c.label;
}

class FileChanges : public TransferTest, public ::testing::WithParamInterface<ChangeCase>
{ };

// The client must never receive the final block of a changed file, because that block would make
// it take the mixed content for complete. The last block is held back even when it was read before
// the change: with changeAfter 4 and a read-ahead, block 5 is already in memory, yet 4 is the last
// one sent.
TEST_P(FileChanges, EndTheTransferWithAnErrorBeforeTheLastBlock)
{
    const ChangeCase &c = GetParam();
    // Declared before the transfer, whose source refers to it, so it is destroyed after it.
    std::string change;
    content = testsupport::PatternBytes(0, static_cast<std::size_t>(c.size), 3);
    Transfer::Setup setup;
    setup.fileName = "image.bin";
    setup.path = "/images/image.bin";
    setup.peer = kClient;
    setup.source = std::make_unique<ChangingSource>(content, change);
    setup.negotiation = negotiate({}, c.size);
    setup.readSize = c.readBlocks * 512;
    Transfer transfer(std::move(setup), now);
    if (c.changeAfter == 0)
        change = "it was written to";
    transfer.start(now, sink);

    std::uint64_t lastData = 0;
    std::optional<Sent> refusal;
    // Ends on the ERROR packet. If the transfer wrongly ran to completion, the sink would be empty
    // after the last ACK and the assertion would stop the test.
    while (!refusal) {
        const std::vector<Sent> sent = sink.take();
        ASSERT_EQ(sent.size(), 1u) << "after block " << lastData << (transfer.report().success ? ", complete" : "");
        if (sent[0].opcode() == kError) {
            refusal = sent[0];
            continue;
        }
        ASSERT_EQ(sent[0].opcode(), kData);
        lastData = sent[0].number();
        // The order matters: this read happens before the change, the one further down after it.
        // In the second row it fetches block 2 with the old bytes, so 2 still goes out and 3 does
        // not.
        if (lastData == c.changeAfter && c.readAheadFirst)
            transfer.readAhead();
        if (lastData == c.changeAfter)
            change = "it was written to";
        transfer.readAhead();
        ack(transfer, sent[0].number());
    }

    EXPECT_EQ(lastData, c.lastDataSent);
    const Packet error = parsePacket(refusal->bytes.data(), refusal->bytes.size());
    ASSERT_TRUE(std::holds_alternative<ErrorPacket>(error));
    EXPECT_EQ(std::get<ErrorPacket>(error).message, "File changed during transfer");
    ASSERT_TRUE(transfer.isFinished());
    const TransferReport report = transfer.report();
    EXPECT_FALSE(report.success);
    EXPECT_EQ(report.error, "/images/image.bin changed while it was being sent (it was written to)");
    // A late ACK after the refusal must neither revive the transfer nor draw another error.
    ack(transfer, static_cast<std::uint16_t>(lastData));
    EXPECT_TRUE(sink.take().empty());
}

// 4 * 512 + 10 bytes: four full blocks and a 10-byte block 5; at 4 * 512
// bytes block 5 is empty.
INSTANTIATE_TEST_SUITE_P(
    Table, FileChanges,
    ::testing::Values(ChangeCase{"noticed when reading ahead", 4 * 512 + 10, 1, false, 1},
                      // The block read before the change holds the old bytes and may go; the next may not.
                      ChangeCase{"after a block was read ahead", 4 * 512 + 10, 1, true, 2},
                      ChangeCase{"after the last block was read ahead", 4 * 512 + 10, 4, true, 4},
                      ChangeCase{"before an empty last block", 4 * 512, 4, true, 4},
                      ChangeCase{"before the first block went out", 4 * 512 + 10, 0, false, 0},
                      // Blocks read together are vouched for by the one check after their read.
                      ChangeCase{"at the read after a read of four blocks", 12 * 512 + 10, 1, false, 4, 4},
                      ChangeCase{"within the read that holds the last block", 4 * 512 + 10, 2, false, 4, 8}),
    [](const ::testing::TestParamInfo<ChangeCase> &testInfo) { return "case" + std::to_string(testInfo.index); });

// The reason given to abort() becomes the report's error, and the client gets one ERROR packet.
// The transfer is finished at once, so the ACK that arrives later goes unanswered.
TEST_F(TransferTest, AbortTellsTheClient)
{
    auto transfer = makeTransfer(3 * 512);
    sink.take();
    transfer->abort("server stopped", now, sink);
    const std::vector<Sent> sent = sink.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].opcode(), kError);
    EXPECT_EQ(sent[0].to, kClient);
    EXPECT_TRUE(transfer->isFinished());
    EXPECT_EQ(transfer->report().error, "server stopped");
    ack(*transfer, 1);
    EXPECT_TRUE(sink.take().empty());
}

} // namespace
