#pragma once

// One read transfer, without sockets or clocks of its own: the caller feeds
// it the datagrams that arrive on the transfer's port and the current time,
// and it writes what to send into a DatagramSink. That keeps the protocol
// testable with a fake clock and fuzzable without a network.
//
// A file that changes while it is sent ends the transfer with an ERROR:
// the file is read some blocks at a time, and checked against what it was
// at the start after every read, so every byte sent is vouched for by a
// check made after it was read; and once more just before the last block
// goes out, so a client never completes a mix of two files.

#include "tftp/BlockSource.h"
#include "tftp/Endpoint.h"
#include "tftp/Options.h"
#include "tftp/TransferReport.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tftp {

using Clock = std::chrono::steady_clock;

class DatagramSink
{
public:
    virtual ~DatagramSink() = default;
    // Room for one datagram of up to `capacity` bytes, valid until send().
    virtual std::uint8_t *buffer(std::size_t capacity) = 0;
    // Sends the first `length` bytes of the last buffer() to `to`.
    virtual void send(std::size_t length, const Endpoint &to) = 0;
};

class Transfer
{
public:
    struct Setup
    {
        std::string fileName;
        std::string path;
        Endpoint peer;
        std::unique_ptr<BlockSource> source;
        Negotiation negotiation;
        int maxRetries = 5;
        std::uint64_t owner = 0; // for the report
        std::uint32_t board = 0;
        // Read from the source at a time, in whole blocks (at least one):
        // one read and one check for many step-by-step blocks.
        std::size_t readSize = 64 * 1024;
    };

    Transfer(Setup setup, Clock::time_point now);
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    // Sends the OACK, or the first window of data when no option was accepted.
    void start(Clock::time_point now, DatagramSink &out);
    // A datagram that arrived on this transfer's port. One from another
    // address or port gets ERROR 5 and changes nothing else.
    void onDatagram(const Endpoint &from, const std::uint8_t *data, std::size_t size, Clock::time_point now,
                    DatagramSink &out);
    // Retransmits, or gives up after the retries, once deadline() has passed.
    void onTimer(Clock::time_point now, DatagramSink &out);
    // Reads the block the next window starts with, unless it was read with
    // earlier ones, for the caller to do once the datagrams are out and the
    // client is busy with them: the read is then off the path from an ACK
    // to the next DATA.
    void readAhead();
    // Ends the transfer, telling the client why.
    void abort(const std::string &reason, Clock::time_point now, DatagramSink &out);
    // Ends the transfer without a word to the client (it has moved on).
    void cancel(const std::string &reason, Clock::time_point now);

    Clock::time_point deadline() const { return m_deadline; }
    bool isFinished() const { return m_state != State::Running; }
    // True once the client acknowledged anything (the OACK or a block).
    bool hasProgressed() const { return m_progressed; }
    const Endpoint &peer() const { return m_setup.peer; }
    const std::string &fileName() const { return m_setup.fileName; }
    std::uint64_t owner() const { return m_setup.owner; }
    const TransferSettings &settings() const { return m_setup.negotiation.settings; }
    TransferReport report() const;

private:
    enum class State { Running, Succeeded, Failed };

    void sendWindow(Clock::time_point now, DatagramSink &out);
    bool sendBlock(std::uint64_t block, DatagramSink &out);
    std::size_t blockLength(std::uint64_t block) const;
    // Makes sure the block's bytes are in m_chunk, reading them with the
    // blocks that follow when they are not (`justRead` then). False on a
    // read error or a changed file.
    bool holdBlock(std::uint64_t block, bool *justRead);
    bool fileUnchanged();
    void failToSend(Clock::time_point now, DatagramSink &out);
    void onAck(std::uint16_t wireBlock, Clock::time_point now, DatagramSink &out);
    void fail(const std::string &reason, Clock::time_point now);
    void sendError(ErrorCode code, const std::string &message, const Endpoint &to, DatagramSink &out);

    Setup m_setup;
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_lastBlock = 1; // blocks are counted from 1 and never wrap here
    // Last block the client acknowledged: -1 while the OACK waits for ACK 0.
    long long m_acked = 0;
    long long m_sentUpTo = 0; // highest block sent in the current window (0: the OACK)
    int m_retries = 0;
    bool m_progressed = false;
    // The bytes of the last read: m_chunkLength bytes from file offset
    // m_chunkStart, all vouched for by the check after that read.
    std::vector<std::uint8_t> m_chunk;
    std::uint64_t m_chunkStart = 0;
    std::size_t m_chunkLength = 0;
    std::string m_fileChange;    // what happened to the file, once noticed
    State m_state = State::Running;
    std::string m_error;
    Clock::time_point m_started;
    Clock::time_point m_ended;
    Clock::time_point m_deadline;
};

} // namespace tftp
