#pragma once

// How a station (a Velmora window or velmora-cli) and the shared TFTP
// service (velmora-tftpd) talk over the service's control socket: a Unix
// stream socket in a folder only the user can enter, whose peers must also
// run as the user (SO_PEERCRED).
//
// Every message is one line: fields separated by a tab, ended by '\n'.
// Inside a field a backslash escapes itself ("\\"), a tab ("\t") and a
// line end ("\n"). Numbers are decimal; board addresses dotted quads.
//
// Station to service:
//   HELLO <version> <description>        first; description: "COM3 (velmora-cli, pid 1234)"
//   REGISTER <board> <name>...           the board's images under their bare names; the
//                                        line's first byte carries one open descriptor per
//                                        name, in order (SCM_RIGHTS). Replaces what this
//                                        station registered for the board before.
//   UNREGISTER <board>
// Service to station:
//   WELCOME <udp port>                   answers HELLO: the service serves on that port
//   UNAVAILABLE <why>                    answers HELLO: it cannot serve (e.g. the UDP port
//                                        cannot be bound); the socket closes after it
//   REGISTERED <board>                   answers REGISTER
//   REFUSED <board> <why>                answers REGISTER, e.g. another station holds the board
//   REPORT <kind> <board> <file> <path> <peer> <bytes> <milliseconds> <window> <error>
//                                        kind: started, progress (now and then while it
//                                        runs), sent, failed, refused; a file that
//                                        changed during the transfer, or the client's own
//                                        error, is a failed one whose error says so
//
// A station's registrations end when its socket closes, even on a crash:
// its transfers still running are stopped with a TFTP error packet. The
// service ends by itself a while after its last station left.

#include "base/Result.h"
#include "tftp/Endpoint.h"
#include "tftp/TransferReport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tftp::service {

constexpr int kProtocolVersion = 1;

// Where the control socket for UDP `port` is: $VELMORA_TFTP_SOCKET when
// set, else tftpd-<port>.sock in $XDG_RUNTIME_DIR/velmora/ (or
// /tmp/velmora-<uid>/ when XDG_RUNTIME_DIR is unset).
std::string socketPath(std::uint16_t port);
// Makes the socket's folder when it is missing (mode 0700) and checks that
// only the user can enter it.
base::Result<void> preparePrivateFolder(const std::string &socketPath);

std::string encodeLine(const std::vector<std::string> &fields);
std::vector<std::string> decodeLine(const std::string &line);

// "192.168.1.50" to host order (tftp::dottedQuad goes back); fails on
// anything else.
bool parseDottedQuad(const std::string &text, std::uint32_t *address);

// A report as a REPORT line's fields, and back.
std::vector<std::string> reportFields(const TransferReport &report, const std::string &kind);
bool parseReport(const std::vector<std::string> &fields, TransferReport *report, std::string *kind);

// One end of a control connection: whole lines out, whole lines (and the
// descriptors that came with them) in. Owns the socket.
class Connection
{
public:
    explicit Connection(int fd = -1);
    ~Connection();
    Connection(Connection &&other) noexcept;
    Connection &operator=(Connection &&other) noexcept;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    int descriptor() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    void close();

    // Sends one line, and the descriptors with its first byte. Blocks until
    // the kernel took all of it.
    base::Result<void> send(const std::vector<std::string> &fields, const std::vector<int> &descriptors = {});
    // Reads what waits without blocking (the socket is non-blocking). False
    // once the peer closed the connection or it failed.
    bool receiveAvailable();
    // Waits up to timeoutMs for something to read (-1: no limit); false on
    // a time-out.
    bool waitReadable(int timeoutMs) const;
    // The next whole line received, if any.
    bool nextLine(std::vector<std::string> *fields);
    // Takes the oldest descriptor received (the caller owns it); -1 if none.
    int takeDescriptor();

private:
    int m_fd = -1;
    std::string m_input;
    std::vector<int> m_descriptors;
};

// Connects to the service's socket; fails when nothing listens there.
base::Result<Connection> connectTo(const std::string &socketPath);

} // namespace tftp::service
