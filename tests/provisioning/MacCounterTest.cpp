// The MAC counter's rules, against a real settings file.

#include "provisioning/MacCounter.h"
#include "platform/IniFile.h"
#include "provisioning/MacAddress.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace provisioning;

namespace {

const QString kNoKey = QStringLiteral("<no MAC key>");

class MacCounterTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // kNoKey leaves the key out; the file always has another key of its own.
    void writeMac(const QString &mac) const
    {
        QByteArray ini = "[Config]\r\nBaudrate=8\r\n";
        if (mac != kNoKey)
            ini += "MAC=" + mac.toUtf8() + "\r\n";
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ini);
    }

    QString fileMac() const { return platform::ReadIniText("Config", "MAC", kNoKey, m_path); }

    QTemporaryDir m_dir;
    const QString m_path = m_dir.filePath(QStringLiteral("Velmora.ini"));
};

const QString kUsedUp = kMacExhausted;

TEST_F(MacCounterTest, TakeHandsOutTheLaterAddressAndNeverOneAtOrBelowTheFile)
{
    using S = MacTake::Status;
    struct Case
    {
        const char *what;
        QString file;
        QString window;
        bool typed;
        S status;
        QString address; // also: with a refusal the file stays as it was
    };
    const Case cases[] = {
        {"another window advanced", "00:11:22:00:00:10", "00:11:22:00:00:05", false, S::Taken, "00:11:22:00:00:10"},
        {"window ahead of the file", "00:11:22:00:00:05", "00:11:22:00:00:10", false, S::Taken, "00:11:22:00:00:10"},
        {"typed behind the file", "00:11:22:00:00:10", "00:11:22:00:00:05", true, S::Taken, "00:11:22:00:00:10"},
        {"typed ahead, skipping", "00:11:22:00:00:10", "00:11:22:00:01:00", true, S::Taken, "00:11:22:00:01:00"},
        {"one range in either case", "aa:bb:cc:00:00:10", "AA:BB:CC:00:00:20", false, S::Taken, "AA:BB:CC:00:00:20"},
        {"carry counts as later", "00:11:22:00:00:FF", "00:11:22:00:01:00", false, S::Taken, "00:11:22:00:01:00"},
        {"other range, not typed", "00:11:22:00:00:10", "66:77:88:00:00:00", false, S::Taken, "00:11:22:00:00:10"},
        {"other range, typed", "00:11:22:00:00:10", "66:77:88:00:00:00", true, S::Taken, "66:77:88:00:00:00"},
        {"no key: the first run's own value", kNoKey, "00:11:22:00:00:10", false, S::Taken, "00:11:22:00:00:10"},
        {"no key, typed", kNoKey, "00:11:22:00:00:10", true, S::Taken, "00:11:22:00:00:10"},
        {"file garbage, not typed", "hello", "00:11:22:00:00:10", false, S::Taken, "00:11:22:00:00:10"},
        {"nothing anywhere", kNoKey, "hello", false, S::NotAnAddress, ""},
        {"file garbage, typed", "hello", "00:11:22:00:00:10", true, S::Taken, "00:11:22:00:00:10"},
        {"typed garbage", "00:11:22:00:00:10", "00:11:22:00:00", true, S::NotAnAddress, ""},
        {"window garbage, not typed", "00:11:22:00:00:10", "", false, S::Taken, "00:11:22:00:00:10"},
        {"file used up, not typed", kUsedUp, "00:11:22:FF:FF:F0", false, S::Exhausted, ""},
        {"file used up, new range typed", kUsedUp, "66:77:88:00:00:00", true, S::Taken, "66:77:88:00:00:00"},
        {"window used up, file moved on", "66:77:88:00:00:07", kUsedUp, false, S::Taken, "66:77:88:00:00:07"},
        {"both used up", kUsedUp, kUsedUp, true, S::Exhausted, ""},
        {"window used up, no key", kNoKey, kUsedUp, false, S::Exhausted, ""},
        {"last of the range", "00:11:22:FF:FF:FE", "00:11:22:FF:FF:FF", false, S::Taken, "00:11:22:FF:FF:FF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeMac(c.file);
        const MacTake result = MacCounter(m_path).take(c.window, c.typed);
        EXPECT_EQ(result.status, c.status) << qPrintable(result.reason);
        if (c.status == S::Taken) {
            EXPECT_EQ(result.address, c.address);
            EXPECT_EQ(result.next, NextMacAddress(c.address).value_or(kMacExhausted));
            EXPECT_EQ(fileMac(), result.next) << "the next address is saved before the board gets this one";
        } else {
            EXPECT_TRUE(result.address.isEmpty());
            EXPECT_FALSE(result.reason.isEmpty());
            EXPECT_EQ(fileMac(), c.file);
        }
    }
}

// Only an address a board may have leaves the counter: a group, broadcast
// or zero one is refused by name before anything is sent, wherever it came
// from, and the file keeps it so that the user sees what to fix.
TEST_F(MacCounterTest, NeverHandsOutAnAddressNoBoardMayHave)
{
    struct Case
    {
        const char *what;
        QString file;
        QString window;
        bool typed;
        const char *named; // the address the refusal names
        const char *why;
    };
    const Case cases[] = {
        {"group in the file", "01:00:5E:00:00:01", "01:00:5E:00:00:01", false, "01:00:5E:00:00:01", "group"},
        {"group, lower case", "01:00:5e:00:00:01", "", false, "01:00:5E:00:00:01", "group"},
        {"last but one of all", "FF:FF:FF:FF:FF:FE", "FF:FF:FF:FF:FF:FE", false, "FF:FF:FF:FF:FF:FE", "group"},
        {"broadcast", "FF:FF:FF:FF:FF:FF", "FF:FF:FF:FF:FF:FE", false, "FF:FF:FF:FF:FF:FF", "broadcast"},
        {"group typed", "hello", "33:33:00:00:00:01", true, "33:33:00:00:00:01", "group"},
        {"group typed over a used-up file", kUsedUp, "03:00:00:00:00:00", true, "03:00:00:00:00:00", "group"},
        {"the first run's default", kNoKey, "00:00:00:00:00:00", false, "00:00:00:00:00:00", "zero"},
        {"zero typed", "00:11:22:00:00:10", "00:00:00:00:00:00", true, "00:00:00:00:00:00", "zero"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeMac(c.file);
        const MacTake result = MacCounter(m_path).take(c.window, c.typed);
        EXPECT_EQ(result.status, MacTake::Status::NotAnAddress);
        EXPECT_TRUE(result.address.isEmpty());
        EXPECT_TRUE(result.reason.contains(QLatin1StringView(c.named))) << qPrintable(result.reason);
        EXPECT_TRUE(result.reason.contains(QLatin1StringView(c.why))) << qPrintable(result.reason);
        EXPECT_EQ(fileMac(), c.file);
    }

    // The last address of the highest usable range: after it, nothing.
    writeMac(QStringLiteral("FE:FF:FF:FF:FF:FF"));
    const MacTake last = MacCounter(m_path).take(QString(), false);
    EXPECT_EQ(last.status, MacTake::Status::Taken);
    EXPECT_EQ(last.address, QStringLiteral("FE:FF:FF:FF:FF:FF"));
    EXPECT_EQ(last.next, kMacExhausted);
    EXPECT_EQ(MacCounter(m_path).take(QString(), false).status, MacTake::Status::Exhausted);
}

TEST_F(MacCounterTest, TakeFromAFileThatCannotBeChangedTakesNothing)
{
    ASSERT_TRUE(QDir().mkdir(m_path));
    const MacTake result = MacCounter(m_path).take("00:11:22:00:00:10", true);
    EXPECT_EQ(result.status, MacTake::Status::SaveFailed);
    EXPECT_TRUE(result.address.isEmpty());
    EXPECT_FALSE(result.reason.isEmpty());
}

TEST_F(MacCounterTest, GiveBackReturnsTheAddressOnlyWhenNoOtherWindowTookOne)
{
    using S = MacGiveBack;
    struct Case
    {
        const char *what;
        QString file;
        QString taken;
        QString next;
        S status;
        QString fileAfter;
    };
    const Case cases[] = {
        {"nobody took one", "00:11:22:00:00:11", "00:11:22:00:00:10", "00:11:22:00:00:11", S::Returned,
         "00:11:22:00:00:10"},
        {"another window took one", "00:11:22:00:00:12", "00:11:22:00:00:10", "00:11:22:00:00:11", S::Skipped,
         "00:11:22:00:00:12"},
        {"the range's last address", kUsedUp, "00:11:22:FF:FF:FF", kUsedUp, S::Returned, "00:11:22:FF:FF:FF"},
        {"another window switched range", "66:77:88:00:00:00", "00:11:22:00:00:10", "00:11:22:00:00:11", S::Skipped,
         "66:77:88:00:00:00"},
        {"key gone", kNoKey, "00:11:22:00:00:10", "00:11:22:00:00:11", S::Skipped, kNoKey},
        // Not what take() returns: it would put the counter back by five.
        {"not a pair from take", "00:11:22:00:00:10", "00:11:22:00:00:05", "00:11:22:00:00:10", S::Skipped,
         "00:11:22:00:00:10"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeMac(c.file);
        const base::Result<MacGiveBack> result = MacCounter(m_path).giveBack(c.taken, c.next);
        ASSERT_TRUE(result) << result.reason();
        EXPECT_EQ(result.value(), c.status);
        EXPECT_EQ(fileMac(), c.fileAfter);
    }

    // A returned address is the next one handed out (the window shows it
    // again).
    writeMac("00:11:22:00:00:10");
    const MacCounter counter(m_path);
    const MacTake first = counter.take("00:11:22:00:00:10", false);
    const base::Result<MacGiveBack> back = counter.giveBack(first.address, first.next);
    ASSERT_TRUE(back) << back.reason();
    ASSERT_EQ(back.value(), S::Returned);
    EXPECT_EQ(counter.take(first.address, false).address, first.address);
}

TEST(MacKeepOnSave, AFullSaveNeverMovesTheCounterBack)
{
    struct Case
    {
        const char *what;
        std::optional<QString> file;
        QString window;
        bool typed;
        QString saved;
    };
    const Case cases[] = {
        {"set by Velmora, file moved on", "00:11:22:00:00:12", "00:11:22:00:00:10", false, "00:11:22:00:00:12"},
        {"set by Velmora, file behind", "00:11:22:00:00:05", "00:11:22:00:00:10", false, "00:11:22:00:00:05"},
        {"set by Velmora, file used up", kUsedUp, "00:11:22:FF:FF:F0", false, kUsedUp},
        {"set by Velmora, empty value", "", "00:11:22:00:00:10", false, ""},
        {"set by Velmora, no key", std::nullopt, "00:00:00:00:00:00", false, "00:00:00:00:00:00"},
        {"typed behind the file", "00:11:22:00:00:12", "00:11:22:00:00:10", true, "00:11:22:00:00:12"},
        {"typed behind, either case", "aa:bb:cc:00:00:12", "AA:BB:CC:00:00:10", true, "aa:bb:cc:00:00:12"},
        {"typed equal", "00:11:22:00:00:12", "00:11:22:00:00:12", true, "00:11:22:00:00:12"},
        {"typed ahead", "00:11:22:00:00:12", "00:11:22:00:00:20", true, "00:11:22:00:00:20"},
        {"typed other range", "00:11:22:00:00:12", "66:77:88:00:00:00", true, "66:77:88:00:00:00"},
        {"typed after used up", kUsedUp, "66:77:88:00:00:00", true, "66:77:88:00:00:00"},
        {"typed, no key", std::nullopt, "66:77:88:00:00:00", true, "66:77:88:00:00:00"},
        {"typed text", "00:11:22:00:00:12", "ask Kim", true, "ask Kim"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MacCounter::keepOnSave(c.file, c.window, c.typed), c.saved);
    }
}

} // namespace
