// The shared TFTP service, velmora-tftpd, as stations meet it: started by
// the first, joined by the next, ended a while after the last; each board
// served its own station's bytes from its own address; a held address
// refused naming its holder; a station that dies takes its transfers with
// it; a user's service refuses other users.

#include "tftp/ServiceClient.h"
#include "tftp/ServiceProtocol.h"

#include "TestClient.h"
#include "TestSupport.h"
#include "support/HeldUdpPort.h"
#include "support/SkipRule.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tftp;
using namespace std::chrono_literals;

namespace {

// Exercises the shared service from both of its sides: stations join over its local socket and
// register files for a loopback address, and UDP clients bound to that same address then download
// them. Stations are service::Client objects in this process, or child processes where a test has
// to kill one. The SharedService fixture prepares a socket path and two images, and join() records
// the service's pid. TearDown waits for that pid to end, which works because the clients are
// locals of the test body and are gone by then.
constexpr std::uint32_t kBoardA = 0x7F000002; // 127.0.0.2
constexpr std::uint32_t kBoardB = 0x7F000003; // 127.0.0.3

// The service's process, seen from a station's connection.
pid_t peerPid(int socket)
{
    // The kernel supplies these credentials, so the pid does not depend on anything the service
    // says. On failure the -1 makes TearDown skip its wait.
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 ? peer.pid : -1;
}

// Gone, or a zombie its new parent has not reaped yet.
bool processEnded(pid_t pid)
{
    // /proc is read because waitpid works only for the caller's own children, and the service need
    // not be one.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    // The process name stands in parentheses and may itself contain ')' or spaces, so the last ')'
    // is the one to find. In "812 (a) b) Z 1" it is at index 9, and the state letter is two
    // further on, at 11.
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// A station in a process of its own (tests/tftpd/TestStation.cpp).
class StationProcess
{
public:
    // Takes the program path as the first argument. The strings are passed to execv as they are,
    // without a shell, so spaces and parentheses in a description need no quoting.
    explicit StationProcess(const std::vector<std::string> &arguments)
    {
        int in[2];
        int out[2];
        // Close-on-exec keeps the station from inheriting the parent's pipe ends. With a copy of
        // its own stdin's write end it would never see that input close. The dup2 copies on 0 and
        // 1 do not carry the flag and survive the exec.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        // If the exec fails, the child leaves through _exit, which skips the exit handlers copied
        // from the test program. The parent then sees the pipe end, and readLine() returns an
        // empty line.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // Held open for as long as the station should run, since the station exits when its
        // standard input closes.
        m_stdin = in[1];
        m_stdout = out[0];
    }
    ~StationProcess()
    {
        if (m_stdin >= 0)
            ::close(m_stdin);
        // The kill follows the close at once, so no orderly exit is waited for. After kill() the
        // pid has been reaped and could belong to another process, hence the m_reaped check.
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_stdout);
    }

    // The next line it printed; empty after `timeout` or at its end.
    std::string readLine(std::chrono::milliseconds timeout = std::chrono::milliseconds(testsupport::kWaitMs))
    {
        // One deadline covers the whole line, so output that trickles in cannot stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The buffer is searched before polling because one read can bring several lines. If
            // "WELCOME 4000" and "REGISTERED" arrive together, the second is returned by the next
            // call without touching the pipe.
            if (const std::size_t end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd wait{m_stdout, POLLIN, 0};
            // On a timeout an unfinished line stays in m_buffer, and a later call can complete it.
            if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                return {};
            char chunk[4096];
            const ssize_t n = ::read(m_stdout, chunk, sizeof chunk);
            if (n <= 0)
                return {};
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // The next line that starts with `prefix`.
    std::string waitForLine(const std::string &prefix)
    {
        for (;;) {
            std::string line = readLine();
            if (line.empty() || line.rfind(prefix, 0) == 0)
                return line;
        }
    }
    // SIGKILL gives the station no chance to say goodbye. On return the process is gone and its
    // descriptors are closed, but the service may still have to notice, so callers wait for the
    // effect.
    void kill()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_reaped = true;
    }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_stdin = -1;
    int m_stdout = -1;
    // Bytes read from the pipe but not yet returned as a line.
    std::string m_buffer;
};

// A download driven one packet at a time, so a test can do things while
// it is half-way.
class StepwiseDownload
{
public:
    // Sends the read request at once; the first answer waits in the client's socket until step()
    // takes it.
    StepwiseDownload(std::uint32_t from, std::uint16_t serverPort, const std::string &name) : m_client(from)
    {
        m_client.sendTo(serverPort, tftptest::readRequest(name));
    }
    // Takes the next DATA and acknowledges it. False on an error packet
    // (see error()) or silence.
    bool step()
    {
        // Packets that are neither DATA (3) nor ERROR (5) are skipped, but at most ten are looked
        // at, so stray traffic cannot hold the test here for good.
        for (int tries = 0; tries < 10; ++tries) {
            const std::optional<tftptest::Received> got = m_client.receive(3s);
            if (!got)
                return false;
            if (got->opcode == 5) {
                m_error = got->errorMessage;
                return false;
            }
            if (got->opcode != 3)
                continue;
            // TFTP servers answer from a port chosen for the transfer, not the one the request
            // went to, so acknowledgements go to the sender of the DATA.
            m_serverPort = got->fromPort;
            // Only the next block in order is stored. A repeated block is acknowledged again
            // without being added twice, and step() still returns true. The cast makes the number
            // wrap as the 16-bit counter does: after 65535 comes 0.
            if (got->block == static_cast<std::uint16_t>(m_blocks + 1)) {
                ++m_blocks;
                m_data.insert(m_data.end(), got->payload.begin(), got->payload.end());
                // A block under 512 bytes ends the transfer. The 100,000-byte images take 195 full
                // blocks (99,840 bytes) and a last one of 160.
                m_last = got->payload.size() < 512;
            }
            m_client.sendTo(m_serverPort, tftptest::ackPacket(got->block));
            return true;
        }
        return false;
    }
    // Waits for the server's error packet, acknowledging nothing more.
    bool awaitError()
    {
        // DATA that was already on its way, or is sent again, is read and dropped. An error that
        // step() has already stored ends the loop before it receives anything.
        for (int tries = 0; tries < 20 && m_error.empty(); ++tries) {
            const std::optional<tftptest::Received> got = m_client.receive(3s);
            if (!got)
                return false;
            if (got->opcode == 5)
                m_error = got->errorMessage;
        }
        return !m_error.empty();
    }
    bool finished() const { return m_last; }
    const tftptest::Bytes &data() const { return m_data; }
    const std::string &error() const { return m_error; }

private:
    tftptest::UdpClient m_client;
    std::uint16_t m_serverPort = 0;
    std::uint16_t m_blocks = 0;
    bool m_last = false;
    tftptest::Bytes m_data;
    std::string m_error;
};

class SharedService : public ::testing::Test
{
protected:
    // Runs before a test can join, so both variables are in place by the time a service could be
    // started. The two images have the same length, so a mix-up shows in the content and not in
    // the size.
    void SetUp() override
    {
        ::setenv("VELMORA_TFTPD", VELMORA_TFTPD_PROGRAM, 1);
        ::setenv("VELMORA_TFTPD_IDLE_MS", "300", 1);
        socket = dir.file("tftpd.sock");
        imageA = tftptest::writePatternFile(dir.file("a-uImage"), 100'000, 1);
        imageB = tftptest::writePatternFile(dir.file("b-uImage"), 100'000, 2);
    }
    // A test in which servicePid stays at -1 passes here at once and has to check the service's
    // end itself.
    void TearDown() override
    {
        // Each test leaves no service behind for the next.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return servicePid <= 0 || processEnded(servicePid); }));
    }

    base::Result<std::unique_ptr<service::Client>> tryJoin(const std::string &description, std::uint16_t port = 0)
    {
        service::JoinOptions options;
        options.program = service::findServiceProgram({});
        options.port = port;
        options.socketPath = socket;
        options.description = description;
        return service::Client::join(options);
    }
    std::unique_ptr<service::Client> join(const std::string &description)
    {
        service::JoinOptions options;
        options.program = service::findServiceProgram({});
        options.port = 0;
        options.socketPath = socket;
        options.description = description;
        base::Result<std::unique_ptr<service::Client>> joined = service::Client::join(options);
        EXPECT_TRUE(joined.ok()) << joined.reason();
        if (!joined)
            return nullptr;
        servicePid = peerPid(joined.value()->descriptor());
        return std::move(joined).value();
    }
    static ServedFiles::BoardFiles files(const std::string &name, const std::string &path)
    {
        base::Result<std::shared_ptr<const OpenFile>> opened = OpenFile::open(path);
        EXPECT_TRUE(opened.ok()) << opened.reason();
        return {{name, opened.ok() ? opened.value() : nullptr}};
    }
    std::vector<std::string> station(const std::string &description, const std::string &board, const std::string &name,
                                     const std::string &path) const
    {
        return {VELMORA_TEST_STATION, socket, description, board, name + "=" + path};
    }

    tftptest::TempDir dir;
    std::string socket;
    std::string imageA;
    std::string imageB;
    pid_t servicePid = -1;
};

TEST_F(SharedService, TheFirstStationStartsItTheNextJoinsAndItEndsAfterTheLast)
{
    // Without this check a service that was already running would make the join below prove
    // nothing about starting one.
    EXPECT_FALSE(service::connectTo(socket).ok()) << "no service before the first station";
    std::unique_ptr<service::Client> first = join("COM3 (test, first)");
    ASSERT_TRUE(first);
    // Copied because the next join() overwrites servicePid; the comparison after it needs the
    // earlier value.
    const pid_t started = servicePid;
    ASSERT_GT(started, 0);
    EXPECT_NE(started, ::getpid());
    EXPECT_NE(first->udpPort(), 0);

    std::unique_ptr<service::Client> second = join("COM4 (test, second)");
    ASSERT_TRUE(second);
    EXPECT_EQ(servicePid, started) << "the second station joins the running service";
    EXPECT_EQ(second->udpPort(), first->udpPort());

    // With one station left it still serves.
    first.reset();
    ASSERT_TRUE(second->registerBoard(kBoardB, files("uImage", imageB)));
    // The client is bound to board B's address, as the service chooses the files by where a
    // request comes from. The lambda closes its socket as soon as the download is over.
    const tftptest::DownloadResult got = [&] {
        tftptest::UdpClient client(kBoardB);
        return tftptest::download(client, second->udpPort(), "uImage");
    }();
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.data, tftptest::readWholeFile(imageB));

    // Drops the last station, so from here on the idle time can run out.
    second.reset();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return processEnded(started); })) << "idle service did not end";
    // Asked only after the process has ended, since connecting earlier would itself keep the
    // service alive.
    EXPECT_FALSE(service::connectTo(socket).ok()) << "its socket went with it";
}

