#pragma once

// The log of one connection: a file that keeps what the console pane
// showed, the board's lines and Velmora's own, each behind the local time
// its first byte came ("2026-12-16T09:14:03.127 => printenv").
//
// The board's bytes are read into lines as provisioning::BoardLines reads
// them: CR LF, LF or CR end a line, a backspace takes back a character,
// terminal escapes vanish, a character split between chunks is joined;
// blank lines stay, and an endless line keeps only its end. A progress line
// that the board rewrites with CR is logged once for each state it showed,
// so the log tells how it advanced where the pane keeps only the last
// state. The unfinished last line is written when the log closes.
// Velmora's own lines go where the pane puts them: above the board's
// unfinished line, which keeps the time it began.
//
// Lines are written on a thread of the log's own, at most kFlushInterval
// after they are complete. The logs share a folder that is kept to a size
// bound: other logs are deleted, oldest first, when the log starts and
// while it grows, never one that a log still writes; a log that finds no
// more room stops. Files are created 0600 and folders 0700, since a board's
// console can show passwords and keys; a log is always a new file (never
// one that exists, never through a link), and a folder that others may
// write is made private or, when it is not ours, refused.
//
// A log never stops the console: one that cannot go on says why, once
// (trouble()), and takes nothing more. Use it from one thread.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace console {

class ConsoleLog : public QObject
{
    Q_OBJECT

public:
    // Complete lines reach the file at the latest this long after they came.
    static constexpr std::chrono::milliseconds kFlushInterval{500};

    // $XDG_STATE_HOME/velmora/logs, or ~/.local/state/velmora/logs when
    // XDG_STATE_HOME is unset or not absolute.
    static QString DefaultFolder();
    // The port and the local time of the connect: "COM3-20261216-091403.log".
    static QString FileName(const QString &portName, const QDateTime &connectTime);
    // A name FileName() makes, or one with a number (see filePath()); the
    // folder's bound deletes no other file.
    static bool IsLogFileName(const QString &name);

    // Starts the log of a connection in folder (created when missing).
    // Logs there are deleted, oldest first, while all of them together
    // would take more than maxFolderBytes.
    ConsoleLog(const QString &folder, const QString &portName, qint64 maxFolderBytes,
               const QDateTime &connectTime = QDateTime::currentDateTime(), QObject *parent = nullptr);
    // Closes the log as close() does, but tells nothing.
    ~ConsoleLog() override;
    ConsoleLog(const ConsoleLog &) = delete;
    ConsoleLog &operator=(const ConsoleLog &) = delete;

    // The file the log writes: the name FileName() makes, or when a file
    // of that name exists already, that name with "-2", "-3" and so on
    // before ".log". Waits until the log has opened it.
    QString filePath() const;

    // What the board sent, one chunk as it came.
    void addBoardOutput(const char *data, qsizetype size);
    // Velmora's own text as the pane shows it: each line behind "[Velmora] ".
    void addLocalText(const QString &text);

    // Writes what is pending, the board's unfinished line included, and
    // closes the file; trouble met on the way is told before it returns.
    // Output added afterwards is not logged.
    void close();

signals:
    // Why the log takes nothing more (the folder or file cannot be made, a
    // write failed, the folder has no more room), in words for the pane.
    void trouble(const QString &text);

private:
    struct Entry
    {
        qint64 msecs = 0; // when it came, since the epoch
        bool local = false;
        QByteArray boardBytes;
        QString localText;
    };
    class Writer;

    void run();
    void finish();
    void tellTrouble();

    std::unique_ptr<Writer> m_writer; // used by the log's thread alone

    mutable std::mutex m_mutex; // guards the members below
    mutable std::condition_variable m_openedChanged;
    QString m_path;
    bool m_opened = false; // m_path is the file's, or the log could not open one
    std::condition_variable m_wake;
    std::vector<Entry> m_pending;
    qsizetype m_pendingBytes = 0;
    bool m_closing = false;
    bool m_stopped = false; // after trouble: nothing more is taken
    QString m_untoldTrouble;

    std::thread m_thread;
};

} // namespace console
