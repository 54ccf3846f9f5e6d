/*
 * Runs a real main dialog inside a test, apart from the user's own settings and with nobody at the
 * keyboard. Set-up points three XDG folders at temporary ones and installs hooks that record
 * messages, questions and file requests and answer them from members the test fills in. Creating a
 * dialog first writes the settings file from the mapped ports and flags, so those have to be set
 * beforehand. The remaining helpers press, read or wait on the dialog's controls and need a dialog
 * to exist.
 */
#include "DialogFixture.h"

#include "resources/Resource.h"
#include "support/WaitUntil.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>

void DialogFixture::SetUp()
{
    ASSERT_TRUE(m_configDir.isValid());
    ASSERT_TRUE(m_workDir.isValid());
    ASSERT_TRUE(m_dataDir.isValid());
    ASSERT_TRUE(m_stateDir.isValid());
    // An unset variable comes back null, one set to nothing comes back empty but not null.
    // TearDown() relies on this to choose between unsetting and restoring.
    m_savedXdg = qgetenv("XDG_CONFIG_HOME");
    m_savedXdgData = qgetenv("XDG_DATA_HOME");
    m_savedXdgState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configDir.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataDir.path()));
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_stateDir.path()));
    prompts::setMessageHook([this](const prompts::MessageRequest &request) -> bool {
        if (request.question) {
            m_questions << request.text;
            return m_questionAnswer;
        }
        m_messages << request.text;
        return false;
    });
    prompts::setFileHook([this](const prompts::FileRequest &request) -> std::optional<QString> {
        m_fileRequests.push_back(request);
        if (m_fileAnswers.isEmpty())
            return std::nullopt;
        return m_fileAnswers.takeFirst();
    });
}

void DialogFixture::TearDown()
{
    // The dialog goes first, so that whatever it saves or asks on its way out still meets the
    // temporary folders and the hooks. The hooks capture this fixture and must be cleared before
    // it dies.
    destroyDialog();
    prompts::setMessageHook({});
    prompts::setFileHook({});
    if (m_savedXdg.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", m_savedXdg);
    if (m_savedXdgData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", m_savedXdgData);
    if (m_savedXdgState.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", m_savedXdgState);
}

void DialogFixture::writeIni(const QByteArray &content) const
{
    QFile file(iniPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray DialogFixture::readIni() const
{
    QFile file(iniPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `config` is pasted in as it stands. It should open with a section header, or its first keys land
// in [TFTP] with the server off and in [Ports] with it on. With the server on it should also end
// in a line break, since another header may follow.
CVelmoraDlg &DialogFixture::createDialog(const QByteArray &config, bool tftpEnabled)
{
    QByteArray ini = "[Ports]\r\n";
    for (int port = 1; port <= 10; ++port) {
        const auto mapped = m_ports.find(port);
        const QString device =
            mapped != m_ports.end() ? mapped->second : m_workDir.path() + QStringLiteral("/absent-tty%1").arg(port);
        ini += QStringLiteral("COM%1=%2\r\n").arg(port).arg(device).toUtf8();
    }
    if (!tftpEnabled)
        ini += "[TFTP]\r\nEnabled=0\r\n";
    ini += config;
    if (tftpEnabled && !m_defaultTftpWindow)
        ini += "[TFTP]\r\nWindowSize=0\r\n";
    writeIni(ini);
    m_dialog = std::make_unique<CVelmoraDlg>();
    if (m_showDialog)
        m_dialog->show();
    return *m_dialog;
}

CVelmoraDlg &DialogFixture::reopenDialog()
{
    // Destroying the old dialog saves its settings, which the new one is to start from. Assigning
    // over m_dialog alone would build the new one before that save.
    destroyDialog();
    m_dialog = std::make_unique<CVelmoraDlg>();
    if (m_showDialog)
        m_dialog->show();
    return *m_dialog;
}

void DialogFixture::destroyDialog()
{
    if (!m_dialog)
        return;
    m_dialog.reset(); // the window goes: its settings are saved
}

QStringList DialogFixture::takeMessages()
{
    QStringList messages;
    messages.swap(m_messages);
    return messages;
}

QStringList DialogFixture::takeQuestions()
{
    QStringList questions;
    questions.swap(m_questions);
    return questions;
}

QString DialogFixture::paneText() const
{
    return m_dialog->control<QPlainTextEdit>(IDC_CONSOLE)->toPlainText();
}

bool DialogFixture::waitForPane(const QString &text, int timeoutMs)
{
    return testsupport::WaitUntil([&] { return paneText().contains(text); }, timeoutMs);
}

bool DialogFixture::waitForSequenceEnd(int timeoutMs)
{
    return testsupport::WaitUntil([&] { return isEnabled(IDC_BTN_KERNEL) && !m_dialog->IsSequenceRunning(); },
                                  timeoutMs);
}

QString DialogFixture::writeFile(const QString &relativePath, const QByteArray &content)
{
    const QString path = m_workDir.filePath(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}

void DialogFixture::setPath(int edit, const QString &path)
{
    m_dialog->control<QLineEdit>(edit)->setText(path);
}

void DialogFixture::pump(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    // Runs at least one pass, even for 0 ms. With no events pending a pass returns at once, so the
    // loop spins until the time is up.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (timer.elapsed() < milliseconds);
}

bool DialogFixture::clickButton(int id)
{
    auto *button = qobject_cast<QAbstractButton *>(m_dialog->control(id));
    // click() on a disabled button does nothing and says nothing, so the refusal is returned for
    // the test to see.
    if (!button || !button->isEnabled())
        return false;
    button->click();
    return true;
}

bool DialogFixture::isEnabled(int id) const
{
    QWidget *control = m_dialog->control(id);
    return control && control->isEnabled();
}

bool DialogFixture::isChecked(int id) const
{
    auto *button = qobject_cast<QAbstractButton *>(m_dialog->control(id));
    return button && button->isChecked();
}