TEST_F(SharedService, StationsStartingItAtOnceShareOne)
{
    constexpr int kStations = 4;
    std::vector<std::future<std::pair<base::Result<std::unique_ptr<service::Client>>, pid_t>>> joining;
    for (int i = 0; i < kStations; ++i) {
        joining.push_back(std::async(std::launch::async, [this, i] {
            service::JoinOptions options;
            options.program = service::findServiceProgram({});
            options.port = 0;
            options.socketPath = socket;
            options.description = "station " + std::to_string(i);
            base::Result<std::unique_ptr<service::Client>> joined = service::Client::join(options);
            const pid_t pid = joined ? peerPid(joined.value()->descriptor()) : -1;
            return std::make_pair(std::move(joined), pid);
        }));
    }
    std::vector<std::unique_ptr<service::Client>> clients;
    std::set<pid_t> services;
    std::set<std::uint16_t> ports;
    for (auto &future : joining) {
        auto outcome = future.get();
        ASSERT_TRUE(outcome.first.ok()) << outcome.first.reason();
        services.insert(outcome.second);
        ports.insert(outcome.first.value()->udpPort());
        clients.push_back(std::move(outcome.first).value());
    }
    EXPECT_EQ(services.size(), 1u);
    EXPECT_EQ(ports.size(), 1u);
    servicePid = *services.begin();
}

