/*
 * Implements the line protocol of the control socket: where the socket lies, how fields become
 * lines and reports, and the Connection that carries them. Outgoing fields pass through
 * encodeLine() into send(), which attaches any descriptors to the first byte. Incoming bytes
 * gather in m_input and descriptors in m_descriptors through receiveAvailable(); nextLine() and
 * takeDescriptor() then take them out in order of arrival. Callers therefore receive first and
 * then call nextLine() until it returns false, even after the peer has closed.
 */
#include "tftp/ServiceProtocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tftp::service {

namespace {

// Sizes the control buffers of both send() and receiveAvailable(). The two ends must agree, as the
// kernel drops descriptors that do not fit the receiver's buffer.
constexpr std::size_t kMaxDescriptorsPerLine = 32;
// Applies while no line end is buffered; several whole lines together may exceed it.
constexpr std::size_t kMaxLine = 64 * 1024;

base::Failure systemFailure(const std::string &what, int error)
{
    return base::Failure{what + ": " + std::strerror(error), error};
}

// "/run/x/a.sock" gives "/run/x", "/a.sock" gives "/" and "a.sock" gives ".".
std::string parentFolder(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Any 19 digits fit, since 9999999999999999999 is below 2^64 - 1, so strtoull() cannot overflow
// here. The digit check also refuses the signs and leading blanks that strtoull() would accept. On
// false, *value is untouched.
bool parseUnsigned(const std::string &text, std::uint64_t *value)
{
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

} // namespace

// Port 69 with XDG_RUNTIME_DIR=/run/user/1000 gives /run/user/1000/velmora/tftpd-69.sock. The user
// id in the /tmp name keeps users from sharing a folder, and a variable set to nothing counts as
// unset.
std::string socketPath(std::uint16_t port)
{
    if (const char *chosen = std::getenv("VELMORA_TFTP_SOCKET"); chosen && *chosen)
        return chosen;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder =
        runtime && *runtime ? std::string(runtime) + "/velmora" : "/tmp/velmora-" + std::to_string(::getuid());
    return folder + "/tftpd-" + std::to_string(port) + ".sock";
}

base::Result<void> preparePrivateFolder(const std::string &path)
{
    const std::string folder = parentFolder(path);
    // Makes the last folder only; its parent must exist. A folder that is already there is no
    // error, as the checks below apply to it just the same.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return systemFailure("cannot make the folder " + folder, errno);
    struct stat info
    { };
    // lstat() does not follow a link, so a link in the folder's place fails the next check even if
    // it leads to a folder.
    if (::lstat(folder.c_str(), &info) != 0)
        return systemFailure("cannot look at the folder " + folder, errno);
    if (!S_ISDIR(info.st_mode))
        return base::Failure{folder + " is no folder"};
    if (info.st_uid != ::getuid())
        return base::Failure{"the folder " + folder + " belongs to another user"};
    // 077 covers the group's and others' bits: 0750 leaves 050 and is refused, 0700 leaves 0.
    if ((info.st_mode & 077) != 0)
        return base::Failure{"the folder " + folder + " is open to other users (it must be mode 0700)"};
    return {};
}

// After escaping, a raw tab occurs only between fields and a raw line end only at the end.
// nextLine() relies on this when it cuts at the first '\n'.
std::string encodeLine(const std::vector<std::string> &fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += '\t';
        for (const char c : fields[i]) {
            if (c == '\\')
                line += "\\\\";
            else if (c == '\t')
                line += "\\t";
            else if (c == '\n')
                line += "\\n";
            else
                line += c;
        }
    }
    line += '\n';
    return line;
}

// Undoes encodeLine(). The list starts with one field, so the result is never empty.
std::vector<std::string> decodeLine(const std::string &line)
{
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            // Opens the next field even when nothing follows, so a REPORT with an empty error
            // still has 10 fields.
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            // Only 't' and 'n' change their meaning; any other character stands for itself, which
            // also covers the escaped backslash. A lone backslash at the very end is kept by the
            // branch below.
            const char next = line[++i];
            fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next;
        } else if (c != '\n') {
            fields.back() += c;
        }
    }
    return fields;
}

bool parseDottedQuad(const std::string &text, std::uint32_t *address)
{
    std::uint32_t result = 0;
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t end = part < 3 ? text.find('.', start) : text.size();
        if (end == std::string::npos)
            return false;
        std::uint64_t value = 0;
        const std::string digits = text.substr(start, end - start);
        if (digits.size() > 3 || !parseUnsigned(digits, &value) || value > 255)
            return false;
        result = (result << 8) | static_cast<std::uint32_t>(value);
        start = end + 1;
    }
    *address = result;
    return true;
}

// parseReport() reads these fields by position, so the two must change together. The success and
// refused flags are not sent, as the kind implies them.
std::vector<std::string> reportFields(const TransferReport &report, const std::string &kind)
{
    return {"REPORT",
            kind,
            dottedQuad(report.board),
            report.fileName,
            report.path,
            report.peer,
            std::to_string(report.bytesSent),
            std::to_string(report.duration.count()),
            std::to_string(report.windowSize),
            report.error};
}

