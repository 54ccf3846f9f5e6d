// Two programs changing one settings file at the same time, as two Velmora
// windows do.

#include "platform/IniFile.h"
#include "provisioning/MacAddress.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

namespace {

class ConcurrentWritersTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Runs the helper twice at once; the output of each, or a failure.
    std::array<QByteArray, 2> runTogether(const std::array<QStringList, 2> &arguments)
    {
        std::array<std::unique_ptr<QProcess>, 2> processes;
        for (size_t i = 0; i < processes.size(); ++i) {
            processes[i] = std::make_unique<QProcess>();
            processes[i]->start(QStringLiteral(SETTINGS_STRESS_HELPER), arguments[i]);
            EXPECT_TRUE(processes[i]->waitForStarted(10000)) << qPrintable(processes[i]->errorString());
        }
        // Both are up: let them go together.
        for (const auto &process : processes) {
            process->write("go\n");
            EXPECT_TRUE(process->waitForBytesWritten(10000));
        }
        std::array<QByteArray, 2> outputs;
        for (size_t i = 0; i < processes.size(); ++i) {
            QProcess &process = *processes[i];
            EXPECT_TRUE(process.waitForFinished(240000)) << "helper " << i << " did not end";
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
            outputs[i] = process.readAllStandardOutput();
        }
        return outputs;
    }

    QTemporaryDir m_dir;
    const QString m_path = m_dir.filePath(QStringLiteral("Velmora.ini"));
};

TEST_F(ConcurrentWritersTest, TwoWindowsTakingMacAddressesNeverShareOne)
{
    constexpr int kPerWindow = 500;
    // The run crosses a carry of the fourth octet.
    const QString first = QStringLiteral("00:11:22:00:FE:80");
    ASSERT_TRUE(platform::WriteIniText("Config", "MAC", first, m_path));
    const QString count = QString::number(kPerWindow);
    const auto outputs = runTogether({QStringList{"take", m_path, count}, QStringList{"take", m_path, count}});

    QStringList all;
    QSet<QString> ofFirst;
    for (const QByteArray &output : outputs) {
        const QStringList taken = QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(taken.size(), kPerWindow);
        // Each window's own addresses only ever go up.
        for (qsizetype i = 1; i < taken.size(); ++i)
            EXPECT_LT(provisioning::CompareMacInRange(taken[i - 1], taken[i]).value_or(1), 0) << i;
        all += taken;
        if (ofFirst.isEmpty())
            ofFirst = QSet<QString>(taken.begin(), taken.end());
    }
    ASSERT_EQ(all.size(), 2 * kPerWindow);
    std::sort(all.begin(), all.end());
    // Sorted text is address order here: the same prefix, upper-case hex.
    QString expected = first;
    for (const QString &address : std::as_const(all)) {
        ASSERT_EQ(address, expected) << "an address was given twice or skipped";
        expected = *provisioning::NextMacAddress(expected);
    }
    EXPECT_EQ(platform::ReadIniText("Config", "MAC", "-", m_path), expected);

    // Proof that they really ran at the same time, and that the lock is fair:
    // waiters queue up, so the windows take turns instead of one running
    // its whole series while the other waits (about 900 turns of 999 here).
    int turns = 0;
    for (qsizetype i = 1; i < all.size(); ++i)
        turns += ofFirst.contains(all[i]) != ofFirst.contains(all[i - 1]);
    RecordProperty("turns", turns);
    EXPECT_GT(turns, 10) << "the two windows did not take turns";
}

TEST_F(ConcurrentWritersTest, TwoSaversKeepEachOthersKeys)
{
    constexpr int kPerSaver = 300;
    const QByteArray start = "; bench 3\r\n[Config]\r\nMAC=00:11:22:00:00:10\r\n";
    {
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(start);
    }
    const QString count = QString::number(kPerSaver);
    runTogether({QStringList{"save", m_path, "A", count}, QStringList{"save", m_path, "B", count}});

    QFile file(m_path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith(start));
    for (const char *name : {"A", "B"}) {
        for (int i = 0; i < kPerSaver; ++i) {
            const QString key = QStringLiteral("%1-%2").arg(QLatin1String(name)).arg(i);
            ASSERT_EQ(platform::ReadIniText("Keys", key, "<lost>", m_path), QString::number(i)) << qPrintable(key);
        }
    }
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Velmora.ini"});
}

} // namespace
