/*
 * Checks which folder UserConfigPath chooses for a settings file, and that the folder exists
 * afterwards. The tests steer it through HOME and XDG_CONFIG_HOME, pointed into a temporary
 * folder. These variables belong to the whole process, so the fixture saves them when it is built
 * and restores them in TearDown.
 */
#include "platform/IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Sets the environment variables for one test and puts them back after.
class UserConfigPathTest : public ::testing::Test
{
protected:
    // Only HOME is set here; each test sets or unsets XDG_CONFIG_HOME itself before it asks for a
    // path.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        home = dir.filePath("home");
        ASSERT_TRUE(QDir().mkpath(home));
        qputenv("HOME", QFile::encodeName(home));
    }

    void TearDown() override
    {
        restore("HOME", savedHome);
        restore("XDG_CONFIG_HOME", savedConfigHome);
    }

    // An empty optional means the variable was not set, which differs from set but empty, so it is
    // unset again.
    static void restore(const char *name, const std::optional<QByteArray> &value)
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

    static std::optional<QByteArray> saved(const char *name)
    {
        return qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
    }

    // Member initialisers run before SetUp, so this holds the value from before the change.
    const std::optional<QByteArray> savedHome = saved("HOME");
    const std::optional<QByteArray> savedConfigHome = saved("XDG_CONFIG_HOME");
    QTemporaryDir dir;
    QString home;
};

TEST_F(UserConfigPathTest, AbsoluteConfigHomeIsUsedAndCreated)
{
    const QString configHome = dir.filePath("not/yet/config");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));

    EXPECT_EQ(platform::UserConfigPath("tool.ini"), configHome + "/tool.ini");
    EXPECT_TRUE(QFileInfo(configHome).isDir());
    EXPECT_FALSE(QFileInfo::exists(home + "/.config"));
}

TEST_F(UserConfigPathTest, WithoutUsableConfigHomeTheHomeConfigFolderIsUsedAndCreated)
{
    for (const char *configHome : {static_cast<const char *>(nullptr), "", "relative/config"}) {
        if (configHome)
            qputenv("XDG_CONFIG_HOME", configHome);
        else
            qunsetenv("XDG_CONFIG_HOME");
        // Removed in each round, so that every value has to create the folder anew.
        QDir(home + "/.config").removeRecursively();

        EXPECT_EQ(platform::UserConfigPath("tool.ini"), home + "/.config/tool.ini")
            << "XDG_CONFIG_HOME=" << (configHome ? configHome : "(unset)");
        EXPECT_TRUE(QFileInfo(home + "/.config").isDir());
    }
    // The relative value must not have created a folder below the working directory either.
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("relative/config")));
}

TEST_F(UserConfigPathTest, PathIsWritableRightAway)
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("fresh")));
    const QString path = platform::UserConfigPath("tool.ini");
    const base::Result<void> written = platform::WriteIniText("S", "k", "1", path);
    EXPECT_TRUE(written) << written.reason();
    // The default is 0, so a 1 can only come from the file.
    EXPECT_EQ(platform::ReadIniInt("S", "k", 0, path), 1);
}

} // namespace
