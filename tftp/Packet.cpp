/*
 * Translates between TFTP datagrams and typed packets. parsePacket() chooses by the opcode in the
 * first two bytes, and strings are then read one after another from a position that each
 * successful read moves on. In the other direction, writeErrorPacket() and writeOptionAck() fill a
 * buffer the caller has sized with errorPacketSize() or optionAckSize(), while the make functions
 * allocate their own.
 */
#include "tftp/Packet.h"

#include <algorithm>
#include <cstring>

namespace tftp {

namespace {

// Network byte order, high byte first: 0x02 0x00 gives 512. The caller makes sure that two bytes
// are there.
std::uint16_t readU16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

void writeU16(std::uint8_t *p, std::uint16_t value)
{
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value & 0xFF);
}

// Reads a zero-terminated string starting at `pos`. On success moves `pos`
// past the terminator.
bool readString(const std::uint8_t *data, std::size_t size, std::size_t &pos, std::string &out)
{
    // Also keeps size - pos below from wrapping round, as both are unsigned.
    if (pos >= size)
        return false;
    const void *end = std::memchr(data + pos, 0, size - pos);
    if (!end)
        return false;
    const auto length = static_cast<std::size_t>(static_cast<const std::uint8_t *>(end) - (data + pos));
    out.assign(reinterpret_cast<const char *>(data + pos), length);
    // The extra one steps over the terminator: "octet" moves pos by 6. On failure pos and out stay
    // as they were.
    pos += length + 1;
    return true;
}

// Collects name and value pairs up to the end of the datagram. An empty name or a string without
// its terminator ends the list but does not make the packet malformed: the pairs before it are
// kept.
std::vector<Option> readOptions(const std::uint8_t *data, std::size_t size, std::size_t pos)
{
    std::vector<Option> options;
    while (pos < size) {
        Option option;
        if (!readString(data, size, pos, option.name) || option.name.empty())
            break;
        if (!readString(data, size, pos, option.value))
            break;
        options.push_back(std::move(option));
    }
    return options;
}

Packet parseRequest(Opcode opcode, const std::uint8_t *data, std::size_t size)
{
    Request request;
    request.opcode = opcode;
    // A request has no block number, so the file name follows the opcode directly.
    std::size_t pos = kHeaderSize - 2;
    if (!readString(data, size, pos, request.fileName))
        return Malformed{"request without a terminated file name"};
    if (!readString(data, size, pos, request.mode))
        return Malformed{"request without a terminated transfer mode"};
    request.options = readOptions(data, size, pos);
    return request;
}

} // namespace

Packet parsePacket(const std::uint8_t *data, std::size_t size)
{
    if (!data || size < 2)
        return Malformed{"datagram shorter than an opcode"};
    const std::uint16_t opcode = readU16(data);
    switch (opcode) {
    case static_cast<std::uint16_t>(Opcode::ReadRequest):
    case static_cast<std::uint16_t>(Opcode::WriteRequest):
        return parseRequest(static_cast<Opcode>(opcode), data, size);
    case static_cast<std::uint16_t>(Opcode::Data):
        if (size < kHeaderSize)
            return Malformed{"DATA without a block number"};
        // Only the payload's length is handed on, not its bytes. A bare header gives 0, which is a
        // valid last block when the file fills its blocks exactly.
        return Data{readU16(data + 2), size - kHeaderSize};
    case static_cast<std::uint16_t>(Opcode::Ack):
        if (size < kHeaderSize)
            return Malformed{"ACK without a block number"};
        return Ack{readU16(data + 2)};
    case static_cast<std::uint16_t>(Opcode::Error): {
        if (size < kHeaderSize)
            return Malformed{"ERROR without an error code"};
        ErrorPacket error;
        error.code = readU16(data + 2);
        // Some peers forget the terminator: keep what is there.
        const std::uint8_t *text = data + kHeaderSize;
        // With nothing behind the header this searches zero bytes and finds none, so the message
        // becomes empty.
        const void *end = std::memchr(text, 0, size - kHeaderSize);
        const std::size_t length =
            end ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(end) - text) : size - kHeaderSize;
        error.message.assign(reinterpret_cast<const char *>(text), length);
        return error;
    }
    case static_cast<std::uint16_t>(Opcode::OptionAck):
        return OptionAck{readOptions(data, size, 2)};
    default:
        return Malformed{"unknown opcode " + std::to_string(opcode)};
    }
}

