#pragma once

// A main dialog on a throw-away settings file, with message boxes and file
// dialogs answered by the test, and ports mapped to pseudo-terminals.

#include "app/IpAddressEdit.h"
#include "app/Prompts.h"
#include "app/VelmoraDlg.h"
#include "platform/SerialPort.h"
#include "support/WaitUntil.h"

#include <QAction>
#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class DialogFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    QString iniPath() const { return m_configDir.path() + QStringLiteral("/Velmora.ini"); }
    QString recordPath() const { return m_dataDir.path() + QStringLiteral("/velmora/provisioning.csv"); }
    QString logFolder() const { return m_stateDir.path() + QStringLiteral("/velmora/logs"); }
    // Writes the settings file as a user would have left it (LF or CR LF as given).
    void writeIni(const QByteArray &content) const;
    QByteArray readIni() const;
    // Maps COM<n> to a device; every port not mapped goes to a path that
    // does not exist, so the machine's own serial ports never interfere.
    void mapPort(int portNumber, const QString &device) { m_ports[portNumber] = device; }
    // Writes the [Ports] section (and [TFTP] Enabled=0 unless tftpEnabled)
    // in front of `config` and creates the dialog and shows it. With
    // the server enabled, [TFTP] WindowSize=0 follows `config` (which may
    // give its own) unless m_defaultTftpWindow: the exact lines of most
    // tests are those of a board whose environment is left alone.
    CVelmoraDlg &createDialog(const QByteArray &config = QByteArray(), bool tftpEnabled = false);
    void destroyDialog(); // the window and the object go (its settings are saved)
    // A new dialog on the settings file as it is now (a program started again).
    CVelmoraDlg &reopenDialog();

    QStringList takeMessages();
    // Yes/No questions are answered with m_questionAnswer and kept apart
    // from the other messages.
    QStringList takeQuestions();
    // Answers the next file dialogs in turn; nothing left means Cancel.
    void answerFileDialogs(const QStringList &paths) { m_fileAnswers = paths; }
    const std::vector<prompts::FileRequest> &fileDialogRequests() const { return m_fileRequests; }

    // The console pane's text, and waiting until it shows `text`.
    QString paneText() const;
    bool waitForPane(const QString &text, int timeoutMs);
    // The dialog is idle again: the sequence ended and its end was told.
    bool waitForSequenceEnd(int timeoutMs);
    // A file below the work folder (folders made as needed); its path.
    QString writeFile(const QString &relativePath, const QByteArray &content);
    void setPath(int edit, const QString &path);

    // Processes events for a while (serial events, queued calls).
    static void pump(int milliseconds);
    bool clickButton(int id);
    bool isEnabled(int id) const;
    bool isChecked(int id) const;

    QTemporaryDir m_configDir;
    QTemporaryDir m_workDir;
    QTemporaryDir m_dataDir;
    QTemporaryDir m_stateDir;
    std::unique_ptr<CVelmoraDlg> m_dialog;
    std::map<int, QString> m_ports;
    QStringList m_messages;
    QStringList m_questions;
    int m_questionAnswer = true;
    bool m_defaultTftpWindow = false;
    // Shown as the program shows it; suites whose checks need no painted
    // window may leave it hidden, so that ThreadSanitizer, which cannot see
    // into the threads Qt paints on, can run them.
    bool m_showDialog = true;
    QStringList m_fileAnswers;
    std::vector<prompts::FileRequest> m_fileRequests;
    QByteArray m_savedXdg;
    QByteArray m_savedXdgData;
    QByteArray m_savedXdgState;
};