TEST_F(SharedService, EachBoardGetsItsOwnStationsFileUnderTheSameName)
{
    std::unique_ptr<service::Client> com3 = join("COM3 (test)");
    std::unique_ptr<service::Client> com4 = join("COM4 (test)");
    ASSERT_TRUE(com3 && com4);
    ASSERT_TRUE(com3->registerBoard(kBoardA, files("uImage", imageA)));
    ASSERT_TRUE(com4->registerBoard(kBoardB, files("uImage", imageB)));

    tftptest::UdpClient boardA(kBoardA);
    tftptest::UdpClient boardB(kBoardB);
    tftptest::UdpClient stranger(0x7F000009);
    tftptest::DownloadOptions windowed;
    // Asks for four blocks per acknowledgement. Board B sends no such option, so its report below
    // must show a window of 1.
    windowed.options = {{"windowsize", "4"}};
    const tftptest::DownloadResult gotA = tftptest::download(boardA, com3->udpPort(), "uImage", windowed);
    // Board B also uses the port com3 reports, although com4 registered it: the client's address
    // decides whose file is sent, not the station the port was learned from.
    const tftptest::DownloadResult gotB = tftptest::download(boardB, com3->udpPort(), "uImage");
    const tftptest::DownloadResult gotStranger = tftptest::download(stranger, com3->udpPort(), "uImage");
    EXPECT_TRUE(gotA.complete);
    EXPECT_TRUE(gotB.complete);
    EXPECT_EQ(gotA.data, tftptest::readWholeFile(imageA));
    EXPECT_EQ(gotB.data, tftptest::readWholeFile(imageB));
    ASSERT_TRUE(gotStranger.error.has_value());
    EXPECT_EQ(gotStranger.error->second, "File not found");

    // Each station hears of its own board only: its start and its end.
    std::vector<service::Report> heard3;
    std::vector<service::Report> heard4;
    const auto ended = [](const std::vector<service::Report> &heard) {
        return !heard.empty() && heard.back().kind != "started";
    };
    // The number of progress reports depends on timing, so they are removed before counting. They
    // also have to go before ended() looks, or a progress report in last place would pass for the
    // end.
    const auto withoutProgress = [](std::vector<service::Report> *heard) {
        heard->erase(std::remove_if(heard->begin(), heard->end(),
                                    [](const service::Report &report) { return report.kind == "progress"; }),
                     heard->end());
    };
    // Reports travel over the station's connection, apart from the UDP transfer, so a finished
    // download does not mean that they have arrived.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        com3->readReports(&heard3);
        com4->readReports(&heard4);
        withoutProgress(&heard3);
        withoutProgress(&heard4);
        return ended(heard3) && ended(heard4);
    }));
    ASSERT_EQ(heard3.size(), 2u);
    ASSERT_EQ(heard4.size(), 2u);
    EXPECT_EQ(heard3[0].kind, "started");
    EXPECT_EQ(heard3[1].kind, "sent");
    EXPECT_EQ(heard3[1].report.fileName, "uImage");
    // Only the address and colon are compared, because the client's port differs from run to run.
    EXPECT_EQ(heard3[1].report.peer.rfind("127.0.0.2:", 0), 0u) << heard3[1].report.peer;
    EXPECT_EQ(heard3[1].report.bytesSent, 100'000u);
    EXPECT_EQ(heard3[1].report.windowSize, 4u) << "the window board A asked for";
    EXPECT_EQ(heard4[1].report.windowSize, 1u);
    EXPECT_EQ(heard4[0].kind, "started");
    EXPECT_EQ(heard4[1].kind, "sent");
    for (const service::Report &report : heard3)
        EXPECT_EQ(report.report.board, kBoardA);
    for (const service::Report &report : heard4)
        EXPECT_EQ(report.report.board, kBoardB);
}

