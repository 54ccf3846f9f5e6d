// What is checked about an image before anything goes to the board: one
// row per rule, in both set-ups (Velmora's own TFTP server or another one).

#include "provisioning/ImageChecks.h"
#include "platform/ResultText.h"
#include "provisioning/BoardTypes.h"
#include "provisioning/ImageHash.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace provisioning;

namespace {

// Passed both to MaxImageSize, which sizes the oversized file, and to CheckImage, so both go by
// the limit of the same board.
constexpr int kSeriesB = 1;

// Fills a fresh work folder with one of each thing a path can lead to: plain files, folders, a
// symbolic link, a FIFO and a socket. The table rows name them relative to that folder.
class ImageChecksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("other")));
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("images.d")));
        write(QStringLiteral("uImage"), QByteArray(4096, 'k'));
        // The same bare name as the kernel above but another size and content, so these are two
        // different files.
        write(QStringLiteral("other/uImage"), QByteArray(100, 'o'));
        // The two names lie on either side of the length limit: 127 bytes must pass, 128 must be
        // refused.
        write(QString(127, QLatin1Char('n')), QByteArray(10, 'n'));
        write(QString(128, QLatin1Char('n')), QByteArray(10, 'n'));
        // One byte over the kernel's limit. The size is set with resize, so the content need not
        // be written.
        QFile big(m_dir.filePath(QStringLiteral("uImage-big")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly)
                    && big.resize(qint64(MaxImageSize(ImageKind::Kernel, kSeriesB)) + 1));
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("link")));
        ASSERT_TRUE(
            QFile::link(m_dir.filePath(QStringLiteral("uImage")), m_dir.filePath(QStringLiteral("link/uImage"))));
        // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would
        // hang the test instead of failing it.
        ASSERT_EQ(::mkfifo(QFile::encodeName(m_dir.filePath(QStringLiteral("pipe.img"))).constData(), 0600), 0);
        m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(m_socket, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray socketPath = QFile::encodeName(m_dir.filePath(QStringLiteral("socket.img")));
        // Strictly less, so that at least one zero byte of the cleared address remains after the
        // copied path.
        ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
        // It is the bind that creates socket.img in the folder.
        ASSERT_EQ(::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    }
    void TearDown() override
    {
        // SetUp can stop before the socket is made; the descriptor is then still -1.
        if (m_socket >= 0)
            ::close(m_socket);
    }

    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_dir.filePath(name));
        // A failed assertion returns from this helper only, but it is recorded as fatal, so a
        // failure during SetUp still keeps the test body from running.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) << name.toStdString();
    }

    // A path of the table: below the work folder unless absolute; empty stays empty.
    QString pathOf(const char *name) const
    {
        // An empty name stands for no image chosen. Joined to the work folder it would become the
        // folder itself, and the row without any path would test something else.
        const QString text = QString::fromUtf8(name);
        if (text.isEmpty() || QDir::isAbsolutePath(text))
            return text;
        return m_dir.filePath(text);
    }

    QTemporaryDir m_dir;
    int m_socket = -1;
};

} // namespace

