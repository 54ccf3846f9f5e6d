/*
 * Downloads one file into the simulated RAM by TFTP. run() resets all transfer state, sends the
 * read request and then loops over incoming packets, console input and the timer until the outcome
 * changes. Packets go through handle() to the OACK or DATA handler, which update the state and
 * block counters. send() builds its packet from those members alone, so calling it again repeats
 * the last request or acknowledgement.
 */
#include "TftpClient.h"

#include "Console.h"
#include "Ram.h"
#include "TftpLink.h"
#include "UbootText.h"

#include <chrono>
#include <strings.h>

namespace ubootsim {

namespace {

enum Opcode : std::uint16_t { Rrq = 1, Data = 3, Ack = 4, Error = 5, Oack = 6 };
enum ErrorCode : std::uint16_t { FileNotFound = 1, AccessDenied = 2, OptionNegotiation = 8 };

constexpr unsigned kHashesPerLine = 65;
constexpr std::uint32_t kSequenceSize = 1u << 16;

// A steady clock keeps timeouts and the speed figure independent of changes to the system time.
long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void append16(std::vector<std::uint8_t> *bytes, std::uint16_t value)
{
    // TFTP numbers are big-endian: 1468 (0x05BC) goes out as 05 BC.
    bytes->push_back(std::uint8_t(value >> 8));
    bytes->push_back(std::uint8_t(value));
}

void appendString(std::vector<std::uint8_t> *bytes, const std::string &text)
{
    bytes->insert(bytes->end(), text.begin(), text.end());
    bytes->push_back(0);
}

// The C string starting at `at` (up to a NUL or the end of the packet).
std::string stringAt(const std::vector<std::uint8_t> &bytes, std::size_t at)
{
    std::string text;
    for (std::size_t i = at; i < bytes.size() && bytes[i] != 0; ++i)
        text += char(bytes[i]);
    return text;
}

} // namespace

TftpClient::TftpClient(Console &console, Ram &ram) : m_console(console), m_ram(ram)
{ }

void TftpClient::restartTimer()
{
    m_timerStartMs = nowMs();
}

long long TftpClient::run(TftpLink &link, const TftpRequest &request)
{
    // Every member that describes a transfer is set again here, so one client can run several in
    // turn. The link is only borrowed and must outlive the call.
    m_link = &link;
    m_request = request;
    m_outcome = Outcome::Continue;
    m_fileSize = 0;

    // tftp_start()
    m_console.printf("Using %s device\n", request.deviceName.c_str());
    m_console.printf("TFTP from server %s; our IP address is %s", ipToString(request.serverIp).c_str(),
                     ipToString(request.ourIp).c_str());
    // Purely informative: the line appears when the masked addresses differ, and the packets are
    // sent the same way in either case.
    if (request.gatewayIp && request.netmask
        && (request.ourIp & request.netmask) != (request.serverIp & request.netmask))
        m_console.printf("; sending through gateway %s", ipToString(request.gatewayIp).c_str());
    m_console.putc('\n');
    m_console.printf("Filename '%s'.", request.filename.c_str());
    m_console.putc('\n');
    m_console.printf("Load address: 0x%lx\n", static_cast<unsigned long>(request.loadAddress));
    // The backspace puts the cursor back on the star, so the first progress mark overwrites it.
    m_console.puts("Loading: *\b");

    m_state = State::SendRrq;
    m_startMs = nowMs();
    restartTimer();
    m_remotePort = request.serverPort;
    m_timeoutCount = 0;
    m_curBlock = 0;
    m_prevBlock = 0;
    m_blockWrap = 0;
    m_blockWrapOffset = 0;
    // A window of 1 and blocks of 512 bytes hold until an OACK says otherwise, which is what a
    // server that ignores options uses.
    m_windowSize = 1;
    m_nextAck = 0;
    m_lastNack = 0;
    m_blockSize = 512;
    send();

    // net_loop()
    for (;;) {
        const long long waited = nowMs() - m_timerStartMs;
        const long long left = (long long)m_request.timeoutMs - waited;
        if (m_outcome == Outcome::Continue) {
            // The extra millisecond matches the strict comparison in the timeout test below. With
            // 5000 ms allowed and 1200 gone it waits 3801, so an undisturbed wait ends past the
            // limit instead of exactly on it.
            if (auto packet = link.receive(left > 0 ? int(left) + 1 : 0))
                handle(packet->bytes, packet->sourcePort);
        }

        // The loop polls ^C on every pass, and passes come far faster than
        // characters, so everything typed meanwhile is consumed.
        do {
            // Tested before the outcome, so a ^C typed during the last block still turns a
            // finished transfer into -1. Blocks already stored stay in RAM.
            if (m_console.ctrlc()) {
                m_console.puts("\nAbort\n");
                return -1;
            }
        } while (m_console.tstc());

        // Reads the clock again because a packet handled in this pass may have restarted the
        // timer.
        if (m_outcome == Outcome::Continue && nowMs() - m_timerStartMs > (long long)m_request.timeoutMs)
            onTimeout();

        if (m_outcome == Outcome::Fail)
            return -1;
        if (m_outcome == Outcome::Success) {
            if (m_fileSize > 0)
                m_console.printf("Bytes transferred = %u (%x hex)\n", m_fileSize, m_fileSize);
            return m_fileSize;
        }
    }
}

void TftpClient::send()
{
    std::vector<std::uint8_t> packet;
    switch (m_state) {
    case State::SendRrq:
        append16(&packet, Rrq);
        appendString(&packet, m_request.filename);
        appendString(&packet, "octet");
        appendString(&packet, "timeout");
        appendString(&packet, std::to_string(m_request.timeoutMs / 1000));
        appendString(&packet, "blksize");
        appendString(&packet, std::to_string(m_request.blockSizeOption));
        if (m_request.windowSizeOption > 1) {
            appendString(&packet, "windowsize");
            appendString(&packet, std::to_string(m_request.windowSizeOption));
        }
        break;
    case State::Oack:
    // After an OACK the current block is still 0, so the same code sends the ACK 0 that asks for
    // the first block.
    case State::Data:
        append16(&packet, Ack);
        append16(&packet, std::uint16_t(m_curBlock));
        break;
    case State::InvalidOption:
        append16(&packet, Error);
        append16(&packet, OptionNegotiation);
        appendString(&packet, "Option Negotiation Failed");
        break;
    }
    m_link->send(packet, m_remotePort);
    // The failure is recorded only after the error packet went out, so the server is told why the
    // transfer ends.
    if (m_state == State::InvalidOption)
        m_outcome = Outcome::Fail;
}

void TftpClient::handle(const std::vector<std::uint8_t> &packet, std::uint16_t sourcePort)
{
    // A server may answer from a port other than the one the request went to. Until the first
    // answer every port is accepted; afterwards packets from other ports are dropped.
    if (m_state != State::SendRrq && sourcePort != m_remotePort)
        return;
    if (packet.size() < 2)
        return;
    switch ((packet[0] << 8) | packet[1]) {
    case Oack:
        m_state = State::Oack;
        // Must be set before handleOack(), which replies at once to this port.
        m_remotePort = sourcePort;
        handleOack(packet);
        break;
    case Data:
        handleData(packet, sourcePort);
        break;
    case Error: {
        const unsigned code = packet.size() >= 4 ? unsigned((packet[2] << 8) | packet[3]) : 0;
        m_console.printf("\nTFTP error: '%s' (%u)\n", stringAt(packet, 4).c_str(), code);
        // Both branches end the transfer, since startAgain() also sets the failed outcome; only
        // the message differs.
        if (code == FileNotFound || code == AccessDenied) {
            m_console.puts("Not retrying...\n");
            m_outcome = Outcome::Fail;
        } else {
            m_console.puts("Starting again\n\n");
            startAgain();
        }
        break;
    }
    default:
        break;
    }
}

void TftpClient::handleOack(const std::vector<std::uint8_t> &packet)
{
    // Scans for option names at every offset, as tftp_handler() does.
    const std::size_t len = packet.size() - 2;
    // The bound ensures at least one byte follows an 8-byte name such as "blksize" with its NUL.
    // For "blksize", NUL, "1468", NUL the name is found at packet offset 2 and its value at offset
    // 10. "windowsize" is longer, hence its 11.
    for (std::size_t i = 0; i + 8 < len; ++i) {
        const std::size_t at = 2 + i;
        const std::string name = stringAt(packet, at);
        if (strcasecmp(name.c_str(), "blksize") == 0) {
            m_blockSize = std::uint16_t(dectoul(stringAt(packet, at + 8)));
            // The server may lower the block size but not raise it above what was asked for.
            if (m_blockSize > m_request.blockSizeOption) {
                m_console.printf("Invalid blk size(=%u)\n", m_blockSize);
                m_state = State::InvalidOption;
            }
        }
        if (strcasecmp(name.c_str(), "timeout") == 0) {
            const unsigned timeout = std::uint16_t(dectoul(stringAt(packet, at + 8)));
            if (timeout != m_request.timeoutMs / 1000) {
                m_console.printf("Invalid timeout val(=%u s)\n", timeout);
                m_state = State::InvalidOption;
            }
        }
        if (strcasecmp(name.c_str(), "windowsize") == 0)
            m_windowSize = std::uint16_t(dectoul(stringAt(packet, at + 11)));
    }
    // The first acknowledgement falls due after a full window. send() then answers with ACK 0, or
    // with the error packet if an option was refused above.
    m_nextAck = m_windowSize;
    send();
}

void TftpClient::handleData(const std::vector<std::uint8_t> &packet, std::uint16_t sourcePort)
{
    if (packet.size() < 4)
        return;
    const std::size_t len = packet.size() - 4;
    const std::uint16_t block = std::uint16_t((packet[2] << 8) | packet[3]);
    // Truncated to 16 bits like the number in the packet, so block 0 is expected after 65535.
    const std::uint16_t expected = std::uint16_t(m_curBlock + 1);
    if (block != expected) {
        // Only ACK blocks ahead of the expected one (a lost packet), once.
        if (int(expected) - int(std::int16_t(block)) > 0)
            return;
        // Repeats the last ACK once per gap. With a window of 4, block 4 stored and block 5 lost,
        // block 6 triggers ACK 4 and moves the next ACK to block 8; blocks 7 and 8 are then
        // dropped silently.
        if (m_lastNack != m_curBlock) {
            send();
            m_lastNack = m_curBlock;
            m_nextAck = std::uint16_t(m_curBlock + m_windowSize);
        }
        return;
    }

    m_curBlock = (m_curBlock + 1) % kSequenceSize;
    if (m_state == State::SendRrq)
        m_nextAck = m_windowSize; // the server ignored our options
    if (m_state == State::SendRrq || m_state == State::Oack) {
        m_state = State::Data;
        m_remotePort = sourcePort;
        m_prevBlock = 0;
        m_blockWrap = 0;
        m_blockWrapOffset = 0;
        if (m_curBlock != 1) {
            m_console.puts("\nTFTP error: ");
            m_console.printf("First block is not block 1 (%u)\n", m_curBlock);
            m_console.puts("Starting again\n\n");
            startAgain();
            return;
        }
    }
    if (m_curBlock == m_prevBlock)
        return;

    // update_block_number()
    if (m_curBlock == 0 && m_prevBlock != 0) {
        // The 16-bit number started over, so the bytes of a full cycle move into the offset: 512 *
        // 65536 = 32 MiB with the default block size.
        ++m_blockWrap;
        m_blockWrapOffset += m_blockSize * kSequenceSize;
        m_timeoutCount = 0;
    }
    showBlockMarker();
    m_prevBlock = m_curBlock;
    restartTimer();

    // store_block(), with the LMB check of boards that have one
    const std::uint32_t offset = m_curBlock * m_blockSize + m_blockWrapOffset - m_blockSize;
    const std::uint32_t storeAddress = m_request.loadAddress + offset;
    // The first test catches an address that wrapped past 4 GiB. The end is computed in 64 bits,
    // and a block may finish exactly at ramEnd.
    if (storeAddress < m_request.loadAddress || storeAddress < m_request.ramStart
        || storeAddress + std::uint64_t(len) > m_request.ramEnd) {
        m_console.puts("\nTFTP error: ");
        m_console.puts("trying to overwrite reserved memory...\n");
        m_outcome = Outcome::Fail;
        return;
    }
    m_ram.write(storeAddress, packet.data() + 4, len);
    if (m_fileSize < offset + len)
        m_fileSize = std::uint32_t(offset + len);
    // Progress clears the count, so the retry limit applies to timeouts in a row and not to the
    // whole transfer.
    m_timeoutCount = 0;

    // A short block, even an empty one, marks the end of the file and is acknowledged at once,
    // wherever the window stands.
    if (len < m_blockSize) {
        send();
        complete();
        return;
    }
    // With a window of 4 the ACKs go out at blocks 4, 8, 12 and so on. Both sides are 16-bit
    // values so that the match still works across a wrap.
    if (std::uint16_t(m_curBlock) == m_nextAck) {
        send();
        m_nextAck = std::uint16_t(m_nextAck + m_windowSize);
    }
}

void TftpClient::showBlockMarker()
{
    // Zero-based count of blocks over all wraps. For block 0 after the first wrap the unsigned
    // subtraction rolls over and the sum is 65535, as it should be. A mark is printed for every
    // tenth block, and the line breaks after block 650, which is 65 marks.
    const std::uint32_t pos = (m_curBlock - 1) + m_blockWrap * kSequenceSize;
    if (pos % 10 == 0)
        m_console.putc('#');
    else if ((pos + 1) % (10 * kHashesPerLine) == 0)
        m_console.puts("\n\t ");
}

void TftpClient::complete()
{
    const long long elapsed = nowMs() - m_startMs;
    // Guards the division when the transfer took less than a millisecond; the speed line is then
    // left out.
    if (elapsed > 0) {
        m_console.puts("\n\t ");
        m_console.puts(formatSize(m_fileSize / std::uint64_t(elapsed) * 1000, "/s"));
    }
    m_console.puts("\ndone\n");
    m_outcome = Outcome::Success;
}

void TftpClient::onTimeout()
{
    // With a limit of 10, ten timeouts each print "T " and resend, and the eleventh fails. A limit
    // of 0 fails on the first.
    if (++m_timeoutCount > m_request.timeoutCountMax) {
        m_console.printf("\n%s; starting again\n", "Retry count exceeded");
        startAgain();
        return;
    }
    m_console.puts("T ");
    restartTimer();
    send();
}

void TftpClient::startAgain()
{
    // net_start_again() with "netretry" unset: the first failure is final.
    m_outcome = Outcome::Fail;
}

} // namespace ubootsim
