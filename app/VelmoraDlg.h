#pragma once

#include "base/Result.h"
#include "console/LineSettings.h"
#include "platform/Controls.h"
#include "platform/Dialog.h"
#include "platform/SerialPort.h"

#include <QByteArray>
#include <QIcon>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace console {
class ConsoleDisplay;
class ConsoleLog;
class PortReturnWatcher;
class SerialLineSender;
} // namespace console
namespace provisioning {
enum class ImageKind;
struct ImageCrc;
class MacPoolClient;
struct Outcome;
struct PoolReply;
class RecordKeeper;
class SequenceRunner;
struct SequenceResult;
struct Step;
using Sequence = std::vector<Step>;
} // namespace provisioning
namespace provisioning {
class ImageServer;
}
namespace tftp {
class OpenFile;
struct TransferReport;
} // namespace tftp

// The main dialog: the whole user interface of Velmora.
class CVelmoraDlg : public platform::CDialog
{
    Q_OBJECT

public:
    explicit CVelmoraDlg(QWidget *parent = nullptr);
    ~CVelmoraDlg() override;

    // Dialog data
    QIcon m_hIcon;
    platform::SerialPort m_serial;
    int m_nPortNumber = 0;
    static constexpr const auto &m_anBaudRates = console::kBaudRates;
    static constexpr const auto &m_anDataBits = console::kDataBits;
    static constexpr const auto &m_anParity = console::kParities;
    static constexpr const auto &m_anStopBits = console::kStopBits;
    static constexpr const auto &m_anHandshake = console::kHandshakes;
    int m_nPortIndex = 0;
    int m_nBaudIndex = 0;
    int m_nDataBitsIndex = 0;
    int m_nParityIndex = 0;
    int m_nStopBitsIndex = 0;
    int m_nFlowIndex = 0;
    QString m_strUblPath;
    QString m_strUBootPath;
    quint32 m_dwServerIp = 0;
    quint32 m_dwBoardIp = 0;
    QString m_strKernelPath;
    QString m_strLogoPath;
    QString m_strRootfsPath;
    QString m_strMacAddress;
    // What Velmora itself last put into the MAC field; any other text there
    // was typed by the user.
    QString m_strMacSetByVelmora;
    int m_bEnterUBoot = 0;
    QString m_strConsoleText;

    // Control members, attached by the first data exchange.
    platform::CButton m_btnConnect;
    platform::CButton m_btnDisconnect;
    platform::CButton m_radioCom1, m_radioCom2, m_radioCom3, m_radioCom4, m_radioCom5;
    platform::CButton m_radioCom6, m_radioCom7, m_radioCom8, m_radioCom9, m_radioCom10;
    platform::CEdit m_editUBoot;
    platform::CIPAddressCtrl m_ipServer;
    platform::CEdit m_editKernel;
    platform::CEdit m_editLogo;
    platform::CEdit m_editRootfs;
    platform::CIPAddressCtrl m_ipBoard;
    platform::CComboBox m_cboBoardType;
    platform::CEdit m_editMac;
    platform::CButton m_chkEnterUBoot;
    platform::CEdit m_editConsole;

    // Port discovery and connection
    void ProbeSerialPorts();
    void OnBnClickedConnect();
    void OnBnClickedDisconnect();
    // The connected port was lost and Velmora waits for its device to come back.
    bool IsWaitingForPort() const;

    // Console display, command sender and console keys
    Q_SLOT void OnSerialEvent();
    void OnBnClickedClearScreen();
    int SendConsoleLine(QByteArray line);
    void OnBnClickedPrintEnv();
    void OnBnClickedCtrlC();
    void OnBnClickedEnter();
    // Velmora's own status line in the console pane (not the board's output).
    void ShowLocalLine(const QString &text);

    // Board identity and addresses
    int SendServerIpCommand();
    int SendBoardIpCommand();
    void OnBnClickedServerIp();
    void OnBnClickedBoardIp();
    void OnBnClickedReset();
    void OnBnClickedBoardType();
    void OnBnClickedNewMac();

    // Image flashing
    void OnBnClickedUBoot();
    void OnBnClickedKernel();
    void OnBnClickedLogo();
    void OnBnClickedRootfs();
    void OnBnClickedNandErase();
    void OnBnClickedBrowseUBoot();
    void OnBnClickedBrowseKernel();
    void OnBnClickedBrowseLogo();
    void OnBnClickedBrowseRootfs();

    // Shell
    void OnSysCommand(unsigned nID, qint32 lParam);
    void OnBnClickedExit();
    void OnDestroy();
    void OnCbnSelchangeBoardType();

    console::ConsoleDisplay *consoleDisplay() const { return m_console.get(); }
    provisioning::SequenceRunner &sequenceRunner() const { return *m_runner; }
    // A sequence of lines is on its way to the board, or a TFTP transfer runs.
    bool IsSequenceRunning() const;
    bool IsTransferRunning() const;
    // Port of the built-in TFTP server, 0 when it does not run.
    quint16 tftpPort() const;

    // Asked before Exit, the close box or Escape stop a transfer.
    static const QString kStopTransferQuestion;
    // Asked before NAND ERASE.
    static const QString kEraseQuestion;
    // The context menu's item that opens the provisioning record.
    static constexpr unsigned kIdmOpenRecord = 0x0020;
    // The context menu's item that opens the folder of the console logs.
    static constexpr unsigned kIdmOpenLogFolder = 0x0030;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(platform::CDataExchange *pDX) override;
    void OnCancel() override;

private:
    void FlashImage(provisioning::ImageKind kind);

