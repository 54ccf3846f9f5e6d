// Which requested names map to which configured files.

#include "tftp/ServedFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

using tftp::ServedFiles;
using Verdict = tftp::ServedFiles::Verdict;

namespace {

// Checks how a requested name is resolved to a configured file and when it is refused. A table
// covers plain lookups against one fixed list; the single tests then cover replacing the list,
// duplicate names, files already opened and lookups during a change from another thread. A lookup
// yields a verdict, a path and, for an opened file, the file itself.
struct LookupCase
{
    const char *name;
    Verdict verdict;
    const char *path;
};

class ServedFilesLookup : public ::testing::TestWithParam<LookupCase>
{
protected:
    // Both slash kinds separate folders, whatever the platform. The last two entries have no file
    // name at all, and they must not make the empty request match.
    ServedFiles files{{"/home/tech/images/u-boot.bin", "C:\\images\\zImage", "/srv/rootfs.ubi", "", "/home/tech/"}};
};

TEST_P(ServedFilesLookup, MatchesBareNamesOnly)
{
    const LookupCase &c = GetParam();
    const ServedFiles::Lookup lookup = files.lookup(c.name);
    EXPECT_EQ(lookup.verdict, c.verdict) << c.name;
    EXPECT_EQ(lookup.path, c.path) << c.name;
}

// A request with a separator, or one that is "." or "..", is refused even if its last part is
// served, as with "images/u-boot.bin". Other names must match exactly, including case, or they are
// merely not found.
INSTANTIATE_TEST_SUITE_P(
    Table, ServedFilesLookup,
    ::testing::Values(LookupCase{"u-boot.bin", Verdict::Found, "/home/tech/images/u-boot.bin"},
                      LookupCase{"zImage", Verdict::Found, "C:\\images\\zImage"},
                      LookupCase{"rootfs.ubi", Verdict::Found, "/srv/rootfs.ubi"},
                      LookupCase{"U-BOOT.BIN", Verdict::NotFound, ""}, LookupCase{"u-boot", Verdict::NotFound, ""},
                      LookupCase{"images", Verdict::NotFound, ""}, LookupCase{"", Verdict::NotFound, ""},
                      LookupCase{"../etc/passwd", Verdict::AccessViolation, ""},
                      LookupCase{"/etc/passwd", Verdict::AccessViolation, ""},
                      LookupCase{"images/u-boot.bin", Verdict::AccessViolation, ""},
                      LookupCase{"a\\b", Verdict::AccessViolation, ""}, LookupCase{"..", Verdict::AccessViolation, ""},
                      LookupCase{".", Verdict::AccessViolation, ""}),
    [](const ::testing::TestParamInfo<LookupCase> &testInfo) { return "case" + std::to_string(testInfo.index); });

TEST(ServedFiles, NewPathsReplaceTheOldOnes)
{
    ServedFiles files({"/a/one.bin"});
    EXPECT_EQ(files.lookup("one.bin").verdict, Verdict::Found);
    files.setPaths({"/b/two.bin"});
    EXPECT_EQ(files.lookup("one.bin").verdict, Verdict::NotFound);
    EXPECT_EQ(files.lookup("two.bin").path, "/b/two.bin");
}

TEST(ServedFiles, FirstPathWinsForAnAmbiguousName)
{
    ServedFiles files({"/first/image.bin", "/second/image.bin"});
    EXPECT_EQ(files.lookup("image.bin").path, "/first/image.bin");
}

// The file opened for a running step goes ahead of a path with its bare
// name, and only while it is set.
TEST(ServedFiles, AnOpenedFileGoesAheadOfAPathWithItsName)
{
    char folder[] = "/tmp/served-files-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string opened = std::string(folder) + "/image.bin";
    std::FILE *file = std::fopen(opened.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("bytes", file);
    std::fclose(file);
    base::Result<std::shared_ptr<const tftp::OpenFile>> open = tftp::OpenFile::open(opened);
    ASSERT_TRUE(open) << open.reason();

    ServedFiles files({"/elsewhere/image.bin", "/a/other.bin"});
    files.setOpenFiles({open.value()});
    const ServedFiles::Lookup found = files.lookup("image.bin");
    EXPECT_EQ(found.verdict, Verdict::Found);
    EXPECT_EQ(found.path, opened);
    EXPECT_EQ(found.file, open.value());
    EXPECT_EQ(files.lookup("other.bin").file, nullptr);
    EXPECT_EQ(files.lookup("../image.bin").verdict, Verdict::AccessViolation);

    files.setOpenFiles({});
    EXPECT_EQ(files.lookup("image.bin").path, "/elsewhere/image.bin");
    EXPECT_EQ(files.lookup("image.bin").file, nullptr);
    ::unlink(opened.c_str());
    ::rmdir(folder);
}

// Every list the writer sets contains x.bin, under /b for even i and /a for odd i. A lookup that
// finds nothing would therefore have seen a list in the middle of being replaced.
TEST(ServedFiles, LookupsWhileAnotherThreadChangesThePaths)
{
    ServedFiles files({"/a/x.bin"});
    std::thread writer([&files] {
        for (int i = 0; i < 2000; ++i)
            files.setPaths({i % 2 ? "/a/x.bin" : "/b/x.bin", "/c/y.bin"});
    });
    for (int i = 0; i < 2000; ++i) {
        const ServedFiles::Lookup lookup = files.lookup("x.bin");
        ASSERT_EQ(lookup.verdict, Verdict::Found);
        ASSERT_TRUE(lookup.path == "/a/x.bin" || lookup.path == "/b/x.bin") << lookup.path;
    }
    // The writer uses files by reference, so it has to finish before files goes out of scope.
    writer.join();
}

} // namespace