TEST_F(ImageChecksTest, EachRuleInOneRow)
{
    // The table keeps only pointers into these two strings, so they have to outlive it.
    const std::string n127(127, 'n');
    const std::string n128(128, 'n');
    struct Case
    {
        const char *label;
        ImageKind kind;
        const char *paths[4]; // U-Boot, kernel, logo, root file system
        bool servedHere;
        const char *refusal; // what the refusal says; nullptr: the image may go
        const char *warning; // nullptr: no warning
        qint64 size;         // of the opened file; -1: none opened
    };
    // Several rows come in pairs that differ only in who serves the files. A missing kernel is
    // refused when served here but passes with a warning when served elsewhere, and two files
    // sharing a bare name clash only when served here. A missing root file system, a folder and a
    // device are refused in set-ups of either sort or in the one where a missing kernel would
    // pass.
    const Case cases[] = {
        {"a plain kernel", ImageKind::Kernel, {"", "uImage", "", ""}, true, nullptr, nullptr, 4096},
        {"a name of 127 bytes goes", ImageKind::Logo, {"", "", n127.c_str(), ""}, true, nullptr, nullptr, 10},
        {"a name of 128 bytes would be cut by U-Boot",
         ImageKind::Logo,
         {"", "", n128.c_str(), ""},
         true,
         "is 128 bytes long",
         nullptr,
         -1},
        {"a missing file, served here",
         ImageKind::Kernel,
         {"", "gone", "", ""},
         true,
         "gone was not found.",
         nullptr,
         -1},
        {"a missing root file system, served elsewhere",
         ImageKind::Rootfs,
         {"", "", "", "gone.ubi"},
         false,
         "gone.ubi was not found.",
         nullptr,
         -1},
        {"a missing kernel, served elsewhere: not on this PC",
         ImageKind::Kernel,
         {"", "gone", "", ""},
         false,
         nullptr,
         "is not on this PC; the board fetches it from its TFTP server",
         -1},
        {"the same file chosen twice", ImageKind::Kernel, {"", "uImage", "uImage", ""}, true, nullptr, nullptr, 4096},
        {"the same file by another path",
         ImageKind::Kernel,
         {"", "uImage", "link/uImage", ""},
         true,
         nullptr,
         nullptr,
         4096},
        {"two files sharing a bare name",
         ImageKind::Kernel,
         {"", "uImage", "other/uImage", ""},
         true,
         "are both called \"uImage\" but are different files",
         nullptr,
         -1},
        {"two files sharing a bare name, served elsewhere",
         ImageKind::Kernel,
         {"", "uImage", "other/uImage", ""},
         false,
         nullptr,
         nullptr,
         4096},
        {"a folder",
         ImageKind::Kernel,
         {"", "images.d", "", ""},
         true,
         "images.d is a folder, not an image file.",
         nullptr,
         -1},
        {"a folder, served elsewhere",
         ImageKind::Kernel,
         {"", "images.d", "", ""},
         false,
         "images.d is a folder, not an image file.",
         nullptr,
         -1},
        {"a path ending in a separator",
         ImageKind::Kernel,
         {"", "images.d/", "", ""},
         false,
         "names a folder, not a kernel image file",
         nullptr,
         -1},
        {"a device",
         ImageKind::UBoot,
         {"/dev/zero", "", "", ""},
         true,
         "/dev/zero is a device, not an image file.",
         nullptr,
         -1},
        {"a device, served elsewhere",
         ImageKind::UBoot,
         {"/dev/zero", "", "", ""},
         false,
         "/dev/zero is a device, not an image file.",
         nullptr,
         -1},
        {"a FIFO",
         ImageKind::Kernel,
         {"", "pipe.img", "", ""},
         false,
         "pipe.img is a FIFO, not an image file.",
         nullptr,
         -1},
        {"a socket",
         ImageKind::Kernel,
         {"", "socket.img", "", ""},
         true,
         "socket.img is a socket, not an image file.",
         nullptr,
         -1},
        {"larger than its NAND region",
         ImageKind::Kernel,
         {"", "uImage-big", "", ""},
         true,
         "larger than its NAND region",
         nullptr,
         -1},
        {"no path at all", ImageKind::Kernel, {"", "", "", ""}, true, "Select a kernel image file!", nullptr, -1},
    };
    // All rows run in the same folder, and the label in the trace tells which one failed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ImagePaths paths;
        // The value of the kind is the index into the row's paths, so the columns of the table
        // must keep the order of ImageKind.
        for (const ImageKind kind : kImageKinds)
            paths[kind] = pathOf(c.paths[static_cast<int>(kind)]);
        const base::Result<ImageCheck> checked = CheckImage(c.kind, paths, kSeriesB, c.servedHere);
        // A refused check has no value to look at, so the row ends after its reason was compared.
        if (c.refusal) {
            EXPECT_FALSE(checked);
            EXPECT_TRUE(platform::ReasonText(checked).contains(QString::fromUtf8(c.refusal))) << checked.reason();
            continue;
        }
        ASSERT_TRUE(checked) << checked.reason();
        const ImageCheck &check = checked.value();
        // Every text contains the empty string, so a row without a warning cannot search for that.
        // It searches for a control character instead, which is not expected in any message, and
        // contains then gives false as wanted.
        EXPECT_EQ(check.warning.contains(QString::fromUtf8(c.warning ? c.warning : "\x01")), c.warning != nullptr)
            << check.warning.toStdString();
        EXPECT_EQ(check.size, c.size);
        // Size and file go together: a kernel left to another server has size -1 and a null file,
        // while an image found here has both. Being fatal, the check also stops a mismatched row
        // from going further.
        ASSERT_EQ(check.file != nullptr, c.size >= 0);
        if (check.file) {
            // The size is asked of the opened file as well, so the reported number and the file
            // itself must agree.
            EXPECT_EQ(qint64(check.file->size()), c.size);
            // Only the last part of the path is kept, as UTF-8 bytes; the folder is not part of
            // the name.
            EXPECT_EQ(check.fileName, QFileInfo(paths[c.kind]).fileName().toUtf8());
        }
    }
}

// The check opens the file; what is read from it afterwards is that file,
// whatever is renamed over its path meanwhile.
TEST_F(ImageChecksTest, TheOpenedFileStaysTheOneThatWasChecked)
{
    const QString path = m_dir.filePath(QStringLiteral("uImage"));
    const QByteArray original = QByteArray(4096, 'k');
    ImagePaths paths;
    paths[ImageKind::Kernel] = path;
    const base::Result<ImageCheck> checked = CheckImage(ImageKind::Kernel, paths, kSeriesB, true);
    ASSERT_TRUE(checked) << checked.reason();
    const ImageCheck &check = checked.value();
    ASSERT_TRUE(check.file);

    // The replacement is also 4096 bytes long, so its size would not give it away; only the digest
    // can tell the two apart.
    write(QStringLiteral("uImage.new"), QByteArray(4096, 'X'));
    // The rename gives the path to the new file. The old one has lost its name but lives on for as
    // long as it is held open.
    ASSERT_EQ(
        std::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData()),
        0);
    // Hashing takes the opened file, not the path. Opening the path again would read the 'X'
    // bytes, and the digest below would differ.
    const base::Result<ImageDigest> hashed = HashImage(*check.file);
    ASSERT_TRUE(hashed) << hashed.reason();
    const ImageDigest &digest = hashed.value();
    EXPECT_EQ(digest.size, original.size());
    EXPECT_EQ(digest.sha256,
              QString::fromLatin1(QCryptographicHash::hash(original, QCryptographicHash::Sha256).toHex()));
    // The answer must be empty although the opened file no longer has a name in the folder.
    EXPECT_EQ(check.file->whatChanged(), "") << "a rename changes no byte of the opened file";
}