    // What a running sequence is for: how its end is told and recorded.
    struct Job
    {
        const char *action = nullptr; // the record's action; nullptr leaves no record
        QString imageFile;
        qint64 imageSize = -1;
        // The image as its check opened it: served from while the sequence
        // runs, and hashed for the record.
        std::shared_ptr<const tftp::OpenFile> image;
        std::shared_ptr<provisioning::ImageCrc> imageCrc; // filled from the image's digest
        QString macAddress;
        QString model;
        int recordId = 0;
        // Tells the user how it ended; returns what the record keeps of it
        // (an empty reason: the failure in Velmora's plain words).
        std::function<provisioning::Outcome(const provisioning::SequenceResult &)> done;
    };
    // Hands a sequence to the runner; false (the user has been told) when
    // the port is closed or another sequence runs.
    bool RunSequence(provisioning::Sequence sequence, Job job);
    void OnSequenceFinished(const provisioning::SequenceResult &result);
    // Tells the end of the sequence that finished last, if not yet told.
    void CompleteFinishedJob();
    void CompleteJob(const Job &job, const provisioning::SequenceResult &result);
    // A pane line and a message box as the outcome has them; the outcome.
    provisioning::Outcome TellOutcome(const provisioning::Outcome &outcome);
    void OpenProvisioningRecord();
    void OpenConsoleLogFolder();
    // Hands a file or folder to the desktop's program for it.
    void OpenWithDesktop(const QString &path);
    // The log of the connection just made; the one before is closed.
    void StartConsoleLog();
    void StopConsoleLog();
    void ReportRecordFailure(const QString &error);
    // The pool's answer to a record row: queued rows are told in the pane,
    // lost ones with a message box as well.
    void OnRowPooled(const provisioning::PoolReply &reply);
    void ReportPortClosed();
    // The buttons that send lines wait while a sequence runs; Ctrl-C never does.
    void UpdateSendButtons();
    // Exit, the close box and Escape: false when the user keeps a transfer running.
    bool MayStopTransfers();
    void StopTransfers();
    void BrowseImage(platform::CEdit &edit, const QString &filter, const QString &defaultExtension,
                     const QString &initialName);
    // Puts an address into the MAC field as Velmora's own.
    void ShowMacAddress(const QString &address);
    // Sends a spent address to the board; giveBack runs when the board
    // definitely refused it, or the line could not even start.
    void GiveMacAddress(const QString &address, std::function<void()> giveBack);
    void StartMacPool();
    void OnMacTakenFromPool(const provisioning::PoolReply &reply);
    // Saves the members; a failure is told unless this action told one already.
    void SaveSettings(bool withUbl);
    void HandlePortLost();
    void CloseConnection();
    // Opens the device with the dialog's line settings.
    base::Result<void> OpenPort(const QString &device);
    void OnLostPortPresent(const QString &device);
    void PresetServerAddressForBoard();
    void StartTftpServer();
    void UpdateServedFiles();
    // While its sequence runs, the image is served from the descriptor its
    // check opened, whatever its path names meanwhile; none: by path again
    // (own server) or nothing (shared). Returns why the image cannot be
    // served to this board (the shared server refused it); empty when it is.
    QString ServeOpenImage(const std::shared_ptr<const tftp::OpenFile> &image);
    void OnTftpTransferEnded(const QString &line);

    std::unique_ptr<console::ConsoleDisplay> m_console;
    std::unique_ptr<console::ConsoleLog> m_consoleLog; // while connected, unless switched off
    // The runner goes before the sender it uses.
    std::unique_ptr<console::SerialLineSender> m_lineSender;
    std::unique_ptr<provisioning::SequenceRunner> m_runner;
    Job m_job;
    bool m_jobPending = false; // a sequence runs, or its end is yet to be told
    std::unique_ptr<std::pair<Job, provisioning::SequenceResult>> m_finished;
    std::unique_ptr<provisioning::RecordKeeper> m_records;
    // The production line's shared pool, when the settings name one.
    std::unique_ptr<provisioning::MacPoolClient> m_macPool;
    bool m_macTakePending = false;
    // The row just written failed and was told (pane and message box);
    // then, for each row sent to the pool and not yet answered, in order,
    // whether that was so. An action's row is told once, not again for the pool.
    bool m_rowFailureTold = false;
    std::deque<bool> m_rowsAtPool;
    bool m_noCrc32Told = false; // once per connection
    // The built-in server: the shared service, or the dialog's own.
    std::unique_ptr<provisioning::ImageServer> m_imageServer;
    // The settings ask for the built-in server and it does not serve: why,
    // and why every image button refuses.
    QString m_tftpRefusal;
    // The TFTP window the board asks the built-in server for; 0 when its
    // environment is left alone. Lines that save the environment delete it first.
    int m_tftpWindow = 0;
    QString m_portDevice; // what the connected port was opened as
    std::unique_ptr<console::PortReturnWatcher> m_portWatcher;
    long m_lastReopenError = 0; // told once per watch
    // The current action told the user a save failed (Exit saves twice).
    bool m_saveFailureTold = false;
};
