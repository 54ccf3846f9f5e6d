#pragma once

// The main window: the whole user interface of Velmora. A dialog made from
// its control table (resources/DialogTemplates.cpp); its parts each do one
// job: the connection, the console keys, the images and flashing, the
// addresses and identity. They share the board's station, the dialog's
// values and the console pane.

#include "app/DialogExchange.h"

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <memory>

class BoardConsole;
class BoardJobs;
class ConnectionPart;
class ConsoleKeys;
class DialogForm;
class FlashingPart;
class IdentityPart;
class QAction;

namespace station {
class Station;
}

class CVelmoraDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CVelmoraDlg(QWidget *parent = nullptr);
    // A window that never closed saves its settings now, as closing does.
    ~CVelmoraDlg() override;

    // The context menu, the stand-in for the system menu.
    enum class MenuItem { About, OpenRecord, OpenLogFolder };
    QAction *menuAction(MenuItem item) const;

    // The control with this number (resources/Resource.h).
    QWidget *control(int id) const;
    template <class W> W *control(int id) const { return qobject_cast<W *>(control(id)); }

    // What the controls held at the last exchange (the settings' members).
    const DialogValues &Values() const { return m_values; }
    bool IsConnected() const;
    // The port connected last, 1 for COM1.
    int PortNumber() const;
    // The connected port was lost and Velmora waits for its device to come back.
    bool IsWaitingForPort() const;
    // A job's lines are on their way to the board, or its end is yet to be told.
    bool IsSequenceRunning() const;
    // Lines of a job are still going out or being answered.
    bool IsRunningLines() const;
    // Port of the built-in TFTP server, 0 when it does not run.
    quint16 tftpPort() const;

    // Sends one line and a CR to the board; 1 when it went on its way.
    int SendConsoleLine(QByteArray line);
    // Velmora's own status line in the console pane (not the board's output).
    void ShowLocalLine(const QString &text);
    // Puts an address into the MAC field as Velmora's own.
    void ShowMacAddress(const QString &address);

    // Asked before Exit, the close box or Escape stop a transfer.
    static const QString kStopTransferQuestion;

    void OnSysCommand(MenuItem item);
    void OnBnClickedExit();
    void OnCbnSelchangeBoardType();

    // Exit ends with Accepted, the close box and Escape with Rejected;
    // either way the settings are saved once the window goes.
    void done(int result) override;
    void reject() override;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void OnInitDialog();
    void OnDestroy();
    void OnOK();
    void FillBoardTypes(int saved);
    // Exit, the close box and Escape: false when the user keeps a transfer running.
    bool MayStopTransfers();
    bool IsTransferRunning() const;
    void StopTransfers();
    // Saves the values; a failure is told unless this action told one already.
    void SaveSettings(bool withUbl);
    // The buttons that send lines wait while a job runs; Ctrl-C never does.
    void UpdateSendButtons(bool busy);
    void OpenProvisioningRecord();
    void OpenConsoleLogFolder();
    // Hands a file or folder to the desktop's program for it.
    void OpenWithDesktop(const QString &path);

    DialogValues m_values;
    DialogForm *m_form;
    DialogExchange m_exchange;
    std::unique_ptr<station::Station> m_station;
    std::unique_ptr<BoardConsole> m_console;
    std::unique_ptr<ConnectionPart> m_connection;
    std::unique_ptr<BoardJobs> m_jobs;
    std::unique_ptr<ConsoleKeys> m_keys;
    std::unique_ptr<FlashingPart> m_flashing;
    std::unique_ptr<IdentityPart> m_identity;
    QAction *m_about = nullptr;
    QAction *m_openRecord = nullptr;
    QAction *m_openLogFolder = nullptr;
    // The current action told the user a save failed (Exit saves twice).
    bool m_saveFailureTold = false;
    bool m_destroyed = false;
};
