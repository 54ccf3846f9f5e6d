/*
 * Gives the tests files with predictable content, a place to wait for transfer reports, and a way
 * to run outside programs under a time limit. Pattern files are written and checked in equal
 * pieces, with size and seed as the only things both sides must agree on. The report collector
 * hands out a callback that stores reports under a mutex and wakes whoever waits for a match. A
 * program's path found by findProgram can be the first argument to runProgram, which gathers its
 * output and exit code.
 */
#include "TestSupport.h"
#include "support/PatternBytes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tftptest {

TempDir::TempDir()
{
    std::string pattern = "/tmp/velmora-tftp-XXXXXX";
    // mkdtemp replaces the X characters in place, so the path is copied to m_path after the call.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    m_path = pattern;
}

TempDir::~TempDir()
{
    // The quotes keep the path one shell word. A failed removal is printed and not thrown, since
    // this is a destructor.
    const std::string command = "rm -rf '" + m_path + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", m_path.c_str());
}

std::string writePatternFile(const std::string &path, std::uint64_t size, std::uint64_t seed)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    constexpr std::size_t kChunk = 1 << 20;
    for (std::uint64_t offset = 0; offset < size; offset += kChunk) {
        // The last piece is cut to what is left: 2.5 MiB is written as 1 MiB, 1 MiB and 0.5 MiB.
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - offset));
        const std::vector<std::uint8_t> chunk = testsupport::PatternBytes(offset, length, seed);
        out.write(reinterpret_cast<const char *>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    }
    // A stream stays failed once an open or write has failed, so one check after the loop covers
    // the earlier steps.
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}

std::vector<std::uint8_t> readWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileMatchesPattern(const std::string &path, std::uint64_t size, std::uint64_t seed)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> buffer(kChunk);
    std::uint64_t offset = 0;
    while (offset < size) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - offset));
        // Fails when the file holds fewer bytes than expected.
        if (!in.read(buffer.data(), static_cast<std::streamsize>(length)))
            return false;
        if (std::memcmp(buffer.data(), testsupport::PatternBytes(offset, length, seed).data(), length) != 0)
            return false;
        offset += length;
    }
    // All expected bytes matched; a file with anything after them must still be rejected.
    return in.peek() == std::char_traits<char>::eof();
}

std::function<void(const tftp::TransferReport &)> ReportCollector::handler()
{
    // The callback keeps a pointer to this collector, which must outlive whoever may call it.
    return [this](const tftp::TransferReport &report) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(report);
        m_changed.notify_all();
    };
}

tftp::TransferReport ReportCollector::waitFor(const std::function<bool(const tftp::TransferReport &)> &match,
                                              std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const tftp::TransferReport *found = nullptr;
    // The condition is tested before the first wait as well, so a report that came in earlier is
    // found at once. match runs with the mutex held and must not call back into the collector.
    m_changed.wait_for(lock, timeout, [&] {
        for (const tftp::TransferReport &report : m_reports) {
            if (match(report)) {
                found = &report;
                return true;
            }
        }
        return false;
    });
    if (!found) {
        ADD_FAILURE() << "no matching report arrived; " << m_reports.size() << " others did";
        return {};
    }
    // found points into m_reports; the lock is still held while the report is copied, so no
    // push_back can move it.
    return *found;
}

std::vector<tftp::TransferReport> ReportCollector::all() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports;
}

std::string findProgram(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string directories = path ? path : "/usr/bin:/bin";
    // Daemons often live in the sbin folders, which a normal user's PATH may leave out.
    directories += ":/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        // With no further colon, find returns npos and min turns it into the end of the text.
        // "a:b" gives "a", then "b", then start is 4 and the loop stops.
        const std::size_t end = std::min(directories.find(':', start), directories.size());
        const std::string candidate = directories.substr(start, end - start) + "/" + name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// Output goes to an unlinked temporary file and not a pipe, so a talkative program cannot block on
// a full pipe while the parent merely waits for it to exit.
ProgramResult runProgram(const std::vector<std::string> &arguments, std::chrono::seconds timeLimit)
{
    ProgramResult result;
    char outputName[] = "/tmp/velmora-tftp-output-XXXXXX";
    const int output = ::mkstemp(outputName);
    if (output < 0 || arguments.empty())
        return result;
    ::unlink(outputName);

    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        // A program that asks for input sees end of file at once and does not hang on the
        // terminal.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        // execv wants an array ending in a null pointer and does not search PATH, so the first
        // argument must be a usable path. If it fails, the child leaves with code 127.
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (child < 0) {
        ::close(output);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            result.finished = true;
            // Death by signal is reported the way shells do it: signal 11 becomes 139.
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        // Past the limit the child is killed and then waited for, so no zombie remains; finished
        // stays false and exitCode stays -1.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::lseek(output, 0, SEEK_SET);
    // Parent and child share one file offset, which the child's writes moved to the end; hence the
    // rewind before reading.
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(output, buffer, sizeof buffer)) > 0 && result.output.size() < 64 * 1024)
        result.output.append(buffer, static_cast<std::size_t>(n));
    ::close(output);
    return result;
}

} // namespace tftptest
