// Fuzz entry point: the packet parser, option negotiation and the server's
// request and transfer handling, driven by a script read from the input,
// with a fake network, fake files and a fake clock.
//
// Script: records until the input runs out, each starting with a byte that
// picks an action (see the switch below). Any input is a valid script.

#include "tftp/Options.h"
#include "tftp/Packet.h"
#include "tftp/ServerCore.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <variant>

namespace {

// Uses each input twice: first as one raw packet for the parser, then as a script whose bytes
// choose actions against a ServerCore. The fake network remembers the last packet of each open
// channel, and acknowledgments are built from it, so transfers can run to their end. The clock
// moves only when the script says so, and the images share a rebuild counter with the script.
// After each action the core's limits are checked; at the end the remaining transfers are aborted
// and every channel must be closed. A failed check aborts the process, which the fuzzer records as
// a crash.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

using namespace tftp;

// Reads the input front to back without owning it, so the data must outlive the script. Past the
// end byte() gives 0, which lets a record cut off in the middle still run.
class Script
{
public:
    Script(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) { }
    bool atEnd() const { return m_pos >= m_size; }
    std::uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>((byte() << 8) | byte()); }
    // Gives at most what is left: asked for 2000 bytes with 30 remaining, it returns 30, and the
    // script is then at its end.
    std::vector<std::uint8_t> bytes(std::size_t count)
    {
        const std::size_t n = std::min(count, m_size - std::min(m_pos, m_size));
        std::vector<std::uint8_t> out(m_data + m_pos, m_data + m_pos + n);
        m_pos += n;
        return out;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// The latest packet of one channel and where it went. Empty bytes mean that the channel is open
// but has sent nothing yet.
struct Sent
{
    std::vector<std::uint8_t> bytes;
    Endpoint to;
};

// Channels are numbered once and never reused, so a send on a closed one
// shows up.
class FakeNetwork : public Network, private DatagramSink
{
public:
    // While set, new channels are refused; those already open keep working.
    bool broken = false;
    // Larger than the four transfers the core is allowed below, so this cap is reached only if the
    // core keeps channels open beyond its running transfers.
    static constexpr std::size_t kMaxOpen = 6;

    base::Result<int> openChannel() override
    {
        if (broken || m_open.size() >= kMaxOpen)
            return base::Failure{"no ports left"};
        const int channel = m_next++;
        m_open[channel] = Sent{};
        return channel;
    }
    // Aborts on a channel that is unknown or already closed, so a double close cannot go
    // unnoticed.
    void closeChannel(int channel) override { FUZZ_CHECK(m_open.erase(channel) == 1); }
    // Notes the channel because buffer() and send() do not receive it. Each packet therefore has
    // to go through sink(), buffer() and send() before sink() is asked for another channel.
    DatagramSink &sink(int channel) override
    {
        FUZZ_CHECK(m_open.count(channel) == 1);
        m_current = channel;
        return *this;
    }

    std::size_t openCount() const { return m_open.size(); }
    // Null when the channel is closed or has sent nothing. The pointer leads into the map: the
    // next send on that channel overwrites what it shows, and closing the channel makes it
    // invalid.
    const Sent *lastSent(int channel) const
    {
        const auto it = m_open.find(channel);
        return it == m_open.end() || it->second.bytes.empty() ? nullptr : &it->second;
    }

private:
    std::uint8_t *buffer(std::size_t capacity) override
    {
        FUZZ_CHECK(capacity >= kHeaderSize && capacity <= kMaxDatagram + kHeaderSize);
        // Filled with a non-zero pattern so that bytes the core forgot to write are not hidden by
        // an earlier packet: an unwritten opcode or a missing final zero of an ERROR fails the
        // checks in send().
        m_buffer.assign(capacity, 0xA5);
        return m_buffer.data();
    }
    void send(std::size_t length, const Endpoint &to) override
    {
        FUZZ_CHECK(length >= kHeaderSize && length <= m_buffer.size());
        FUZZ_CHECK(m_open.count(m_current) == 1);
        const std::uint16_t opcode = static_cast<std::uint16_t>((m_buffer[0] << 8) | m_buffer[1]);
        // A server sends just DATA (3), ERROR (5) and option acknowledgments (6); requests and
        // ACKs come from clients.
        FUZZ_CHECK(opcode == 3 || opcode == 5 || opcode == 6);
        if (opcode == 5)
            FUZZ_CHECK(m_buffer[length - 1] == 0);
        m_open[m_current] = Sent{std::vector<std::uint8_t>(m_buffer.begin(), m_buffer.begin() + length), to};
    }

    std::map<int, Sent> m_open;
    int m_current = -1;
    int m_next = 0;
    std::vector<std::uint8_t> m_buffer;
};

// Reads from offset 700 on fail, like a file cut short while it is sent.
class ShortSource : public BlockSource
{
public:
    std::uint64_t size() const override { return 3000; }
    long long read(std::uint64_t offset, std::uint8_t *out, std::size_t length) override
    {
        // Only the start of a read counts: 512 bytes from offset 512 still succeed, while a read
        // from 1024 fails. The size stays 3000, so the failure comes in the middle of a transfer.
        if (offset >= 700)
            return -1;
        std::fill(out, out + length, 0x11);
        return static_cast<long long>(length);
    }
};

// An image in memory that knows when the owner rebuilt the images.
class FakeImage : public MemorySource
{
public:
    // Keeps the counter by reference and its value at opening by copy. Opened at 2, the image
    // reports "rebuilt" as soon as the counter reaches 3. The counter must outlive the image.
    FakeImage(std::vector<std::uint8_t> bytes, const unsigned &builds)
        : MemorySource(std::move(bytes)), m_builds(builds), m_opened(builds)
    { }
    std::string whatChanged() const override { return m_builds == m_opened ? std::string() : "rebuilt"; }

private:
    const unsigned &m_builds;
    unsigned m_opened;
};

// Opens the fake files; `builds` counts how often the images were rebuilt.
SourceOpener fakeOpener(const unsigned &builds)
{
    // The sizes cover the ways a transfer ends with 512-byte blocks: 1000 bytes end in a short
    // block, 1536 are exactly three full ones and need an empty fourth, and the empty file is a
    // single empty block.
    return [&builds](const std::string &path) -> base::Result<std::unique_ptr<BlockSource>> {
        if (path == "/img/u-boot.bin")
            return std::make_unique<FakeImage>(std::vector<std::uint8_t>(1000, 0x42), builds);
        if (path == "/img/zImage")
            return std::make_unique<FakeImage>(std::vector<std::uint8_t>(1536, 0x43), builds);
        if (path == "/img/empty")
            return std::make_unique<FakeImage>(std::vector<std::uint8_t>(), builds);
        if (path == "/img/short")
            return std::make_unique<ShortSource>();
        // Reached for paths that are served but cannot be opened, such as "/img/missing", so a
        // failure after a successful lookup is exercised too.
        return base::Failure{"No such file or directory"};
    };
}

// The lists an owner can switch between while transfers run. The second holds a Windows path
// unknown to fakeOpener, the third serves nothing.
const std::vector<std::string> kPaths[] = {
    {"/img/u-boot.bin", "/img/zImage", "/img/empty", "/img/short", "/img/missing"},
    {"C:\\img\\zImage"},
    {},
};

const char *const kNames[] = {"u-boot.bin",    "zImage",          "empty", "short", "missing",   "",
                              "../etc/passwd", "/img/u-boot.bin", "a\\b",  "..",    "U-BOOT.BIN"};
const char *const kModes[] = {"octet", "OCTET", "netascii", "mail"};

// Few peers, so that random bytes often hit the client of a running transfer. 0 to 3 give one
// address with ports 2000 to 2003, and 4 another address: 7 becomes port 2002, 9 the stranger.
Endpoint peer(std::uint8_t which)
{
    if (which % 5 == 4)
        return Endpoint{0x0A000063, 9999}; // a stranger
    return Endpoint{0x0A000002, static_cast<std::uint16_t>(2000 + which % 5)};
}

void checkParsed(const std::uint8_t *data, std::size_t size)
{
    const Packet packet = parsePacket(data, size);
    if (const auto *request = std::get_if<Request>(&packet)) {
        // The 4 stands for the two opcode bytes and the zero after each of the two strings; a
        // larger sum would mean text read from beyond the packet.
        FUZZ_CHECK(request->fileName.size() + request->mode.size() + 4 <= size);
        for (const Option &option : request->options)
            FUZZ_CHECK(!option.name.empty());
        // The options come unchecked from the packet, so whatever a client asks for, the settings
        // must land inside the ranges below.
        const Negotiation negotiation = negotiate(request->options, size * 1000);
        FUZZ_CHECK(negotiation.settings.blockSize >= kMinBlockSize);
        FUZZ_CHECK(negotiation.settings.blockSize <= kMaxBlockSize);
        FUZZ_CHECK(negotiation.settings.windowSize >= 1 && negotiation.settings.windowSize <= 64);
        FUZZ_CHECK(negotiation.settings.timeout >= std::chrono::seconds(1));
        FUZZ_CHECK(negotiation.settings.timeout <= std::chrono::seconds(255));
        FUZZ_CHECK(negotiation.accepted.size() <= 4);
    } else if (const auto *dataPacket = std::get_if<Data>(&packet)) {
        // Header and payload must add up to the datagram exactly, so no byte is dropped or
        // invented.
        FUZZ_CHECK(dataPacket->payloadSize + kHeaderSize == size);
    } else if (const auto *malformed = std::get_if<Malformed>(&packet)) {
        FUZZ_CHECK(!malformed->reason.empty());
    }
}

// Reads nine bytes whatever the flags say. Changing a flag thus leaves the following records where
// they were in the input.
std::vector<std::uint8_t> structuredRequest(Script &script)
{
    const std::uint8_t kind = script.byte();
    const std::string name = kNames[script.byte() % (sizeof kNames / sizeof *kNames)];
    const std::string mode = kModes[script.byte() % 4];
    const std::uint8_t flags = script.byte();
    const std::uint16_t blockSize = script.u16();
    const std::uint16_t window = script.u16();
    const std::uint8_t timeout = script.byte();
    std::vector<Option> options;
    // Changes the spelling of the two size options only: flags 0x21 ask for "BLKSIZE", 0x01 for
    // "blksize".
    const bool upper = flags & 0x20;
    if (flags & 0x01)
        options.push_back({upper ? "BLKSIZE" : "blksize", std::to_string(blockSize)});
    if (flags & 0x02)
        options.push_back({upper ? "WindowSize" : "windowsize", std::to_string(window)});
    if (flags & 0x04)
        options.push_back({"tsize", "0"});
    if (flags & 0x08)
        options.push_back({"timeout", std::to_string(timeout)});
    if (flags & 0x10)
        options.push_back({"multicast", ""});
    // One value of `kind` in eight makes a write request; the others read.
    return makeRequest(kind % 8 == 7 ? Opcode::WriteRequest : Opcode::ReadRequest, name, mode, options);
}

// Acknowledges whatever was sent last on the channel, from its recipient.
bool ackLast(ServerCore &core, FakeNetwork &network, int channel, Clock::time_point now, bool twice)
{
    const Sent *last = network.lastSent(channel);
    if (!last)
        return false;
    const std::uint16_t opcode = static_cast<std::uint16_t>((last->bytes[0] << 8) | last->bytes[1]);
    if (opcode == 5)
        return false;
    // An option acknowledgment has no block number and is answered with block 0; DATA is answered
    // with its own number.
    const std::uint16_t block = opcode == 6 ? 0 : static_cast<std::uint16_t>((last->bytes[2] << 8) | last->bytes[3]);
    const std::vector<std::uint8_t> ack = makeAck(block);
    // Copied before the core is called: its reply replaces the packet `last` points to, or the
    // channel closes and the entry is gone.
    const Endpoint to = last->to;
    // The second ACK may arrive when the first has already ended the transfer, so the core has to
    // cope with a late duplicate.
    for (int i = 0; i < (twice ? 2 : 1); ++i)
        core.onChannelDatagram(channel, to, ack.data(), ack.size(), now);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    checkParsed(data, size);

    auto files = std::make_shared<ServedFiles>(kPaths[0]);
    FakeNetwork network;
    ServerLimits limits;
    limits.maxTransfers = 4;
    limits.maxRetries = 2;
    std::size_t reports = 0;
    std::size_t started = 0;
    unsigned builds = 0;
    Clock::time_point now{};
    {
        // The inner scope destroys the core before the final checks, while the network, the
        // counters and `builds`, which it refers to, still exist.
        ServerCore core(
            files, network, fakeOpener(builds),
            [&](const TransferReport &report) {
                ++reports;
                // An error text and success exclude each other, and one of them must be present in
                // each final report.
                FUZZ_CHECK(report.success == report.error.empty());
                FUZZ_CHECK(!(report.success && report.refused));
            },
            limits);

        Script script(data, size);
        while (!script.atEnd()) {
            const std::size_t before = core.activeTransfers();
            switch (script.byte() % 7) {
            case 0: { // a raw datagram to the server port
                const Endpoint from = peer(script.byte());
                const std::vector<std::uint8_t> datagram = script.bytes(script.u16() % 2048);
                checkParsed(datagram.data(), datagram.size());
                core.onRequest(from, datagram.data(), datagram.size(), now);
                break;
            }
            case 1: { // a raw datagram to a transfer's port
                const std::uint8_t which = script.byte();
                const Endpoint from = peer(script.byte());
                const std::vector<std::uint8_t> datagram = script.bytes(script.u16() % 2048);
                const std::vector<int> channels = core.channels();
                // The record has been read in full by now, so its length does not depend on
                // whether a transfer happens to run.
                if (!channels.empty())
                    core.onChannelDatagram(channels[which % channels.size()], from, datagram.data(), datagram.size(),
                                           now);
                break;
            }
            case 2: // time passes
                // One step is at most 65535 ms, so the longer time-outs need several of these
                // records to run out.
                now += std::chrono::milliseconds(script.u16());
                core.onTimers(now);
                break;
            case 3: { // the client acknowledges what it got last
                const std::uint8_t which = script.byte();
                const std::vector<int> channels = core.channels();
                if (!channels.empty())
                    ackLast(core, network, channels[which % channels.size()], now, which & 0x80);
                break;
            }
            case 4: { // the owner changes the paths or rebuilds the images; the machine runs out of ports
                // One byte drives three things: 13 (0x0D) picks list 13 % 3 = 1, takes the ports
                // away and counts a rebuild.
                const std::uint8_t choice = script.byte();
                files->setPaths(kPaths[choice % 3]);
                network.broken = choice & 0x04;
                if (choice & 0x08)
                    ++builds;
                break;
            }
            case 5: { // a well-formed request
                const Endpoint from = peer(script.byte());
                const std::vector<std::uint8_t> request = structuredRequest(script);
                core.onRequest(from, request.data(), request.size(), now);
                break;
            }
            case 6: { // a client that acknowledges everything to the end
                const std::uint8_t which = script.byte();
                const std::vector<int> channels = core.channels();
                if (channels.empty())
                    break;
                const int channel = channels[which % channels.size()];
                // Stops once the channel is closed or its last packet is an ERROR. The limit of
                // 300 keeps a transfer that goes on answering from holding up the run.
                for (int i = 0; i < 300 && network.lastSent(channel); ++i) {
                    if (!ackLast(core, network, channel, now, which & 0x80))
                        break;
                }
                break;
            }
            }
            core.readAhead();
            FUZZ_CHECK(core.activeTransfers() <= limits.maxTransfers);
            // Not an equality, since a channel may stay open after its transfer has stopped
            // counting as active.
            FUZZ_CHECK(core.activeTransfers() <= network.openCount());
            // Counts net growth per action, a lower bound for the transfers begun: one that starts
            // and ends within the same action is not seen.
            if (core.activeTransfers() > before)
                started += core.activeTransfers() - before;
            // Nothing waits longer than the largest time-out a client may ask for.
            if (const auto deadline = core.nextDeadline())
                FUZZ_CHECK(*deadline <= now + std::chrono::seconds(255));
        }
        // Makes the transfers still running report their end, which the comparison of `reports`
        // with `started` relies on.
        core.abortAll("fuzz run over", now);
        FUZZ_CHECK(core.activeTransfers() == 0);
    }
    FUZZ_CHECK(network.openCount() == 0);
    // Refused requests are reported without ever counting as started, so there may be more reports
    // than starts, but not fewer.
    FUZZ_CHECK(reports >= started);
    return 0;
}
