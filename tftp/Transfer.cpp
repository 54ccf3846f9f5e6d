#include "tftp/Transfer.h"

#include "tftp/Packet.h"

#include <algorithm>
#include <cstring>
#include <variant>

namespace tftp {

Transfer::Transfer(Setup setup, Clock::time_point now)
    : m_setup(std::move(setup)), m_started(now), m_ended(now), m_deadline(now)
{
    m_fileSize = m_setup.source ? m_setup.source->size() : 0;
    m_lastBlock = m_fileSize / m_setup.negotiation.settings.blockSize + 1;
    m_acked = m_setup.negotiation.accepted.empty() ? 0 : -1;
    m_sentUpTo = 0;
    if (!m_setup.source)
        fail("no file to send", now);
}

void Transfer::start(Clock::time_point now, DatagramSink &out)
{
    if (m_state == State::Running)
        sendWindow(now, out);
}

void Transfer::sendWindow(Clock::time_point now, DatagramSink &out)
{
    if (m_acked < 0) {
        const std::vector<Option> &options = m_setup.negotiation.accepted;
        std::uint8_t *packet = out.buffer(optionAckSize(options));
        out.send(writeOptionAck(packet, options), m_setup.peer);
        m_sentUpTo = 0;
    } else {
        const auto first = static_cast<std::uint64_t>(m_acked) + 1;
        const std::uint64_t last = std::min<std::uint64_t>(m_lastBlock, first + settings().windowSize - 1);
        for (std::uint64_t block = first; block <= last; ++block) {
            if (!sendBlock(block, out)) {
                failToSend(now, out);
                return;
            }
            m_sentUpTo = static_cast<long long>(block);
        }
    }
    m_deadline = now + settings().timeout;
}

bool Transfer::sendBlock(std::uint64_t block, DatagramSink &out)
{
    const std::size_t length = blockLength(block);
    std::uint8_t *packet = out.buffer(kHeaderSize + length);
    writeDataHeader(packet, static_cast<std::uint16_t>(block & 0xFFFF));
    bool justRead = false;
    if (!holdBlock(block, &justRead))
        return false;
    const std::uint64_t offset = (block - 1) * settings().blockSize;
    if (length > 0)
        std::memcpy(packet + kHeaderSize, m_chunk.data() + (offset - m_chunkStart), length);
    // The last block completes the file on the client: a change since its
    // bytes were read must still stop it.
    if (block == m_lastBlock && !justRead && !fileUnchanged())
        return false;
    out.send(kHeaderSize + length, m_setup.peer);
    return true;
}

std::size_t Transfer::blockLength(std::uint64_t block) const
{
    const std::uint64_t offset = (block - 1) * settings().blockSize;
    return static_cast<std::size_t>(std::min<std::uint64_t>(settings().blockSize, m_fileSize - offset));
}

bool Transfer::holdBlock(std::uint64_t block, bool *justRead)
{
    const std::size_t blockSize = settings().blockSize;
    const std::uint64_t offset = (block - 1) * blockSize;
    const std::size_t length = blockLength(block);
    if (length > 0 && offset >= m_chunkStart && offset + length <= m_chunkStart + m_chunkLength)
        return true;
    // This block and those after it, up to the read size in whole blocks.
    const std::size_t blocks = std::max<std::size_t>(1, m_setup.readSize / blockSize);
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(blocks * blockSize, m_fileSize - offset));
    m_chunk.resize(std::max(m_chunk.size(), wanted));
    const bool complete = wanted == 0 || m_setup.source->read(offset, m_chunk.data(), wanted) == static_cast<long long>(wanted);
    m_chunkStart = offset;
    m_chunkLength = 0;
    *justRead = true;
    // Checked after the read, so an unchanged file vouches for every byte
    // just read (and tells a cut-short file from a failing disk).
    if (!fileUnchanged() || !complete)
        return false;
    m_chunkLength = wanted;
    return true;
}

bool Transfer::fileUnchanged()
{
    // Once changed, always changed: a file put back as it was is still not
    // the one the earlier blocks came from.
    if (m_fileChange.empty())
        m_fileChange = m_setup.source->whatChanged();
    return m_fileChange.empty();
}

void Transfer::failToSend(Clock::time_point now, DatagramSink &out)
{
    if (!m_fileChange.empty()) {
        sendError(ErrorCode::NotDefined, "File changed during transfer", m_setup.peer, out);
        fail(m_setup.path + " changed while it was being sent (" + m_fileChange + ")", now);
    } else {
        sendError(ErrorCode::NotDefined, "read error", m_setup.peer, out);
        fail("could not read " + m_setup.path, now);
    }
}

