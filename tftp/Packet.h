#pragma once

// TFTP datagrams: decoding what clients send and encoding what the server
// answers (RFC 1350, options from RFC 2347).

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tftp {

enum class Opcode : std::uint16_t {
    ReadRequest = 1,
    WriteRequest = 2,
    Data = 3,
    Ack = 4,
    Error = 5,
    OptionAck = 6,
};

enum class ErrorCode : std::uint16_t {
    NotDefined = 0,
    FileNotFound = 1,
    AccessViolation = 2,
    DiskFull = 3,
    IllegalOperation = 4,
    UnknownTransferId = 5,
    FileExists = 6,
    NoSuchUser = 7,
    OptionRefused = 8,
};

struct Option
{
    std::string name;
    std::string value;
    bool operator==(const Option &other) const { return name == other.name && value == other.value; }
};

struct Request
{
    Opcode opcode = Opcode::ReadRequest; // ReadRequest or WriteRequest
    std::string fileName;
    std::string mode;
    std::vector<Option> options; // as sent, in order
};

struct Data
{
    std::uint16_t block = 0;
    std::size_t payloadSize = 0;
};

struct Ack
{
    std::uint16_t block = 0;
};

struct ErrorPacket
{
    std::uint16_t code = 0;
    std::string message;
};

struct OptionAck
{
    std::vector<Option> options;
};

struct Malformed
{
    std::string reason;
};

using Packet = std::variant<Malformed, Request, Data, Ack, ErrorPacket, OptionAck>;

// The largest datagram worth reading: a DATA packet at the largest block size.
constexpr std::size_t kMaxDatagram = 65468;
constexpr std::size_t kHeaderSize = 4;

// Decodes one datagram. Never throws on hostile input; anything that is not
// a well-formed packet comes back as Malformed with a reason. Requests are
// read leniently after the mode: an option whose value is cut off, or an
// empty option name (some boot ROMs pad their requests with zeros), ends
// the option list instead of rejecting the request.
Packet parsePacket(const std::uint8_t *data, std::size_t size);

// Encoders. Each writes a complete datagram into `out` (at least
// errorPacketSize() / optionAckSize() bytes) and returns its length.
std::size_t errorPacketSize(const std::string &message);
std::size_t writeErrorPacket(std::uint8_t *out, ErrorCode code, const std::string &message);
std::size_t optionAckSize(const std::vector<Option> &options);
std::size_t writeOptionAck(std::uint8_t *out, const std::vector<Option> &options);
void writeDataHeader(std::uint8_t *out, std::uint16_t block);

// Convenience for callers that do not care about copies (tests, tools).
std::vector<std::uint8_t> makeRequest(Opcode opcode, const std::string &fileName, const std::string &mode,
                                      const std::vector<Option> &options = {});
std::vector<std::uint8_t> makeAck(std::uint16_t block);
std::vector<std::uint8_t> makeError(ErrorCode code, const std::string &message);

// Case-insensitive ASCII comparison, as TFTP wants for modes and option names.
bool equalsIgnoringCase(const std::string &a, const std::string &b);

// A peer's text (file name, error message) made safe for a log line:
// bytes outside printable ASCII become '?', and it is cut to maxLength.
std::string printable(const std::string &text, std::size_t maxLength = 256);

} // namespace tftp
