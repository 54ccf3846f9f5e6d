// New MAC with the production line's pool in PostgreSQL (a real server):
// the address comes from the pool, a refused one goes back, every action
// is recorded there too, and a pool that can't be reached gives nothing.

#include "DialogFixture.h"

#include "PgTestServer.h"
#include "platform/PgConnection.h"
#include "provisioning/MacPool.h"
#include "resources/Resource.h"
#include "support/FullDisk.h"
#include "support/Pty.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTcpServer>

using namespace provisioning;
using testsupport::Pty;
using testsupport::PtyRecorder;

// Drives the dialog with a pseudo-terminal as the board, and with a database as the address pool
// and record store where a test names one. A click makes the dialog send bytes, which m_recorder
// collects; the test then writes the board's answer into m_board and checks the pane, the message
// boxes, the settings file and the database rows. The port has to be mapped before the dialog is
// created, and the recorder has to be cleared before a second exchange is compared on its own.
class PoolDialogTest : public DialogFixture
{
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        m_recorder = std::make_unique<PtyRecorder>(m_board);
    }
    void TearDown() override
    {
        // The recorder outlives the base class's tear-down, so whatever is still sent there has a
        // reader.
        DialogFixture::TearDown();
        m_recorder.reset();
    }

    CVelmoraDlg &connectWithPool(const QString &database, const QString &name)
    {
        // The settings file gets a counter of its own ending in 07, so an address from the file
        // can be told from one drawn from the pool. Both values go in with one arg() call, which
        // replaces in a single pass: a percent sign in the connection string can't swallow the
        // name.
        mapPort(1, m_board.slavePath());
        CVelmoraDlg &dialog =
            createDialog(QStringLiteral("[Config]\r\nMAC=00:00:00:00:00:07\r\n[Pool]\r\nDatabase=%1\r\nName=%2\r\n")
                             .arg(database, name)
                             .toUtf8());
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(clickButton(IDC_BTN_CONNECT));
        return dialog;
    }

    bool newMacIsEnabled() const { return isEnabled(IDC_BTN_NEW_MAC); }

    Pty m_board;
    // Declared after m_board, on which it is built: members are destroyed in reverse order, so the
    // recorder goes first.
    std::unique_ptr<PtyRecorder> m_recorder;
};

TEST_F(PoolDialogTest, AddressesComeFromThePoolAndARefusedOneGoesBack)
{
    // Has to come before the next line, which dereferences TestServer().
    SKIP_WITHOUT_TEST_SERVER();
    ScratchDatabase database(*TestServer());
    const QString name = UniqueName("bench");
    // Ten addresses, ending in 00 to 09. The first one differs from the settings file's 07, so the
    // line expected below proves where the address came from.
    ASSERT_TRUE(MacPool({database.conninfo(), name})
                    .create(QStringLiteral("02:11:22:00:00:00"), QStringLiteral("02:11:22:00:00:09"))
                    .ok());
    CVelmoraDlg &dialog = connectWithPool(database.conninfo(), name);

    const QByteArray line = "setenv ethaddr 02:11:22:00:00:00; saveenv\r";
    ASSERT_TRUE(clickButton(IDC_BTN_NEW_MAC));
    ASSERT_EQ(m_recorder->waitFor(line.size(), 10000), line);
    // The board refuses the variable but still reports the save as OK, so the OK alone must not
    // count as success.
    ASSERT_TRUE(
        m_board.write("=> setenv ethaddr 02:11:22:00:00:00; saveenv\r\n## Error: Can't overwrite \"ethaddr\"\r\n"
                      "Saving Environment to NAND... OK\r\n=> "));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return newMacIsEnabled(); }, 10000));
    EXPECT_EQ(takeMessages().size(), 1);
    // Polled, since the enabled button alone does not prove that the address is back. The pool
    // holds it as a number: 02:11:22:00:00:00 is 0x021122000000.
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return ReadPoolRow(database.conninfo(), name)->next == 0x021122000000u; }, 10000))
        << "the refused address is back in the pool";

    // The same address again, taken this time.
    m_recorder->clear();
    ASSERT_TRUE(clickButton(IDC_BTN_NEW_MAC));
    ASSERT_EQ(m_recorder->waitFor(line.size(), 10000), line);
    ASSERT_TRUE(
        m_board.write("=> setenv ethaddr 02:11:22:00:00:00; saveenv\r\nSaving Environment to NAND... OK\r\n=> "));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return newMacIsEnabled(); }, 10000));
    EXPECT_TRUE(takeMessages().isEmpty());
    EXPECT_EQ(ReadPoolRow(database.conninfo(), name)->next, 0x021122000001u);
    // With a pool the edit shows the address just sent, while the settings file's counter would
    // already show the next one.
    EXPECT_EQ(dialog.control<QLineEdit>(IDC_EDIT_MAC)->text(), QStringLiteral("02:11:22:00:00:00"));

    // Both attempts are in the line's record, the refusal with its reason.
    platform::PgConnection connection;
    ASSERT_TRUE(connection.open(database.conninfo(), {}));
    bool recorded = false;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            // PostgreSQL sorts false before true, so the refusal is row 0 even if both rows carry
            // the same time.
            const platform::PgResult rows = connection.exec(
                "SELECT ok, reason FROM velmora_record WHERE action = 'new-mac' AND mac_address = '02:11:22:00:00:00' "
                "ORDER BY time, ok");
            // The row count is tested before any cell is read, so an early poll with fewer rows
            // just tries again.
            recorded = rows.ok() && rows.rowCount() == 2 && !rows.boolean(0, 0)
                && rows.text(0, 1).contains(QStringLiteral("Can't overwrite")) && rows.boolean(1, 0);
            return recorded;
        },
        10000));
    // The settings file's own counter was not touched.
    EXPECT_TRUE(readIni().contains("\r\nMAC=00:00:00:00:00:07\r\n"));
}

