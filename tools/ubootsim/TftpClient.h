#pragma once

// The board side of a TFTP download: tftp_start() and tftp_handler() of
// net/tftp.c driven by the receive loop of net_loop() in net/net.c,
// including its progress output, ^C handling ("Abort") and timeouts
// ("T ", "Retry count exceeded").

#include <cstdint>
#include <string>
#include <vector>

namespace ubootsim {

class Console;
class Ram;
class TftpLink;

struct TftpRequest
{
    std::string deviceName;
    std::uint32_t ourIp = 0;
    std::uint32_t serverIp = 0;
    std::uint32_t gatewayIp = 0;
    std::uint32_t netmask = 0;
    std::string filename;
    std::uint32_t loadAddress = 0;
    // Memory the LMB lets a download use: [ramStart, ramEnd)
    std::uint32_t ramStart = 0;
    std::uint64_t ramEnd = 1ULL << 32;
    std::uint16_t serverPort = 69;
    // CONFIG_TFTP_BLOCKSIZE, capped to 1468 as sanitize_tftp_block_size_option() does
    unsigned blockSizeOption = 1468;
    // tftp_window_size_option: asked for (RFC 7440) only when above 1
    std::uint16_t windowSizeOption = 1;
    unsigned long timeoutMs = 5000;
    int timeoutCountMax = 10; // CONFIG_NET_RETRY_COUNT * 2
};

class TftpClient
{
public:
    TftpClient(Console &console, Ram &ram);

    // Prints tftp_start()'s header and runs the transfer. Returns the number
    // of bytes loaded, or -1 when it failed or ^C aborted it.
    long long run(TftpLink &link, const TftpRequest &request);

private:
    enum class State { SendRrq, Data, Oack, InvalidOption };
    enum class Outcome { Continue, Success, Fail };

    void send();
    void handle(const std::vector<std::uint8_t> &packet, std::uint16_t sourcePort);
    void handleOack(const std::vector<std::uint8_t> &packet);
    void handleData(const std::vector<std::uint8_t> &packet, std::uint16_t sourcePort);
    void onTimeout();
    void showBlockMarker();
    void complete();
    void startAgain(); // net_start_again() without netretry: the transfer fails
    void restartTimer();

    Console &m_console;
    Ram &m_ram;
    TftpLink *m_link = nullptr;
    TftpRequest m_request;

    State m_state = State::SendRrq;
    Outcome m_outcome = Outcome::Continue;
    std::uint16_t m_remotePort = 69;
    unsigned m_blockSize = 512;
    std::uint32_t m_curBlock = 0;
    std::uint32_t m_prevBlock = 0;
    std::uint32_t m_blockWrap = 0;
    std::uint32_t m_blockWrapOffset = 0;
    std::uint16_t m_windowSize = 1;
    std::uint16_t m_nextAck = 0;
    std::uint32_t m_lastNack = 0;
    int m_timeoutCount = 0;
    std::uint32_t m_fileSize = 0;
    long long m_startMs = 0;
    long long m_timerStartMs = 0;
};

} // namespace ubootsim
