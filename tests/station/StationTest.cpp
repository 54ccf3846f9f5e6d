// A station on a pseudo-terminal board: how a job's end comes, and what
// its record row says.

#include "station/Station.h"
#include "provisioning/ImageServer.h"
#include "provisioning/ImageServing.h"
#include "support/Csv.h"
#include "support/HeldUdpPort.h"
#include "support/Pty.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>

using testsupport::Pty;

namespace {

// Runs a station against a pseudo-terminal and collects what it signals: m_finished when the
// board's part ends, m_kept when the record row is dealt with too, and m_recordFailures for rows
// that could not be written. The record goes to a temporary data folder, so tests neither see nor
// touch each other's rows.
class StationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dataDir.isValid());
        m_savedXdgData = qgetenv("XDG_DATA_HOME");
        // Set before the station is made, so that it can't pick up the user's own data folder.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataDir.path()));
        m_station = std::make_unique<station::Station>();
        QObject::connect(m_station.get(), &station::Station::finished,
                         [this](const station::JobEnd &end) { m_finished.push_back(end); });
        // With no job kept yet, the first `kept` must find one finished job, the second must find
        // two, and so on. This fails if the two signals swap places or if another job finishes in
        // between.
        QObject::connect(m_station.get(), &station::Station::kept, [this](const station::JobEnd &end) {
            // The board's part was told first.
            EXPECT_EQ(m_finished.size(), m_kept.size() + 1);
            m_kept.push_back(end);
        });
        QObject::connect(m_station.get(), &station::Station::recordFailed,
                         [this](const QString &error) { m_recordFailures << error; });
    }
    void TearDown() override
    {
        // The station goes first, while its data folder variable and the lists its signals fill
        // are still in place.
        m_station.reset();
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing, so both states are restored as they were.
        if (m_savedXdgData.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_savedXdgData);
    }

    QString recordPath() const { return m_dataDir.path() + QStringLiteral("/velmora/provisioning.csv"); }

    // The station gets two names: "COM3" for people and the pseudo-terminal's slave path as the
    // device to open. A failed assertion leaves only this helper, and the test goes on.
    void openOnBoard()
    {
        ASSERT_TRUE(m_board.isValid());
        const base::Result<void> opened =
            m_station->open(QStringLiteral("COM3"), m_board.slavePath(), console::LineSettings());
        ASSERT_TRUE(opened) << opened.reason();
    }

    // Since `kept` follows `finished`, m_finished is filled as well once this returns true.
    bool waitForKept(std::size_t count)
    {
        return testsupport::WaitUntil([&] { return m_kept.size() >= count; });
    }

    QTemporaryDir m_dataDir;
    QByteArray m_savedXdgData;
    Pty m_board;
    std::unique_ptr<station::Station> m_station;
    std::vector<station::JobEnd> m_finished;
    std::vector<station::JobEnd> m_kept;
    QStringList m_recordFailures;
};

TEST_F(StationTest, AJobEndsFromTheEventLoopInTwoStepsAndItsRowNamesTheStation)
{
    openOnBoard();
    m_station->start(station::BoardIpJob(0xC0A80164), QStringLiteral("Series A"));
    EXPECT_TRUE(m_finished.empty()) << "an end told from within start()";
    EXPECT_TRUE(m_station->isBusy());
    const QByteArray line("setenv ipaddr 192.168.1.100\n\r");
    // Reading also runs the event loop while it waits, which lets the station send from this same
    // thread.
    EXPECT_EQ(m_board.read(int(line.size()), 10000), line);
    ASSERT_TRUE(waitForKept(1));
    EXPECT_FALSE(m_station->isBusy());

    const station::JobEnd &end = m_kept[0];
    EXPECT_TRUE(end.ok()) << end.result.reason.toStdString();
    EXPECT_EQ(end.label, QStringLiteral("board-ip"));
    // `recorded` has three states: empty when the job leaves no row, true when its row was
    // written, false when the row was lost. So it is checked for a value before it is read.
    ASSERT_TRUE(end.recorded);
    EXPECT_TRUE(*end.recorded);
    EXPECT_FALSE(end.rowLost());
    EXPECT_EQ(end.entry.port, QStringLiteral("COM3"));
    EXPECT_EQ(end.entry.device, m_board.slavePath());
    EXPECT_EQ(end.entry.boardType, QStringLiteral("Series A"));
    QFile record(recordPath());
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    QByteArray text = record.readAll();
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3); // the byte order mark, for spreadsheets
    const std::optional<std::vector<QStringList>> rows = testsupport::ParseCsv(text);
    ASSERT_TRUE(rows);
    // Must stop the test on failure, because the lines below index the second row.
    ASSERT_EQ(rows->size(), 2u) << "a header and one row";
    EXPECT_TRUE(rows->at(1).contains(QStringLiteral("board-ip")));
    EXPECT_TRUE(rows->at(1).contains(QStringLiteral("COM3")));
}