TEST_F(PoolDialogTest, APoolThatCannotBeReachedGivesNoAddress)
{
    // A host that begins with a slash is a socket directory to libpq. This one does not exist, so
    // the connection fails without any server or network.
    CVelmoraDlg &dialog = connectWithPool(QStringLiteral("host=%1 dbname=line").arg(m_workDir.filePath("nosocket")),
                                          QStringLiteral("line-1"));
    const QString before = dialog.control<QLineEdit>(IDC_EDIT_MAC)->text();
    ASSERT_TRUE(clickButton(IDC_BTN_NEW_MAC));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !m_messages.isEmpty(); }, 30000));
    const QStringList messages = takeMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(m_workDir.filePath("nosocket"))) << messages[0].toStdString();
    EXPECT_TRUE(newMacIsEnabled());
    EXPECT_EQ(dialog.control<QLineEdit>(IDC_EDIT_MAC)->text(), before);
    EXPECT_TRUE(m_recorder->bytes().isEmpty());
}

namespace {

// Listening on port 0 lets the system pick a free port. The probe closes on return, which leaves a
// number where nobody listens; 0 means that listening failed.
quint16 closedTcpPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QString outboxPath(const QString &recordPath)
{
    return QFileInfo(recordPath).path() + QStringLiteral("/provisioning-outbox.jsonl");
}

} // namespace

// A row kept nowhere is told for every action that lost it, in the pane
// and with a message box, not only the first time.
TEST_F(PoolDialogTest, ARowThatCannotBeWrittenIsToldForEveryAction)
{
    // Lives until the end of the test body, so both resets run while it exists.
    const testsupport::FullDisk disk(QFileInfo(recordPath()).path());
    SKIP_WITHOUT_FULL_DISK(disk);
    mapPort(1, m_board.slavePath());
    createDialog("[Config]\r\n");
    ASSERT_TRUE(clickButton(IDC_BTN_CONNECT));
    for (int action = 1; action <= 2; ++action) {
        SCOPED_TRACE(action);
        m_recorder->clear();
        ASSERT_TRUE(clickButton(IDC_BTN_RESET));
        ASSERT_EQ(m_recorder->waitFor(6, 10000), QByteArray("reset\r"));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !m_messages.isEmpty(); }, 10000));
        const QStringList messages = takeMessages();
        ASSERT_EQ(messages.size(), 1) << messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(messages[0].contains(QStringLiteral("could not be written"))) << messages[0].toStdString();
        // The pane is not cleared between the rounds, so the count grows with them: 1 after the
        // first reset, 2 after the second.
        EXPECT_EQ(paneText().count(QStringLiteral("The provisioning record could not be written")), action);
    }
}

// The database is down: the row waits in the outbox beside the record,
// told in the pane; at the next start it goes to the database.
TEST_F(PoolDialogTest, RowsTheDatabaseDidNotTakeGoAtTheNextStart)
{
    SKIP_WITHOUT_TEST_SERVER();
    ScratchDatabase database(*TestServer());
    const quint16 port = closedTcpPort();
    ASSERT_NE(port, 0);
    connectWithPool(QStringLiteral("host=127.0.0.1 port=%1 dbname=velmora connect_timeout=2").arg(port),
                    QStringLiteral("line-1"));
    ASSERT_TRUE(clickButton(IDC_BTN_RESET));
    ASSERT_EQ(m_recorder->waitFor(6, 10000), QByteArray("reset\r"));
    ASSERT_TRUE(waitForPane(QStringLiteral("did not take the record row"), 20000)) << paneText().toStdString();
    EXPECT_TRUE(paneText().contains(outboxPath(recordPath()))) << paneText().toStdString();
    EXPECT_TRUE(takeMessages().isEmpty()) << "a row that waits is not lost";
    QFile outbox(outboxPath(recordPath()));
    ASSERT_TRUE(outbox.open(QIODevice::ReadOnly));
    // One line per row, so one newline means one waiting row.
    EXPECT_EQ(outbox.readAll().count('\n'), 1);
    outbox.close();
    destroyDialog();

    mapPort(1, m_board.slavePath());
    createDialog(
        QStringLiteral("[Config]\r\n[Pool]\r\nDatabase=%1\r\nName=line-1\r\n").arg(database.conninfo()).toUtf8());
    // No button is clicked here: starting the dialog is enough to send the waiting row.
    ASSERT_TRUE(waitForPane(QStringLiteral("went to the line's database"), 20000)) << paneText().toStdString();
    EXPECT_FALSE(QFile::exists(outboxPath(recordPath())));
    platform::PgConnection connection;
    ASSERT_TRUE(connection.open(database.conninfo(), {}));
    const platform::PgResult rows = connection.exec("SELECT action FROM velmora_record");
    ASSERT_TRUE(rows.ok()) << rows.error().toStdString();
    // Exactly one row: the waiting row arrived once, and neither start added one of its own.
    ASSERT_EQ(rows.rowCount(), 1);
    EXPECT_EQ(rows.text(0, 0), QStringLiteral("reset"));
}
