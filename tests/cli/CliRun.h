#pragma once

// Runs the built velmora-cli as a process on throw-away settings, data and
// state folders, as a script on a bench would run it.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <sys/types.h>

namespace testsupport {

class CliRun
{
public:
    struct Result
    {
        int exitCode = -1; // -1: it crashed or did not end in time
        QByteArray out;
        QByteArray err;
        QString all() const { return QString::fromUtf8(out + err); }
    };

    CliRun();

    static QString executablePath();

    // Runs it as another user (the caller must be root), who may then use
    // the throw-away folders.
    void runAs(uid_t user, gid_t group);

    // [Ports] maps COM<n> to its device; `config` follows it, then
    // [TFTP] WindowSize=0 (which `config` may override) unless
    // useDefaultTftpWindow(): the exact lines of most tests are those of a
    // board whose environment is left alone.
    void mapPort(int portNumber, const QString &device) { m_ports[portNumber] = device; }
    // Another line of [Ports], such as "COM3.IP=127.0.0.3".
    void addPortsLine(const QString &line) { m_portsLines << line; }
    void writeIni(const QByteArray &config) const;
    void useDefaultTftpWindow() { m_defaultTftpWindow = true; }
    QString iniPath() const { return m_config.path() + QStringLiteral("/Velmora.ini"); }
    QByteArray readIni() const;
    QString recordPath() const { return m_data.path() + QStringLiteral("/velmora/provisioning.csv"); }
    QString recordText() const;
    // A file below the work folder; its path.
    QString writeFile(const QString &name, const QByteArray &content) const;
    QString workPath(const QString &name) const { return m_work.filePath(name); }

    // Its stdout goes to this terminal device (TERM=xterm) instead of a pipe.
    void writeStdoutTo(const QString &terminal) { m_stdoutTerminal = terminal; }

    // Runs to the end (at most timeoutMs).
    Result run(const QStringList &arguments, int timeoutMs = 60000) const;
    // Starts it and returns at once; stdout and stderr stay apart.
    std::unique_ptr<QProcess> start(const QStringList &arguments) const;

    // stdout's JSON objects, one a line; a line that does not parse fails the test.
    static QList<QJsonObject> jsonLines(const QByteArray &out);

private:
    QTemporaryDir m_config;
    QTemporaryDir m_data;
    QTemporaryDir m_state;
    QTemporaryDir m_work;
    std::map<int, QString> m_ports;
    QStringList m_portsLines;
    QString m_stdoutTerminal;
    std::optional<std::pair<uid_t, gid_t>> m_user;
    bool m_defaultTftpWindow = false;
};

} // namespace testsupport
