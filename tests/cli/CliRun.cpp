/*
 * Prepares one run of the command-line program and collects what it did. The setters only gather
 * ports, extra lines, a terminal and a user in the object; writeIni() turns the ports and lines
 * into the settings file, and start() applies the folders, the terminal and the user to a new
 * process. run() adds waiting, a kill on timeout and reading both streams. Settings have to be
 * written before the start. The folders live as long as the object, so a process from start() must
 * not outlive it.
 */
#include "CliRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

CliRun::CliRun() = default;

void CliRun::runAs(uid_t user, gid_t group)
{
    // Only stored here; start() applies it in the child. QTemporaryDir makes its folders private
    // to their owner, so without mode 0777 the other user could not work in them.
    m_user = std::make_pair(user, group);
    for (const QTemporaryDir *dir : {&m_config, &m_data, &m_state, &m_work})
        ASSERT_EQ(::chmod(QFile::encodeName(dir->path()).constData(), 0777), 0) << dir->path().toStdString();
}

QString CliRun::executablePath()
{
    return QStringLiteral(VELMORA_CLI_PATH);
}

void CliRun::writeIni(const QByteArray &config) const
{
    QByteArray content = "[Ports]\r\n";
    // Ports outside 1 to 10 get no line, as the loop looks up only these numbers.
    for (int port = 1; port <= 10; ++port) {
        const auto found = m_ports.find(port);
        // Unmapped ports point nowhere, so the machine's own never interfere.
        const QString device =
            found != m_ports.end() ? found->second : m_work.filePath(QStringLiteral("no-such-device"));
        content += QStringLiteral("COM%1=%2\r\n").arg(port).arg(device).toUtf8();
    }
    // These belong to [Ports], so they have to come before config opens another section.
    for (const QString &line : m_portsLines)
        content += line.toUtf8() + "\r\n";
    content += config;
    if (!m_defaultTftpWindow)
        content += "[TFTP]\r\nWindowSize=0\r\n";
    QFile file(iniPath());
    // ASSERT_TRUE leaves only this function; the calling test goes on unless it checks for a fatal
    // failure.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray CliRun::readIni() const
{
    QFile file(iniPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString CliRun::recordText() const
{
    QFile file(recordPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString CliRun::writeFile(const QString &name, const QByteArray &content) const
{
    const QString path = m_work.filePath(name);
    // The name may hold folders, as in images/uImage, which must exist before the file can be
    // created.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    return path;
}

std::unique_ptr<QProcess> CliRun::start(const QStringList &arguments) const
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_data.path());
    environment.insert(QStringLiteral("XDG_STATE_HOME"), m_state.path());
    // It must start without a display.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!m_stdoutTerminal.isEmpty()) {
        environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
        // Output sent to the device bypasses QProcess, so Result::out stays empty then.
        process->setStandardOutputFile(m_stdoutTerminal);
    }
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(m_work.path());
    if (m_user) {
        const auto [user, group] = *m_user;
        // Runs in the child before the program is loaded. The groups go first because setuid()
        // gives up the right to change them. If a call fails, the child ends with 126 instead of
        // running as the wrong user.
        process->setChildProcessModifier([user = user, group = group] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0)
                ::_exit(126);
        });
    }
    process->start(executablePath(), arguments);
    return process;
}

CliRun::Result CliRun::run(const QStringList &arguments, int timeoutMs) const
{
    const std::unique_ptr<QProcess> process = start(arguments);
    // The child reads end of file on stdin, so waiting for input cannot hold it until the timeout.
    process->closeWriteChannel();
    Result result;
    if (!process->waitForFinished(timeoutMs)) {
        // exitCode keeps its -1 here, as it does after a crash. The second wait lets the killed
        // process end before its output so far is read.
        process->kill();
        process->waitForFinished(5000);
    } else if (process->exitStatus() == QProcess::NormalExit) {
        result.exitCode = process->exitCode();
    }
    result.out = process->readAllStandardOutput();
    result.err = process->readAllStandardError();
    return result;
}

QList<QJsonObject> CliRun::jsonLines(const QByteArray &out)
{
    QList<QJsonObject> objects;
    // A newline at the end of the output leaves an empty last piece, which is skipped.
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // ASSERT_ macros cannot be used in a function that returns a value. A bad line is reported
        // and still adds an empty object, so the list has one entry for each line that is not
        // empty.
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_TRUE(document.isObject()) << line.toStdString();
        objects << document.object();
    }
    return objects;
}

} // namespace testsupport
