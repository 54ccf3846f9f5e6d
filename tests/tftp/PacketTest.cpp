// Decoding client datagrams, encoding answers, and option negotiation.

#include "tftp/Packet.h"
#include "tftp/Options.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

using namespace tftp;

namespace {

// Checks the TFTP packet code from raw bytes to negotiated settings. Table rows hold datagrams as
// strings, which are turned into byte vectors and handed to the parser, and the tests then look at
// which alternative of the resulting variant came back. The encoders are checked the other way
// round, against bytes spelled out by hand. Negotiation is tested apart from parsing, on option
// lists built directly, because the parser passes option values on as text and the range rules
// belong to the negotiation.
std::vector<std::uint8_t> bytes(const std::string &text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Raw datagrams are written as strings; "\x00\x01" is the RRQ opcode.
std::string raw(const char *text, std::size_t size)
{
    // The size is passed explicitly because the constructor that takes only a pointer stops at the
    // first zero byte; a datagram starting with "\x00\x01" would become an empty string.
    return std::string(text, size);
}
// sizeof counts the zero byte the compiler appends to a literal, so one is taken off, while zeros
// written inside the literal stay: RAW("\x00\x01") is 2 bytes. It needs a literal or an array,
// since sizeof on a pointer would give the pointer's size.
#define RAW(literal) raw(literal, sizeof(literal) - 1)

Packet parse(const std::string &datagram)
{
    // This copy is destroyed on return, so nothing that points into the datagram could be read
    // from the returned packet; the DATA check therefore looks at the payload size and not at the
    // payload.
    const std::vector<std::uint8_t> data = bytes(datagram);
    // For the empty datagram data() may be null, so the parser has to look at the size before it
    // reads a byte.
    return parsePacket(data.data(), data.size());
}

// One row of the request table: the datagram and the fields it has to decode to. The label is only
// for messages, as the test names come from the row index.
struct RequestCase
{
    const char *label;
    std::string datagram;
    Opcode opcode;
    std::string fileName;
    std::string mode;
    std::vector<Option> options;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay next to
// the struct. Without it a failing row would be shown as a dump of its bytes.
void PrintTo(const RequestCase &c, std::ostream *out)
{
    *out << c.label;
}

class ParsesRequests : public ::testing::TestWithParam<RequestCase>
{ };

TEST_P(ParsesRequests, IntoNameModeAndOptions)
{
    const RequestCase &c = GetParam();
    const Packet packet = parse(c.datagram);
    const auto *request = std::get_if<Request>(&packet);
    // A null pointer means the variant holds something else, and the assertion ends the test
    // before the pointer is used. The message asks for the alternative first because std::get
    // throws when the variant holds a different one.
    ASSERT_NE(request, nullptr) << c.label << ": "
                                << (std::holds_alternative<Malformed>(packet) ? std::get<Malformed>(packet).reason
                                                                              : "not a request");
    EXPECT_EQ(request->opcode, c.opcode);
    EXPECT_EQ(request->fileName, c.fileName);
    // The mode is compared exactly as sent: "OCTET" stays in capitals, so whoever uses the mode
    // has to allow for its case.
    EXPECT_EQ(request->mode, c.mode);
    // Vector comparison makes the order count too: options must come out in the order in which the
    // client sent them.
    EXPECT_EQ(request->options, c.options);
}

// Longer than a default 512-byte block, and expected back whole, so the parser must not cut or
// refuse a name of this length.
const std::string kLongName(600, 'n');

// Literals are split where a hex digit follows an escape: "\x01a" would be read as the single
// escape 0x1A, so "a" starts a new literal. Numeric values are not judged here; "0", "70000" and
// "abc" all come back as text. Damage after the mode is tolerated: four padding zeros give no
// options, and when "blksize" is followed by "14" without a terminator, that pair is dropped but
// the complete "tsize" before it is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, ParsesRequests,
    ::testing::Values(
        RequestCase{
            "plain read", RAW("\x00\x01u-boot.bin\x00octet\x00"), Opcode::ReadRequest, "u-boot.bin", "octet", {}},
        RequestCase{"read with every option",
                    RAW("\x00\x01zImage\x00OCTET\x00"
                        "blksize\x00"
                        "1468\x00tsize\x00"
                        "0\x00timeout\x00"
                        "1\x00"
                        "windowsize\x00"
                        "16\x00"),
                    Opcode::ReadRequest,
                    "zImage",
                    "OCTET",
                    {{"blksize", "1468"}, {"tsize", "0"}, {"timeout", "1"}, {"windowsize", "16"}}},
        RequestCase{"write request",
                    RAW("\x00\x02upload.bin\x00netascii\x00"),
                    Opcode::WriteRequest,
                    "upload.bin",
                    "netascii",
                    {}},
        RequestCase{"blksize 0 still parses",
                    RAW("\x00\x01"
                        "a\x00octet\x00"
                        "blksize\x00"
                        "0\x00"),
                    Opcode::ReadRequest,
                    "a",
                    "octet",
                    {{"blksize", "0"}}},
        RequestCase{"blksize 70000 still parses",
                    RAW("\x00\x01"
                        "a\x00octet\x00"
                        "blksize\x00"
                        "70000\x00"),
                    Opcode::ReadRequest,
                    "a",
                    "octet",
                    {{"blksize", "70000"}}},
        RequestCase{"blksize abc still parses",
                    RAW("\x00\x01"
                        "a\x00octet\x00"
                        "blksize\x00"
                        "abc\x00"),
                    Opcode::ReadRequest,
                    "a",
                    "octet",
                    {{"blksize", "abc"}}},
        RequestCase{"padding zeros after the mode",
                    RAW("\x00\x01"
                        "a\x00octet\x00\x00\x00\x00\x00"),
                    Opcode::ReadRequest,
                    "a",
                    "octet",
                    {}},
        RequestCase{"option value cut off",
                    RAW("\x00\x01"
                        "a\x00octet\x00tsize\x00"
                        "0\x00"
                        "blksize\x00"
                        "14"),
                    Opcode::ReadRequest,
                    "a",
                    "octet",
                    {{"tsize", "0"}}},
        RequestCase{"option name without value",
                    RAW("\x00\x01"
                        "a\x00octet\x00"
                        "blksize\x00"),
                    Opcode::ReadRequest,
                    "a",
                    "octet",
                    {}},
        RequestCase{"empty name", RAW("\x00\x01\x00octet\x00"), Opcode::ReadRequest, "", "octet", {}},
        RequestCase{"600-byte name",
                    std::string("\x00\x01", 2) + kLongName + std::string("\0octet\0", 7),
                    Opcode::ReadRequest,
                    kLongName,
                    "octet",
                    {}}),
    [](const ::testing::TestParamInfo<RequestCase> &testInfo) { return "case" + std::to_string(testInfo.index); });

struct MalformedCase
{
    const char *label;
    std::string datagram;
};

void PrintTo(const MalformedCase &c, std::ostream *out)
{
    *out << c.label;
}

// A fixture class of its own is needed because a parameterised suite has one parameter type, and
// these rows carry no expected fields.
class RejectsMalformed : public ::testing::TestWithParam<MalformedCase>
{ };

TEST_P(RejectsMalformed, WithAReason)
{
    const Packet packet = parse(GetParam().datagram);
    const auto *malformed = std::get_if<Malformed>(&packet);
    ASSERT_NE(malformed, nullptr) << GetParam().label;
    // Only the presence of a reason is required, so its wording can change without touching this
    // table.
    EXPECT_FALSE(malformed->reason.empty());
}

// The rows sit just outside what is accepted. Opcode 7 is one above the OACK opcode 6, and the
// short ACK has 3 bytes where 4 are needed for opcode and block number. A mode without its closing
// zero is refused, whereas an option cut off after a complete mode is not. Rows are named by index
// because GoogleTest allows no spaces in test names, and the labels have them.
INSTANTIATE_TEST_SUITE_P(
    Table, RejectsMalformed,
    ::testing::Values(MalformedCase{"empty", ""}, MalformedCase{"one byte", RAW("\x00")},
                      MalformedCase{"opcode 0",
                                    RAW("\x00\x00"
                                        "a\x00octet\x00")},
                      MalformedCase{"opcode 7",
                                    RAW("\x00\x07"
                                        "a\x00octet\x00")},
                      MalformedCase{"opcode 0xFFFF", RAW("\xFF\xFF\x00\x00")},
                      MalformedCase{"request without terminators", RAW("\x00\x01u-boot.bin")},
                      MalformedCase{"request with an unterminated mode", RAW("\x00\x01u-boot.bin\x00octet")},
                      MalformedCase{"request of only an opcode", RAW("\x00\x01")},
                      MalformedCase{"write request without terminators", RAW("\x00\x02x")},
                      MalformedCase{"short ACK", RAW("\x00\x04\x01")},
                      MalformedCase{"short ERROR", RAW("\x00\x05\x00")}, MalformedCase{"short DATA", RAW("\x00\x03")}),
    [](const ::testing::TestParamInfo<MalformedCase> &testInfo) { return "case" + std::to_string(testInfo.index); });

TEST(ParsesOtherPackets, AckDataErrorAndOptionAck)
{
    // Block numbers are big-endian: FF FE is 0xFFFE, and swapped bytes would give 0xFEFF. Both
    // bytes are above 0x7F, so a decoder that sign-extends them would also fail here.
    const Packet ack = parse(RAW("\x00\x04\xFF\xFE"));
    ASSERT_TRUE(std::holds_alternative<Ack>(ack));
    EXPECT_EQ(std::get<Ack>(ack).block, 0xFFFE);

    // Of the 7 bytes, 4 are opcode and block number, which leaves a payload of 3. DATA has no
    // terminator, so its length follows from the datagram size alone.
    const Packet data = parse(RAW("\x00\x03\x00\x07xyz"));
    ASSERT_TRUE(std::holds_alternative<Data>(data));
    EXPECT_EQ(std::get<Data>(data).block, 7);
    EXPECT_EQ(std::get<Data>(data).payloadSize, 3u);

    const Packet error = parse(RAW("\x00\x05\x00\x08option refused\x00"));
    ASSERT_TRUE(std::holds_alternative<ErrorPacket>(error));
    EXPECT_EQ(std::get<ErrorPacket>(error).code, 8);
    EXPECT_EQ(std::get<ErrorPacket>(error).message, "option refused");

    // An ERROR message may lack its closing zero and is then taken up to the end of the datagram;
    // names and modes in requests get no such leniency.
    const Packet unterminated = parse(RAW("\x00\x05\x00\x00no end"));
    ASSERT_TRUE(std::holds_alternative<ErrorPacket>(unterminated));
    EXPECT_EQ(std::get<ErrorPacket>(unterminated).message, "no end");

    const Packet oack = parse(RAW("\x00\x06"
                                  "blksize\x00"
                                  "1468\x00"));
    ASSERT_TRUE(std::holds_alternative<OptionAck>(oack));
    EXPECT_EQ(std::get<OptionAck>(oack).options, (std::vector<Option>{{"blksize", "1468"}}));
}

TEST(EncodesAnswers, ErrorAndOptionAckBytes)
{
    // The closing zero of the message is part of the packet, so it is written out in the literal;
    // RAW removes only the one the compiler adds.
    EXPECT_EQ(makeError(ErrorCode::FileNotFound, "File not found"),
              bytes(RAW("\x00\x05\x00\x01"
                        "File not found\x00")));

    const std::vector<Option> options{{"blksize", "1468"}, {"tsize", "1234"}};
    // The writer is given no capacity, so the buffer must be sized with optionAckSize for the same
    // options first. Here that is 2 for the opcode, 8 + 5 for "blksize" and "1468" and 6 + 5 for
    // "tsize" and "1234", each with its zero: 26 bytes.
    std::vector<std::uint8_t> out(optionAckSize(options));
    // Size calculation and writer have to agree exactly; a shorter result would leave zero bytes
    // at the end of the buffer.
    ASSERT_EQ(writeOptionAck(out.data(), options), out.size());
    EXPECT_EQ(out,
              bytes(RAW("\x00\x06"
                        "blksize\x00"
                        "1468\x00"
                        "tsize\x00"
                        "1234\x00")));

    // The array is left uninitialised, so the writer must set all four bytes for the comparison to
    // hold. Only a pointer reaches it, which makes the room of 4 bytes the caller's duty.
    std::uint8_t header[4];
    writeDataHeader(header, 0xABCD);
    EXPECT_EQ(std::vector<std::uint8_t>(header, header + 4), bytes(RAW("\x00\x03\xAB\xCD")));

    // A request built here parses back to what went in.
    const auto request = makeRequest(Opcode::ReadRequest, "f", "octet", {{"tsize", "0"}});
    const Packet back = parsePacket(request.data(), request.size());
    ASSERT_TRUE(std::holds_alternative<Request>(back));
    EXPECT_EQ(std::get<Request>(back).options, (std::vector<Option>{{"tsize", "0"}}));
}

TEST(Printable, ReplacesControlBytesAndCutsLongText)
{
    // The length 5 is given because the text is raw bytes: 0x01, the newline and 0xFF each become
    // one "?", so the length stays the same. "b" is split off since "\xFFb" would be read as one
    // escape.
    EXPECT_EQ(printable(std::string("a\x01\n\xFF"
                                    "b",
                                    5)),
              "a???b");
    // The limit counts the characters kept, not the result: with 4, ten characters become 4 plus
    // three dots, 7 in all.
    EXPECT_EQ(printable(std::string(10, 'x'), 4), "xxxx...");
    EXPECT_EQ(printable("u-boot.bin"), "u-boot.bin");
}

// One row: the options asked for, the settings that must result and the options to be confirmed.
// The last two are separate because tsize is confirmed without changing any setting compared here.
struct NegotiationCase
{
    const char *label;
    std::vector<Option> requested;
    std::uint16_t blockSize;
    std::uint16_t windowSize;
    int timeoutSeconds;
    std::vector<Option> accepted;
    // Kept last with a default so that rows can leave it out. Only the empty-file row overrides
    // it, with 0; the answered tsize rows expect "4321".
    std::uint64_t fileSize = 4321;
};

void PrintTo(const NegotiationCase &c, std::ostream *out)
{
    *out << c.label;
}

class Negotiates : public ::testing::TestWithParam<NegotiationCase>
{ };

TEST_P(Negotiates, SettingsAndOptionAck)
{
    const NegotiationCase &c = GetParam();
    NegotiationLimits limits;
    // The table depends on these two limits: a requested window of 65535 comes out as 64, and rows
    // without an accepted timeout expect 1 second.
    limits.maxWindowSize = 64;
    limits.defaultTimeout = std::chrono::seconds(1);
    const Negotiation result = negotiate(c.requested, c.fileSize, limits);
    EXPECT_EQ(result.settings.blockSize, c.blockSize) << c.label;
    EXPECT_EQ(result.settings.windowSize, c.windowSize) << c.label;
    EXPECT_EQ(result.settings.timeout, std::chrono::seconds(c.timeoutSeconds)) << c.label;
    // Order, spelling and values all count, as this list is what the client gets told. A lowered
    // value must appear lowered: 70000 asked for is confirmed as "65464".
    EXPECT_EQ(result.accepted, c.accepted) << c.label;
}

// Out-of-range values are handled differently by option. A blksize below 8 is ignored and leaves
// 512, but one above 65464 is lowered, even with 23 digits, so numeric overflow must not be
// mistaken for garbage. A timeout outside 1 to 255 is ignored, never clamped. A windowsize has to
// lie within 1 to 65535 before the cap applies: 65535 becomes 64, while 65536 is ignored and
// leaves 1.
INSTANTIATE_TEST_SUITE_P(
    Table, Negotiates,
    ::testing::Values(
        NegotiationCase{"no options: no OACK", {}, 512, 1, 1, {}},
        NegotiationCase{"blksize 1468", {{"blksize", "1468"}}, 1468, 1, 1, {{"blksize", "1468"}}},
        NegotiationCase{"blksize 0 ignored", {{"blksize", "0"}}, 512, 1, 1, {}},
        NegotiationCase{"blksize 7 ignored", {{"blksize", "7"}}, 512, 1, 1, {}},
        NegotiationCase{"blksize 8 smallest", {{"blksize", "8"}}, 8, 1, 1, {{"blksize", "8"}}},
        NegotiationCase{"blksize 65464 largest", {{"blksize", "65464"}}, 65464, 1, 1, {{"blksize", "65464"}}},
        NegotiationCase{"blksize 70000 lowered", {{"blksize", "70000"}}, 65464, 1, 1, {{"blksize", "65464"}}},
        NegotiationCase{
            "blksize huge lowered", {{"blksize", "99999999999999999999999"}}, 65464, 1, 1, {{"blksize", "65464"}}},
        NegotiationCase{"blksize abc ignored", {{"blksize", "abc"}}, 512, 1, 1, {}},
        NegotiationCase{"blksize negative ignored", {{"blksize", "-1468"}}, 512, 1, 1, {}},
        NegotiationCase{"blksize empty ignored", {{"blksize", ""}}, 512, 1, 1, {}},
        NegotiationCase{"tsize answered with the size", {{"tsize", "0"}}, 512, 1, 1, {{"tsize", "4321"}}},
        NegotiationCase{"tsize left out for an empty file",
                        {{"tsize", "0"}, {"blksize", "1024"}},
                        1024,
                        1,
                        1,
                        {{"blksize", "1024"}},
                        0},
        NegotiationCase{"tsize garbage ignored", {{"tsize", "x"}}, 512, 1, 1, {}},
        NegotiationCase{"timeout 1", {{"timeout", "1"}}, 512, 1, 1, {{"timeout", "1"}}},
        NegotiationCase{"timeout 255", {{"timeout", "255"}}, 512, 1, 255, {{"timeout", "255"}}},
        NegotiationCase{"timeout 0 ignored", {{"timeout", "0"}}, 512, 1, 1, {}},
        NegotiationCase{"timeout 256 ignored", {{"timeout", "256"}}, 512, 1, 1, {}},
        NegotiationCase{"windowsize 16", {{"windowsize", "16"}}, 512, 16, 1, {{"windowsize", "16"}}},
        NegotiationCase{"windowsize capped", {{"windowsize", "65535"}}, 512, 64, 1, {{"windowsize", "64"}}},
        NegotiationCase{"windowsize 0 ignored", {{"windowsize", "0"}}, 512, 1, 1, {}},
        NegotiationCase{"windowsize 65536 ignored", {{"windowsize", "65536"}}, 512, 1, 1, {}},
        NegotiationCase{"unknown options ignored", {{"multicast", ""}, {"foo", "1"}}, 512, 1, 1, {}},
        NegotiationCase{"names are case-insensitive, spelling kept",
                        {{"BlkSize", "1024"}, {"TSIZE", "0"}},
                        1024,
                        1,
                        1,
                        {{"BlkSize", "1024"}, {"TSIZE", "4321"}}},
        NegotiationCase{"the first of repeated options counts",
                        {{"blksize", "1024"}, {"blksize", "2048"}},
                        1024,
                        1,
                        1,
                        {{"blksize", "1024"}}}),
    [](const ::testing::TestParamInfo<NegotiationCase> &testInfo) { return "case" + std::to_string(testInfo.index); });

} // namespace
