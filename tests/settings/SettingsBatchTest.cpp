// One save of the main dialog's keys: what goes in, what is mended, what is
// refused, and what the result tells.

#include "platform/IniFile.h"
#include "provisioning/ImageKind.h"
#include "provisioning/MacCounter.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// The image paths' keys, as their rows have them.
constexpr const settings::TextKey &kUBootKey = provisioning::Describe(provisioning::ImageKind::UBoot).settingsKey;
constexpr const settings::TextKey &kKernelKey = provisioning::Describe(provisioning::ImageKind::Kernel).settingsKey;
constexpr const settings::TextKey &kLogoKey = provisioning::Describe(provisioning::ImageKind::Logo).settingsKey;

// Points the global g_szIniPath at a file in a fresh temporary folder for the length of one test.
// The batch takes no path of its own, so this swap is what keeps a save away from the real
// settings.
class SettingsBatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_savedPath = g_szIniPath;
        // Only the path is set; no file exists until a test or a save creates one.
        g_szIniPath = m_dir.filePath(QStringLiteral("Velmora.ini"));
    }
    void TearDown() override { g_szIniPath = m_savedPath; }

    // A failed assertion here leaves this helper only, not the calling test. The file is opened
    // without text translation, so the CR LF pairs in `content` reach the disk unchanged.
    static void writeIni(const QByteArray &content)
    {
        QFile file(g_szIniPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(content), content.size());
    }
    // The marker text keeps a missing file distinct from an empty one when a comparison fails.
    static QByteArray readIni()
    {
        QFile file(g_szIniPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("<unreadable>");
    }

    QTemporaryDir m_dir;
    QString m_savedPath;
};

TEST_F(SettingsBatchTest, LineEndsAtTheEndAreDroppedAndTheValueIsSaved)
{
    const QString path = QStringLiteral("/home/기술자/이미지/uImage");
    for (const char *end : {"\n", "\r\n", "\r", "\r\n\r\n", "\n\r"}) {
        SCOPED_TRACE(QByteArray(end).toHex().toStdString());
        settings::SettingsBatch batch;
        batch.add(kKernelKey, path + QString::fromLatin1(end));
        provisioning::MacCounter::addToSave(batch, QStringLiteral("00:11:22:33:44:55") + QString::fromLatin1(end), true);
        const base::Result<settings::SavedSettings> result = batch.write();
        ASSERT_TRUE(result) << result.reason();
        EXPECT_TRUE(result.value().refused.isEmpty()) << qPrintable(result.value().refused.join('|'));
        // Compares the whole file, so a stray blank line, a changed key order or a bare LF would
        // fail too. With no file beforehand, the save also has to write the section header itself.
        EXPECT_EQ(readIni(), "[Config]\r\nKernel=" + path.toUtf8() + "\r\nMAC=00:11:22:33:44:55\r\n");
        // Every round expects the same bytes, so a file left over from the last one would hide a
        // save that wrote nothing.
        ASSERT_TRUE(QFile::remove(g_szIniPath));
    }
}

TEST_F(SettingsBatchTest, AValueThatCannotBeStoredIsRefusedAloneAndNamed)
{
    // There is no MAC line here, so a refused MAC address has no old value to fall back on.
    const QByteArray before = "[Config]\r\nU-Boot=/old/u-boot.bin\r\nKernel=/old/uImage\r\nFPGA=/old/logo.jpg\r\n";
    struct Case
    {
        settings::TextKey key;
        QString value;
    };
    // Each value has a line break or a NUL inside it, where dropping line ends at the end can't
    // help.
    const Case cases[] = {
        {kKernelKey, QStringLiteral("/images/uImage\nreset")},
        {kKernelKey, QStringLiteral("/images/\ruImage\n")}, // mending the end leaves the CR inside
        {kKernelKey, QStringLiteral("/images/u") + QChar(0) + QStringLiteral("Image")},
        {settings::kMacKey, QStringLiteral("00:11:22\n:33:44:55")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.toUtf8().toHex().toStdString());
        writeIni(before);
        settings::SettingsBatch batch;
        batch.add(settings::kBaudrateKey, 5);
        batch.add(kUBootKey, QStringLiteral("/new/u-boot.bin"));
        // Compares the names' text, not their pointers. The MAC address goes in through
        // MacCounter, so its own way into the batch is tested as well.
        if (QLatin1String(c.key.name) == QLatin1String(settings::kMacKey.name))
            provisioning::MacCounter::addToSave(batch, c.value, true);
        else
            batch.add(c.key, c.value);
        // Added after the bad value on purpose: a batch that stopped at the first refusal would
        // leave the old logo path in place.
        batch.add(kLogoKey, QStringLiteral("/new/logo.jpg"));

        const base::Result<settings::SavedSettings> result = batch.write();
        // A refused key does not make the save fail; it is reported only in the `refused` list.
        ASSERT_TRUE(result) << result.reason();
        const QStringList &refused = result.value().refused;
        ASSERT_EQ(refused.size(), 1);
        EXPECT_TRUE(refused[0].contains(QStringLiteral("\"%1\"").arg(QLatin1String(c.key.name))))
            << qPrintable(refused[0]);

        // Everything else went in; the refused key kept what it had.
        const QString section = QString::fromLatin1(settings::kSection);
        EXPECT_EQ(platform::ReadIniText(section, "Baudrate", "-", g_szIniPath), "5");
        EXPECT_EQ(platform::ReadIniText(section, "U-Boot", "-", g_szIniPath), "/new/u-boot.bin");
        EXPECT_EQ(platform::ReadIniText(section, "FPGA", "-", g_szIniPath), "/new/logo.jpg");
        EXPECT_EQ(platform::ReadIniText(section, "Kernel", "-", g_szIniPath), "/old/uImage");
        // "-" is the default given to the read, so getting it back means that no MAC key was
        // written.
        EXPECT_EQ(platform::ReadIniText(section, settings::kMacKey.name, "-", g_szIniPath), "-");
    }
}

TEST_F(SettingsBatchTest, AFileThatCannotBeWrittenSavesNothingAndSaysWhy)
{
    ASSERT_TRUE(QDir().mkdir(g_szIniPath)); // a folder in its place fails even for root
    settings::SettingsBatch batch;
    batch.add(settings::kBaudrateKey, 5);
    // This value would be refused by itself, but the failure of the whole file must win over it.
    batch.add(kKernelKey, QStringLiteral("two\nlines"));
    const base::Result<settings::SavedSettings> result = batch.write();
    // Nothing was saved, so there is no list of keys left out either.
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(platform::ReasonText(result), qt_error_string(EISDIR));
    EXPECT_EQ(result.systemError(), EISDIR);
    // The failed save must not have replaced the folder with a file.
    EXPECT_TRUE(QFileInfo(g_szIniPath).isDir());
}

} // namespace
