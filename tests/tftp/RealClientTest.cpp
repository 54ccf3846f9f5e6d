// The server against the TFTP clients Debian ships: curl and atftp. A case
// is skipped when its client is not installed, and fails so under CI.

#include "TestSupport.h"
#include "support/SkipRule.h"
#include "tftp/TftpServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tftptest;

namespace {

// Enough blocks at 512 bytes to pass block number 65535 (66407 blocks).
constexpr std::uint64_t kLarge = 34'000'000;

// One run of a real client: which program, which extra arguments and which file size. The size
// also picks the file, since names are built from it.
struct ClientCase
{
    const char *client; // "curl" or "atftp"
    const char *label;
    std::vector<std::string> options;
    std::uint64_t size;
};

// GoogleTest accepts only letters, digits and underscores here and needs unique names, so labels
// must keep to those characters. An example is "curl_blksize1468_4404".
std::string caseName(const ::testing::TestParamInfo<ClientCase> &info)
{
    return std::string(info.param.client) + "_" + info.param.label + "_" + std::to_string(info.param.size);
}

void PrintTo(const ClientCase &c, std::ostream *out)
{
    *out << c.client << ' ' << c.label << ' ' << c.size;
}

class RealClients : public ::testing::TestWithParam<ClientCase>
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<TempDir>();
        s_files = std::make_shared<tftp::ServedFiles>();
        std::vector<std::string> paths;
        // 511, 512 and 513 lie around one default block, and 3 * 1468 fills whole larger blocks,
        // where TFTP needs an empty last block to mark the end. Each size used in clientCases()
        // must be listed here. The test passes the same size + 1 when it compares the bytes, so
        // both places must change together.
        for (std::uint64_t size : std::initializer_list<std::uint64_t>{0, 511, 512, 513, 3 * 1468, 100'000, kLarge})
            paths.push_back(writePatternFile(fileFor(size), size, size + 1));
        s_files->setPaths(paths);
    }

    static void TearDownTestSuite()
    {
        // The file list goes before the directory its paths lie in. No server is left by now, as
        // each one belonged to a finished case.
        s_files.reset();
        s_dir.reset();
    }

    void SetUp() override
    {
        server = std::make_unique<tftp::TftpServer>(s_files, reports.handler());
        const base::Result<void> started = server->start(0);
        ASSERT_TRUE(started.ok()) << started.reason();
    }

    static std::string nameFor(std::uint64_t size) { return "image-" + std::to_string(size) + ".bin"; }
    static std::string fileFor(std::uint64_t size) { return s_dir->file(nameFor(size)); }

    static std::unique_ptr<TempDir> s_dir;
    static std::shared_ptr<tftp::ServedFiles> s_files;
    TempDir out;
    ReportCollector reports;
    // Declared after reports so that it is destroyed first: it was given a handler from that
    // collector.
    std::unique_ptr<tftp::TftpServer> server;
};

std::unique_ptr<TempDir> RealClients::s_dir;
std::shared_ptr<tftp::ServedFiles> RealClients::s_files;

TEST_P(RealClients, FetchTheExactBytes)
{
    const ClientCase &c = GetParam();
    const std::string program = findProgram(c.client);
    if (program.empty())
        SKIP_OR_FAIL_UNDER_CI(std::string(c.client) + " is not installed");

    const std::string name = nameFor(c.size);
    const std::string target = out.file("received.bin");
    const std::string port = std::to_string(server->port());
    std::vector<std::string> arguments{program};
    // The clients take the address differently: curl as a URL, atftp as host and port at the very
    // end, after the options. That is why atftp is handled again below.
    if (std::string(c.client) == "curl") {
        arguments.insert(arguments.end(), {"-s", "-S", "tftp://127.0.0.1:" + port + "/" + name, "-o", target});
    } else {
        arguments.insert(arguments.end(), {"--get", "-r", name, "-l", target});
    }
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    if (std::string(c.client) == "atftp")
        arguments.insert(arguments.end(), {"127.0.0.1", port});

    const ProgramResult result = runProgram(arguments);
    ASSERT_TRUE(result.finished) << c.client << " did not finish:\n" << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The keyword struct is needed because the function stat hides the type of the same name.
    struct stat info
    { };
    ASSERT_EQ(::stat(target.c_str(), &info), 0) << "no output file\n" << result.output;
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), c.size);
    EXPECT_TRUE(fileMatchesPattern(target, c.size, c.size + 1)) << "the bytes differ";

    // The client's exit and the server's report are separate events, so the report is waited for.
    // The file name identifies it.
    const tftp::TransferReport report = reports.waitFor([&name](const auto &r) { return r.fileName == name; });
    EXPECT_TRUE(report.success) << report.error;
    EXPECT_EQ(report.bytesSent, c.size);
}

// Builds 6 sizes times 7 option sets plus 3 large runs, 45 cases. It runs when tests are
// registered, before SetUpTestSuite, so it must not use the shared directory.
std::vector<ClientCase> clientCases()
{
    const std::vector<std::pair<const char *, std::vector<std::string>>> curl{
        {"defaults", {}},
        {"blksize1468", {"--tftp-blksize", "1468"}},
        {"nooptions", {"--tftp-no-options"}},
    };
    const std::vector<std::pair<const char *, std::vector<std::string>>> atftp{
        {"defaults", {}},
        {"blksize1468", {"--option", "blksize 1468"}},
        {"window16", {"--option", "windowsize 16"}},
        {"blksize1468window16", {"--option", "blksize 1468", "--option", "windowsize 16"}},
    };
    std::vector<ClientCase> cases;
    for (std::uint64_t size : std::initializer_list<std::uint64_t>{0, 511, 512, 513, 3 * 1468, 100'000}) {
        for (const auto &option : curl)
            cases.push_back({"curl", option.first, option.second, size});
        for (const auto &option : atftp)
            cases.push_back({"atftp", option.first, option.second, size});
    }
    // Past block 65535 at 512 bytes a block.
    cases.push_back({"curl", "defaults", {}, kLarge});
    cases.push_back({"atftp", "defaults", {}, kLarge});
    // With windows of 16, blocks 65521 to 65536 form one window, so the 16-bit block number
    // overflows inside it and not between two acknowledgements.
    cases.push_back({"atftp", "window16", {"--option", "windowsize 16"}, kLarge});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, RealClients, ::testing::ValuesIn(clientCases()), caseName);

} // namespace