TEST_F(SharedService, ASecondStationForAHeldBoardIsRefusedNamingTheHolder)
{
    StationProcess holder(station("COM3 (velmora-cli, pid 1234)", "127.0.0.2", "uImage", imageA));
    ASSERT_EQ(holder.readLine().rfind("WELCOME ", 0), 0u);
    ASSERT_EQ(holder.readLine(), "REGISTERED");
    StationProcess late(station("COM4 (velmora)", "127.0.0.2", "uImage", imageB));
    ASSERT_EQ(late.readLine().rfind("WELCOME ", 0), 0u);
    EXPECT_EQ(late.readLine(), "REFUSED board 127.0.0.2 is already served for COM3 (velmora-cli, pid 1234)");

    // Once the holder is gone, even by a crash, the board is free again.
    holder.kill();
    std::unique_ptr<service::Client> next = join("COM4 (test)");
    ASSERT_TRUE(next);
    base::Result<void> registered = base::Failure{};
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        registered = next->registerBoard(kBoardA, files("uImage", imageB));
        return registered.ok();
    })) << registered.reason();
}

TEST_F(SharedService, AStationKilledMidTransferTakesOnlyItsOwnTransferWithIt)
{
    StationProcess doomed(station("COM3 (test, killed)", "127.0.0.2", "uImage", imageA));
    const std::string welcome = doomed.readLine();
    ASSERT_EQ(welcome.rfind("WELCOME ", 0), 0u) << welcome;
    ASSERT_EQ(doomed.readLine(), "REGISTERED");
    // "WELCOME " is eight characters long, so from "WELCOME 40123" the port 40123 remains. Both
    // boards use it, as the stations share one service.
    const auto port = static_cast<std::uint16_t>(std::stoi(welcome.substr(8)));
    std::unique_ptr<service::Client> survivor = join("COM4 (test, survives)");
    ASSERT_TRUE(survivor);
    ASSERT_TRUE(survivor->registerBoard(kBoardB, files("uImage", imageB)));

    StepwiseDownload boardA(kBoardA, port, "uImage");
    StepwiseDownload boardB(kBoardB, port, "uImage");
    // Three blocks each are 1,536 of 100,000 bytes, which leaves both transfers well short of
    // their end when the station dies.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(boardA.step()) << boardA.error();
        ASSERT_TRUE(boardB.step()) << boardB.error();
    }
    doomed.kill();
    ASSERT_TRUE(boardA.awaitError()) << "board A's transfer went on without its station";
    EXPECT_EQ(boardA.error(), "the station that registered this board ended (COM3 (test, killed))");

    // Board B still has 193 of its 196 blocks to fetch, so this shows the transfer running on
    // after the kill, not just finishing what was in flight.
    while (!boardB.finished())
        ASSERT_TRUE(boardB.step()) << "board B's transfer stopped: " << boardB.error();
    EXPECT_EQ(boardB.data(), tftptest::readWholeFile(imageB));
}