void Transfer::readAhead()
{
    const auto next = static_cast<std::uint64_t>(m_sentUpTo) + 1;
    if (m_state != State::Running || next > m_lastBlock)
        return;
    // A failed read or a changed file is left for sendBlock() to meet and
    // report; either way nothing is kept to send.
    bool justRead = false;
    (void)holdBlock(next, &justRead);
}

void Transfer::onDatagram(const Endpoint &from, const std::uint8_t *data, std::size_t size, Clock::time_point now,
                          DatagramSink &out)
{
    const Packet packet = parsePacket(data, size);
    if (from != m_setup.peer) {
        // Someone else's packet: tell them, unless it is an error itself
        // (two peers must never bounce errors at each other).
        if (!std::holds_alternative<ErrorPacket>(packet))
            sendError(ErrorCode::UnknownTransferId, "Unknown transfer ID", from, out);
        return;
    }
    if (m_state != State::Running)
        return;
    if (const auto *ack = std::get_if<Ack>(&packet)) {
        onAck(ack->block, now, out);
    } else if (const auto *error = std::get_if<ErrorPacket>(&packet)) {
        std::string text = "the client ended the transfer: error " + std::to_string(error->code);
        if (!error->message.empty())
            text += " (" + printable(error->message) + ")";
        fail(text, now);
    }
    // Anything else from the client (requests, data, garbage) is ignored:
    // only ACK and ERROR mean something on a read transfer.
}

void Transfer::onAck(std::uint16_t wireBlock, Clock::time_point now, DatagramSink &out)
{
    // Which block in the current window (m_acked, m_sentUpTo] has this
    // 16-bit number? The window is far smaller than 65536, so at most one.
    long long matched = -1;
    for (long long block = std::max(m_acked + 1, 0LL); block <= m_sentUpTo; ++block) {
        if ((static_cast<std::uint64_t>(block) & 0xFFFF) == wireBlock) {
            matched = block;
            break;
        }
    }
    // A stale or duplicate ACK: resending here would double every packet
    // from then on (the Sorcerer's Apprentice fault). Only the timer resends.
    if (matched < 0)
        return;
    m_acked = matched;
    m_retries = 0;
    m_progressed = true;
    if (static_cast<std::uint64_t>(m_acked) == m_lastBlock) {
        m_state = State::Succeeded;
        m_ended = now;
        return;
    }
    sendWindow(now, out);
}

void Transfer::onTimer(Clock::time_point now, DatagramSink &out)
{
    if (m_state != State::Running || now < m_deadline)
        return;
    if (m_retries >= m_setup.maxRetries) {
        fail("the client stopped answering (" + std::to_string(m_retries) + " retransmissions went unanswered)", now);
        return;
    }
    ++m_retries;
    sendWindow(now, out);
}

void Transfer::abort(const std::string &reason, Clock::time_point now, DatagramSink &out)
{
    if (m_state != State::Running)
        return;
    sendError(ErrorCode::NotDefined, reason, m_setup.peer, out);
    fail(reason, now);
}

void Transfer::cancel(const std::string &reason, Clock::time_point now)
{
    if (m_state == State::Running)
        fail(reason, now);
}

void Transfer::fail(const std::string &reason, Clock::time_point now)
{
    m_state = State::Failed;
    m_error = reason;
    m_ended = now;
}

void Transfer::sendError(ErrorCode code, const std::string &message, const Endpoint &to, DatagramSink &out)
{
    std::uint8_t *packet = out.buffer(errorPacketSize(message));
    out.send(writeErrorPacket(packet, code, message), to);
}

TransferReport Transfer::report() const
{
    TransferReport report;
    report.fileName = m_setup.fileName;
    report.path = m_setup.path;
    report.peer = m_setup.peer.toString();
    const std::uint64_t ackedBlocks = m_acked > 0 ? static_cast<std::uint64_t>(m_acked) : 0;
    report.bytesSent = std::min<std::uint64_t>(m_fileSize, ackedBlocks * settings().blockSize);
    const Clock::time_point end = m_state == State::Running ? m_deadline : m_ended;
    report.duration = std::chrono::duration_cast<std::chrono::milliseconds>(end - m_started);
    report.windowSize = settings().windowSize;
    report.success = m_state == State::Succeeded;
    report.error = m_error;
    report.owner = m_setup.owner;
    report.board = m_setup.board;
    return report;
}

} // namespace tftp
