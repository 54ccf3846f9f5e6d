#pragma once

// Option negotiation for read requests: blksize (RFC 2348), timeout and
// tsize (RFC 2349), windowsize (RFC 7440). Unknown options are ignored, as
// RFC 2347 asks; so are values out of range, except a block size above the
// largest, which is lowered to the largest. tsize is answered with the
// file's size, and left out for an empty file.

#include "tftp/Packet.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tftp {

constexpr std::uint16_t kDefaultBlockSize = 512;
constexpr std::uint16_t kMinBlockSize = 8;
constexpr std::uint16_t kMaxBlockSize = 65464;

struct TransferSettings
{
    std::uint16_t blockSize = kDefaultBlockSize;
    std::uint16_t windowSize = 1;
    std::chrono::milliseconds timeout{1000};
};

struct NegotiationLimits
{
    // More than this many blocks in flight only fills socket buffers.
    std::uint16_t maxWindowSize = 64;
    std::chrono::milliseconds defaultTimeout{1000};
};

struct Negotiation
{
    TransferSettings settings;
    // Options to acknowledge in an OACK, with the client's spelling of the
    // names and our values. Empty: answer with the first DATA block.
    std::vector<Option> accepted;
};

Negotiation negotiate(const std::vector<Option> &requested, std::uint64_t fileSize,
                      const NegotiationLimits &limits = {});

// A decimal number made of digits only; none for anything else. Values too
// large for any option come back as a number above every limit.
std::optional<std::uint64_t> parseOptionNumber(const std::string &text);

} // namespace tftp