TEST_F(SharedService, APortItCannotBindIsToldToEveryStationWithItsHolder)
{
    const testsupport::HeldUdpPort held;
    ASSERT_NE(held.port(), 0);
    for (const char *station : {"COM3 (test)", "COM4 (test)"}) {
        SCOPED_TRACE(station);
        const base::Result<std::unique_ptr<service::Client>> joined = tryJoin(station, held.port());
        ASSERT_FALSE(joined.ok());
        const std::string &reason = joined.reason();
        for (const std::string &part :
             {"cannot listen on UDP port " + std::to_string(held.port()), std::string("already uses this port"),
              "(process " + std::to_string(::getpid()) + ")"})
            EXPECT_NE(reason.find(part), std::string::npos) << part << " in " << reason;
    }
    // With no station, the service that could not serve ends as well (and
    // takes its socket with it; connecting to see would keep it alive).
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ::access(socket.c_str(), F_OK) != 0; }));
}

TEST_F(SharedService, AnotherUsersStationIsRefused)
{
    if (::geteuid() != 0)
        SKIP_OR_FAIL_UNDER_CI("switching to another user needs root");
    std::unique_ptr<service::Client> own = join("COM3 (test)");
    ASSERT_TRUE(own);

    // Run as nobody: connect, say hello, and exit with what came back.
    const auto asNobody = [&]() -> std::string {
        int out[2];
        if (::pipe(out) != 0)
            return "pipe failed";
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(out[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            std::string answer;
            base::Result<service::Connection> connected = service::connectTo(socket);
            if (!connected) {
                answer = "cannot connect: " + connected.reason();
            } else {
                service::Connection &connection = connected.value();
                (void)connection.send({"HELLO", "1", "intruder"});
                std::vector<std::string> fields;
                while (connection.waitReadable(5000) && connection.receiveAvailable()
                       && !connection.nextLine(&fields)) { }
                if (fields.empty())
                    connection.nextLine(&fields);
                for (const std::string &field : fields)
                    answer += field + "|";
            }
            (void)!::write(out[1], answer.data(), answer.size());
            ::_exit(0);
        }
        ::close(out[1]);
        std::string answer;
        char chunk[512];
        ssize_t n;
        while ((n = ::read(out[0], chunk, sizeof chunk)) > 0)
            answer.append(chunk, static_cast<std::size_t>(n));
        ::close(out[0]);
        ::waitpid(child, nullptr, 0);
        return answer;
    };

    // The private folder keeps it out to begin with.
    const std::string folderDenied = asNobody();
    EXPECT_NE(folderDenied.find("Permission denied"), std::string::npos) << folderDenied;
    // With the folder and socket opened up, the credentials check does.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
    EXPECT_EQ(asNobody(), "UNAVAILABLE|this TFTP service belongs to another user|");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
}

} // namespace
