#pragma once

// Helpers shared by the TFTP tests: temporary folders with test files,
// a collector for the server's reports, and running real client programs.

#include "tftp/TransferReport.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tftptest {

class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Writes a file of `size` pattern bytes (support/PatternBytes.h); returns
// its path.
std::string writePatternFile(const std::string &path, std::uint64_t size, std::uint64_t seed);
std::vector<std::uint8_t> readWholeFile(const std::string &path);
// Compares a file with the pattern it was written with, without loading it.
bool fileMatchesPattern(const std::string &path, std::uint64_t size, std::uint64_t seed);

class ReportCollector
{
public:
    std::function<void(const tftp::TransferReport &)> handler();
    // Waits until a report satisfies `match` and returns it; fails the
    // current test after `timeout`.
    tftp::TransferReport waitFor(const std::function<bool(const tftp::TransferReport &)> &match,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::vector<tftp::TransferReport> all() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<tftp::TransferReport> m_reports;
};

// The full path of a program found on PATH; empty when it is not installed.
std::string findProgram(const std::string &name);

struct ProgramResult
{
    bool finished = false; // false: killed after the time limit
    int exitCode = -1;
    std::string output; // stdout and stderr, for failure messages
};

ProgramResult runProgram(const std::vector<std::string> &arguments,
                         std::chrono::seconds timeLimit = std::chrono::seconds(120));

} // namespace tftptest