TEST_F(StationTest, AJobWithoutARowIsKeptAtOnce)
{
    openOnBoard();
    m_station->start(station::LineJob("printenv"), QString());
    ASSERT_TRUE(waitForKept(1));
    EXPECT_FALSE(m_kept[0].recorded) << "the console keys leave no row";
    // Not even a file with just the header may appear.
    EXPECT_FALSE(QFile::exists(recordPath()));
}

TEST_F(StationTest, ARowThatCannotBeWrittenIsToldAndKeptAsLost)
{
    openOnBoard();
    // A folder where the record file goes: no write can succeed, whoever runs the test.
    ASSERT_TRUE(QDir().mkpath(recordPath()));
    m_station->start(station::ServerIpJob(0xC0A80101), QStringLiteral("Series A"));
    ASSERT_TRUE(waitForKept(1));
    // The job's own result and the fate of its row are separate: a lost row does not turn a good
    // job into a failed one.
    EXPECT_TRUE(m_kept[0].ok()) << "the board's part went well";
    ASSERT_TRUE(m_kept[0].recorded);
    EXPECT_FALSE(*m_kept[0].recorded);
    EXPECT_TRUE(m_kept[0].rowLost());
    ASSERT_EQ(m_recordFailures.size(), 1);
    EXPECT_TRUE(m_recordFailures[0].contains(recordPath())) << m_recordFailures[0].toStdString();
}

TEST_F(StationTest, AJobOnAClosedPortFailsWithoutSendingAndStillLeavesItsRow)
{
    // openOnBoard() is left out on purpose, so the station has no port when the job starts.
    m_station->start(station::ResetJob(false), QStringLiteral("Series A"));
    ASSERT_TRUE(waitForKept(1));
    EXPECT_FALSE(m_kept[0].ok());
    EXPECT_EQ(m_kept[0].result.reason, QStringLiteral("the port was lost"));
    ASSERT_TRUE(m_kept[0].recorded);
    // The row was written, and what it tells is the failure: `recorded` is about the row,
    // `entry.ok` about the job.
    EXPECT_TRUE(*m_kept[0].recorded);
    EXPECT_FALSE(m_kept[0].entry.ok);
}

TEST_F(StationTest, TheImageServerServesAsTheSettingsAskAndGivesTheBoardItsWindow)
{
    provisioning::ImageServerSettings settings;
    settings.port = 0; // any free port
    settings.windowSize = 8;
    const base::Result<void> started = m_station->startImageServer(settings, QStringLiteral("COM3 (station test)"));
    ASSERT_TRUE(started) << started.reason();
    ASSERT_NE(m_station->imageServer(), nullptr);
    EXPECT_TRUE(m_station->imageServer()->isServing());
    // Port 0 in the settings asks for any free port; the server must report the one it really got.
    EXPECT_NE(m_station->imageServer()->port(), 0);
    EXPECT_EQ(m_station->boardTftpWindow(), 8);

    // Another server serves: none of the station's own, and the board's
    // environment is left alone.
    settings.enabled = false;
    // The station still has its server from above, so this also checks that a start with `enabled`
    // off takes the old one away. Having no server is a success here, not an error.
    ASSERT_TRUE(m_station->startImageServer(settings, QStringLiteral("COM3 (station test)")));
    EXPECT_EQ(m_station->imageServer(), nullptr);
    EXPECT_EQ(m_station->boardTftpWindow(), 0);
}

// The one way both front ends start the server: each refusal says why.
TEST(StartImageServerTest, SettingsThatAreNoPortAndAPortTakenAreRefused)
{
    provisioning::ImageServerSettings settings;
    // Above 65535, the highest port. Cut to 16 bits it would become 4464, so a silent conversion
    // would serve on a wrong port instead of refusing.
    settings.port = 70000;
    const base::Result<std::unique_ptr<provisioning::ImageServer>> badPort =
        station::StartImageServer(settings, QStringLiteral("COM3 (station test)"));
    ASSERT_FALSE(badPort);
    EXPECT_NE(badPort.reason().find("Port=70000"), std::string::npos) << badPort.reason();

    // Keeps its port until the end of the test, so the later start has to ask for a free one with
    // port 0.
    const testsupport::HeldUdpPort held;
    ASSERT_NE(held.port(), 0);
    settings.port = held.port();
    const base::Result<std::unique_ptr<provisioning::ImageServer>> taken =
        station::StartImageServer(settings, QStringLiteral("COM3 (station test)"));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.systemError(), EADDRINUSE) << taken.reason();

    settings.port = 0;
    const base::Result<std::unique_ptr<provisioning::ImageServer>> served =
        station::StartImageServer(settings, QStringLiteral("COM3 (station test)"));
    ASSERT_TRUE(served) << served.reason();
    ASSERT_NE(served.value(), nullptr);
    EXPECT_TRUE(served.value()->isServing());

    settings.enabled = false;
    const base::Result<std::unique_ptr<provisioning::ImageServer>> elsewhere =
        station::StartImageServer(settings, QStringLiteral("COM3 (station test)"));
    ASSERT_TRUE(elsewhere) << elsewhere.reason();
    // A good result may hold a null pointer, so callers have to check the value as well as the
    // result.
    EXPECT_EQ(elsewhere.value(), nullptr);
}

} // namespace
