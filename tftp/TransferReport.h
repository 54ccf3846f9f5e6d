#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tftp {

// What the owner learns when a transfer ends, or when a request is turned
// down before any data went out.
struct TransferReport
{
    std::string fileName;                  // as the client asked for it (non-printable bytes shown as '?')
    std::string path;                      // the file that was served; empty when none was
    std::string peer;                      // "192.168.1.50:1234"
    std::uint64_t bytesSent = 0;           // file bytes the client acknowledged
    std::chrono::milliseconds duration{0}; // from the request to the end
    std::uint16_t windowSize = 1;          // blocks sent before an acknowledgement (RFC 7440)
    bool success = false;
    bool refused = false; // turned down before a transfer began
    std::string error;    // why it failed; empty on success
    // Whose board it was: the registration's owner and board address (host
    // order), both 0 for a request the single list answered or refused.
    std::uint64_t owner = 0;
    std::uint32_t board = 0;
};

} // namespace tftp