// Has to agree with what writeErrorPacket() writes: a message of four bytes needs five beyond the
// header, the last for its terminator.
std::size_t errorPacketSize(const std::string &message)
{
    return kHeaderSize + message.size() + 1;
}

// The caller provides errorPacketSize(message) bytes at out; the length is not checked here.
std::size_t writeErrorPacket(std::uint8_t *out, ErrorCode code, const std::string &message)
{
    writeU16(out, static_cast<std::uint16_t>(Opcode::Error));
    writeU16(out + 2, static_cast<std::uint16_t>(code));
    std::memcpy(out + kHeaderSize, message.data(), message.size());
    out[kHeaderSize + message.size()] = 0;
    return errorPacketSize(message);
}

// Two bytes of opcode, then both strings of each option with their terminators: "blksize" with
// "1024" gives 2 + 8 + 5 = 15.
std::size_t optionAckSize(const std::vector<Option> &options)
{
    std::size_t size = 2;
    for (const Option &option : options)
        size += option.name.size() + 1 + option.value.size() + 1;
    return size;
}

// Fills exactly optionAckSize(options) bytes, so a change to the layout has to be made in both
// functions.
std::size_t writeOptionAck(std::uint8_t *out, const std::vector<Option> &options)
{
    writeU16(out, static_cast<std::uint16_t>(Opcode::OptionAck));
    std::size_t pos = 2;
    for (const Option &option : options) {
        for (const std::string *text : {&option.name, &option.value}) {
            std::memcpy(out + pos, text->data(), text->size());
            pos += text->size();
            out[pos++] = 0;
        }
    }
    return pos;
}

// Writes the opcode and the block number only; putting the payload behind them is left to the
// caller.
void writeDataHeader(std::uint8_t *out, std::uint16_t block)
{
    writeU16(out, static_cast<std::uint16_t>(Opcode::Data));
    writeU16(out + 2, block);
}

std::vector<std::uint8_t> makeRequest(Opcode opcode, const std::string &fileName, const std::string &mode,
                                      const std::vector<Option> &options)
{
    std::vector<std::uint8_t> packet(2);
    // The opcode goes in before the strings are appended, since growing the vector may move its
    // storage.
    writeU16(packet.data(), static_cast<std::uint16_t>(opcode));
    auto append = [&packet](const std::string &text) {
        packet.insert(packet.end(), text.begin(), text.end());
        packet.push_back(0);
    };
    append(fileName);
    append(mode);
    for (const Option &option : options) {
        append(option.name);
        append(option.value);
    }
    return packet;
}

std::vector<std::uint8_t> makeAck(std::uint16_t block)
{
    std::vector<std::uint8_t> packet(kHeaderSize);
    writeU16(packet.data(), static_cast<std::uint16_t>(Opcode::Ack));
    writeU16(packet.data() + 2, block);
    return packet;
}

std::vector<std::uint8_t> makeError(ErrorCode code, const std::string &message)
{
    std::vector<std::uint8_t> packet(errorPacketSize(message));
    writeErrorPacket(packet.data(), code, message);
    return packet;
}

// Folds ASCII letters only, so the result does not depend on the locale, as it would with
// std::tolower. Other bytes have to match exactly.
bool equalsIgnoringCase(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string printable(const std::string &text, std::size_t maxLength)
{
    std::string result;
    result.reserve(std::min(text.size(), maxLength) + 3);
    for (char c : text) {
        // Tested before a character is added, so a text of exactly maxLength stays whole. The dots
        // come on top of the limit: "abcdef" with a limit of 4 gives "abcd...".
        if (result.size() >= maxLength) {
            result += "...";
            break;
        }
        result += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return result;
}

} // namespace tftp