// On false, report->board may already be overwritten; the callers here pass a fresh Report and
// drop it. The kind is not checked against a list.
bool parseReport(const std::vector<std::string> &fields, TransferReport *report, std::string *kind)
{
    if (fields.size() != 10 || fields[0] != "REPORT")
        return false;
    std::uint64_t bytes = 0;
    std::uint64_t milliseconds = 0;
    std::uint64_t window = 0;
    // The window must be 1 to 65535, so the cast to 16 bits below loses nothing.
    if (!parseDottedQuad(fields[2], &report->board) || !parseUnsigned(fields[6], &bytes)
        || !parseUnsigned(fields[7], &milliseconds) || !parseUnsigned(fields[8], &window) || window == 0
        || window > 65535)
        return false;
    *kind = fields[1];
    report->fileName = fields[3];
    report->path = fields[4];
    report->peer = fields[5];
    report->bytesSent = bytes;
    report->duration = std::chrono::milliseconds(milliseconds);
    report->windowSize = static_cast<std::uint16_t>(window);
    report->error = fields[9];
    // Every other kind, such as progress, leaves both flags false.
    report->success = *kind == "sent";
    report->refused = *kind == "refused";
    return true;
}

// Adds O_NONBLOCK to the flags already set. receiveAvailable() needs it, as it reads until the
// kernel has nothing more and would otherwise block there.
Connection::Connection(int fd) : m_fd(fd)
{
    if (m_fd >= 0)
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
}

Connection::~Connection()
{
    close();
}

// The source gives up its descriptors; otherwise its destructor would close numbers that this
// object now uses.
Connection::Connection(Connection &&other) noexcept
    : m_fd(other.m_fd), m_input(std::move(other.m_input)), m_descriptors(std::move(other.m_descriptors))
{
    other.m_fd = -1;
    other.m_descriptors.clear();
}

Connection &Connection::operator=(Connection &&other) noexcept
{
    // Without this test a self-move would close the very socket it is to keep.
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        m_input = std::move(other.m_input);
        m_descriptors = std::move(other.m_descriptors);
        other.m_fd = -1;
        other.m_descriptors.clear();
    }
    return *this;
}

// Also closes received descriptors that nobody took. m_input is kept, so nextLine() can still
// return buffered lines. A second call does nothing.
void Connection::close()
{
    for (const int fd : m_descriptors)
        ::close(fd);
    m_descriptors.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

base::Result<void> Connection::send(const std::vector<std::string> &fields, const std::vector<int> &descriptors)
{
    if (m_fd < 0)
        return base::Failure{"not connected"};
    if (descriptors.size() > kMaxDescriptorsPerLine)
        return base::Failure{"too many files at once"};
    const std::string line = encodeLine(fields);
    std::size_t sent = 0;
    // sendmsg() may take only part of the line, so each pass sends what remains.
    while (sent < line.size()) {
        iovec part{const_cast<char *>(line.data() + sent), line.size() - sent};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptorsPerLine)]{};
        // Still true when a first try was interrupted or found the buffer full, so the descriptors
        // are attached again. Once a byte has gone they must not be, or the peer would get them
        // twice.
        if (sent == 0 && !descriptors.empty()) {
            message.msg_control = control;
            // The buffer length includes the padding, cmsg_len does not: three descriptors on
            // 64-bit Linux take 32 and 28 bytes.
            message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
            cmsghdr *header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
            std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
        }
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // the process.
        const ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The 5 seconds apply to each stall, not to the whole line.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd out{m_fd, POLLOUT, 0};
                if (::poll(&out, 1, 5000) <= 0)
                    return base::Failure{"the other end does not read"};
                continue;
            }
            return systemFailure("cannot send", errno);
        }
        sent += static_cast<std::size_t>(n);
    }
    return {};
}

bool Connection::receiveAvailable()
{
    if (m_fd < 0)
        return false;
    for (;;) {
        char buffer[16 * 1024];
        iovec part{buffer, sizeof buffer};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptorsPerLine)];
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Marks the received descriptors close-on-exec on arrival, so a program started meanwhile
        // does not inherit them.
        const ssize_t n = ::recvmsg(m_fd, &message, MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            // Three descriptors give (28 - 16) / 4 = 3 on 64-bit Linux.
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                m_descriptors.push_back(fd);
            }
        }
        // End of the stream; bytes from earlier passes stay in m_input for nextLine().
        if (n == 0)
            return false;
        m_input.append(buffer, static_cast<std::size_t>(n));
        if (m_input.size() > kMaxLine && m_input.find('\n') == std::string::npos)
            return false; // no line is that long: not our peer
    }
}

// A peer that closed also counts as readable; the receiveAvailable() that follows then returns
// false.
bool Connection::waitReadable(int timeoutMs) const
{
    pollfd in{m_fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&in, 1, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;
    }
}

// An unfinished line stays buffered until its end arrives, and *fields is untouched on false.
bool Connection::nextLine(std::vector<std::string> *fields)
{
    const std::size_t end = m_input.find('\n');
    if (end == std::string::npos)
        return false;
    *fields = decodeLine(m_input.substr(0, end));
    m_input.erase(0, end + 1);
    return true;
}

int Connection::takeDescriptor()
{
    if (m_descriptors.empty())
        return -1;
    // Oldest first, which matches the order of the names in a REGISTER line. Once off the list,
    // close() no longer closes it.
    const int fd = m_descriptors.front();
    m_descriptors.erase(m_descriptors.begin());
    return fd;
}

base::Result<Connection> connectTo(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its ending zero byte, which the copy below includes.
    if (path.size() >= sizeof address.sun_path)
        return base::Failure{"the socket path " + path + " is too long"};
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return systemFailure("cannot make a socket", errno);
    // The socket still blocks here; it becomes non-blocking only when Connection takes it over
    // below.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int saved = errno;
        ::close(fd);
        return systemFailure("cannot connect to " + path, saved);
    }
    return Connection(fd);
}

} // namespace tftp::service
