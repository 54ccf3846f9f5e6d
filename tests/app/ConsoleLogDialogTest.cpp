// The console log as the window keeps it: one file per connection, in the
// user's state folder, with what the pane showed.

#include "DialogFixture.h"

#include "resources/Resource.h"
#include "support/Pty.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <sys/stat.h>

using testsupport::Pty;

namespace {

// Stands in for the desktop's file manager.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // QDesktopServices calls this slot by its name, so the class needs Q_OBJECT and the .moc
    // include below.
    void open(const QUrl &url) { urls << url; }
};

} // namespace

class ConsoleLogDialogTest : public DialogFixture
{
protected:
    // The port is mapped before the dialog is created, because createDialog() writes the mappings
    // into the settings file.
    CVelmoraDlg &connectToBoard(const QByteArray &config = QByteArray())
    {
        mapPort(2, m_board.slavePath());
        CVelmoraDlg &dialog = createDialog(config);
        EXPECT_TRUE(clickButton(IDC_BTN_CONNECT));
        EXPECT_TRUE(dialog.m_serial.isOpen());
        return dialog;
    }

    QStringList logFiles() const { return QDir(logFolder()).entryList(QDir::Files); }

    // Empty unless the folder holds exactly one file, so a second log fails the content checks
    // instead of being overlooked. A missing folder lists no files.
    QByteArray logContent() const
    {
        const QStringList files = logFiles();
        if (files.size() != 1)
            return QByteArray();
        QFile file(logFolder() + QLatin1Char('/') + files.first());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The log's lines without their time stamps.
    QStringList logTexts() const
    {
        // A stamp is 23 characters, date, T and time to the millisecond, then a space, or the
        // line's end when the text is empty.
        static const QRegularExpression stamp(
            QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}( |$)"));
        QStringList texts;
        for (QString line : QString::fromUtf8(logContent()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch match = stamp.match(line);
            // A line without a stamp is marked rather than dropped, so it can't equal the plain
            // text a test expects.
            texts << (match.hasMatch() ? line.mid(match.capturedLength()) : QStringLiteral("<no stamp> ") + line);
        }
        return texts;
    }

    Pty m_board;
};

TEST_F(ConsoleLogDialogTest, TheConnectionsLogHoldsWhatThePaneShowed)
{
    CVelmoraDlg &dialog = connectToBoard();
    ASSERT_TRUE(m_board.write("U-Boot 2020.10\r\n\x1b[1mBoard: demo\x1b[0m\r\n=> "));
    ASSERT_TRUE(waitForPane(QStringLiteral("=> "), 5000));
    // The prompt "=> " is still an unfinished line here. The check below wants this local line at
    // the end of the file, with the prompt not yet written behind it.
    dialog.ShowLocalLine(QStringLiteral("checked"));
    // Complete lines are there while the connection lasts.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return logContent().endsWith(" [Velmora] checked\n"); }, 10000))
        << logContent().constData();

    const QStringList files = logFiles();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^COM2-[0-9]{8}-[0-9]{6}\\.log$")).match(files.first()).hasMatch())
        << files.first().toStdString();
    struct stat info
    { };
    ASSERT_EQ(::stat(QFile::encodeName(logFolder() + QLatin1Char('/') + files.first()).constData(), &info), 0);
    // The mask keeps the set-id and sticky bits too, so 0600 means read and write for the owner
    // and nothing else.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    ASSERT_TRUE(clickButton(IDC_BTN_DISCONNECT));
    // The unfinished prompt is in the log once the port is disconnected, and comes last although
    // the pane showed it before the local line.
    EXPECT_EQ(logTexts(), QStringList({"U-Boot 2020.10", "Board: demo", "[Velmora] checked", "=> "}));
    EXPECT_TRUE(takeMessages().isEmpty());
}

TEST_F(ConsoleLogDialogTest, SwitchedOffTheLogWritesNothing)
{
    CVelmoraDlg &dialog = connectToBoard("[Log]\r\nEnabled=0\r\n");
    ASSERT_TRUE(m_board.write("hello\r\n"));
    ASSERT_TRUE(waitForPane(QStringLiteral("hello"), 5000));
    ASSERT_TRUE(clickButton(IDC_BTN_DISCONNECT));
    EXPECT_FALSE(QFileInfo::exists(logFolder()));

    dialog.ChooseSystemMenuItem(CVelmoraDlg::kIdmOpenLogFolder);
    const QStringList messages = takeMessages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("Enabled=0 in section [Log]"))) << messages[0].toStdString();
}

TEST_F(ConsoleLogDialogTest, AnUnwritableLogFolderIsToldOnceAndTheConsoleGoesOn)
{
    const QString blocked = writeFile(QStringLiteral("a-file"), "x");
    // A regular file in place of the state folder makes creating folders below it fail, whatever
    // rights the tests run with. It is set before connecting; TearDown() puts the old value back.
    qputenv("XDG_STATE_HOME", QFile::encodeName(blocked));
    connectToBoard();
    ASSERT_TRUE(m_board.write("one\r\n"));
    const QString told = QStringLiteral("[Velmora] The console log can't be written (%1/velmora/logs: ").arg(blocked);
    ASSERT_TRUE(waitForPane(told, 10000)) << paneText().toStdString();
    ASSERT_TRUE(m_board.write("two\r\n=> "));
    ASSERT_TRUE(waitForPane(QStringLiteral("two\n=> "), 5000));
    ASSERT_TRUE(clickButton(IDC_BTN_PRINTENV));
    ASSERT_EQ(m_board.read(9, 5000), QByteArray("printenv\r"));
    // Counted only after a second batch of output and a key press, either of which could have
    // brought the message again.
    EXPECT_EQ(paneText().count(told), 1);
    EXPECT_TRUE(takeMessages().isEmpty());
}

TEST_F(ConsoleLogDialogTest, ASizeLimitThatIsNoSizeIsToldAndTheDefaultKept)
{
    connectToBoard("[Log]\r\nMaxMB=lots\r\n");
    const QString told = QStringLiteral("[Velmora] MaxMB=lots in section [Log] of %1 is no size in MB; "
                                        "the console logs keep to 500 MB.")
                             .arg(iniPath());
    ASSERT_TRUE(waitForPane(told, 5000)) << paneText().toStdString();
    ASSERT_TRUE(m_board.write("still logged\r\n"));
    ASSERT_TRUE(waitForPane(QStringLiteral("still logged"), 5000));
    ASSERT_TRUE(clickButton(IDC_BTN_DISCONNECT));
    // The warning goes to the log like the pane's other lines, and stands ahead of the board's
    // output.
    EXPECT_EQ(logTexts(), QStringList({told, "still logged"}));
}

TEST_F(ConsoleLogDialogTest, TheMenuOpensTheLogFolder)
{
    CVelmoraDlg &dialog = createDialog();
    dialog.ChooseSystemMenuItem(CVelmoraDlg::kIdmOpenLogFolder);
    EXPECT_EQ(
        takeMessages(),
        QStringList{
            QStringLiteral("No console log has been written yet. The logs will be kept in %1.").arg(logFolder())});

    // An empty folder is enough: the menu item goes by the folder, not by logs in it.
    ASSERT_TRUE(QDir().mkpath(logFolder()));
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    dialog.ChooseSystemMenuItem(CVelmoraDlg::kIdmOpenLogFolder);
    // URL handlers hold for the whole process, so this one is removed before later tests run.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(logFolder())});
    EXPECT_TRUE(takeMessages().isEmpty());
}

#include "ConsoleLogDialogTest.moc"
