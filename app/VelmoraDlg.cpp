/*
 * Sets up the main dialog, routes its menu and button messages to their handlers, and closes it
 * down. The constructor wires the serial port, the sequence runner and the port watcher to the
 * dialog; OnInitDialog then loads the settings into members, pushes them to the controls and
 * starts the TFTP server and the MAC pool. Exit and Cancel both go through MayStopTransfers, so a
 * running transfer ends only with the user's consent. OnDestroy runs after either of them and does
 * the final stop, record and save, which is why some steps happen twice on the way out.
 */
#include "app/VelmoraDlg.h"

#include "app/AboutDlg.h"
#include "console/ConsoleDisplay.h"
#include "console/ConsoleLog.h"
#include "console/PortReturnWatcher.h"
#include "console/SerialLineSender.h"
#include "platform/DataExchange.h"
#include "platform/HostAddress.h"
#include "platform/MessageBox.h"
#include "provisioning/BoardTypes.h"
#include "provisioning/ImageServer.h"
#include "provisioning/MacPoolClient.h"
#include "provisioning/RecordFile.h"
#include "provisioning/RecordKeeper.h"
#include "provisioning/SequenceRunner.h"
#include "resources/AppIcon.h"
#include "resources/DialogTemplates.h"
#include "resources/Resource.h"
#include "settings/Settings.h"

#include <utility>

using namespace platform;

namespace {

const MessageMap<CVelmoraDlg> &messageMap()
{
    // Built on the first call and then kept, so the reference handed to InstallMessageMap in the
    // constructor stays valid for as long as dialogs exist.
    static const MessageMap<CVelmoraDlg> map = {
        OnSysCommandMessage(&CVelmoraDlg::OnSysCommand),
        OnClicked(IDC_BTN_CONNECT, &CVelmoraDlg::OnBnClickedConnect),
        OnClicked(IDC_BTN_DISCONNECT, &CVelmoraDlg::OnBnClickedDisconnect),
        OnClicked(IDC_BTN_PRINTENV, &CVelmoraDlg::OnBnClickedPrintEnv),
        OnClicked(IDC_BTN_BROWSE_UBOOT, &CVelmoraDlg::OnBnClickedBrowseUBoot),
        OnClicked(IDC_BTN_BROWSE_KERNEL, &CVelmoraDlg::OnBnClickedBrowseKernel),
        OnClicked(IDC_BTN_BROWSE_ROOTFS, &CVelmoraDlg::OnBnClickedBrowseRootfs),
        OnClicked(IDC_BTN_KERNEL, &CVelmoraDlg::OnBnClickedKernel),
        OnClicked(IDC_BTN_ROOTFS, &CVelmoraDlg::OnBnClickedRootfs),
        OnClicked(IDC_BTN_RESET, &CVelmoraDlg::OnBnClickedReset),
        OnClicked(IDC_BTN_UBOOT, &CVelmoraDlg::OnBnClickedUBoot),
        OnClicked(IDC_BTN_SERVER_IP, &CVelmoraDlg::OnBnClickedServerIp),
        OnClicked(IDC_BTN_BOARD_IP, &CVelmoraDlg::OnBnClickedBoardIp),
        OnClicked(IDC_BTN_LOGO, &CVelmoraDlg::OnBnClickedLogo),
        OnClicked(IDC_BTN_BOARD_TYPE, &CVelmoraDlg::OnBnClickedBoardType),
        OnClicked(IDC_BTN_NEW_MAC, &CVelmoraDlg::OnBnClickedNewMac),
        OnClicked(IDC_BTN_BROWSE_LOGO, &CVelmoraDlg::OnBnClickedBrowseLogo),
        OnClicked(IDC_EXIT, &CVelmoraDlg::OnBnClickedExit),
        OnClicked(IDC_BTN_CLEAR_SCREEN, &CVelmoraDlg::OnBnClickedClearScreen),
        OnClicked(IDC_BTN_CTRL_C, &CVelmoraDlg::OnBnClickedCtrlC),
        OnClicked(IDC_BTN_ENTER, &CVelmoraDlg::OnBnClickedEnter),
        OnDestroyMessage(&CVelmoraDlg::OnDestroy),
        OnSelChange(IDC_CBO_BOARD_TYPE, &CVelmoraDlg::OnCbnSelchangeBoardType),
        OnClicked(IDC_BTN_NAND_ERASE, &CVelmoraDlg::OnBnClickedNandErase),
    };
    return map;
}

} // namespace

const QString CVelmoraDlg::kStopTransferQuestion =
    QStringLiteral("A transfer to the board is running. Stop it and exit?");

// Members are initialised in the order the class declares them, not the order written here.
// m_serial must stay declared before m_lineSender, and m_lineSender before m_runner, because each
// is passed to the next by reference.
CVelmoraDlg::CVelmoraDlg(QWidget *parent)
    : CDialog(resources::MainDialogTemplate(), parent)
    , m_hIcon(resources::AppIcon())
    , m_lineSender(std::make_unique<console::SerialLineSender>(m_serial))
    , m_runner(std::make_unique<provisioning::SequenceRunner>(*m_lineSender))
    , m_portWatcher(std::make_unique<console::PortReturnWatcher>())
{
    InstallMessageMap(this, messageMap());
    connect(&m_serial, &SerialPort::dataArrived, this, &CVelmoraDlg::OnSerialEvent);
    connect(&m_serial, &SerialPort::deviceLost, this, [this] {
        // The pane turns read-only at the port's first news, whatever it is.
        if (m_console)
            m_console->OnSerialEvent({});
        HandlePortLost();
    });
    connect(m_runner.get(), &provisioning::SequenceRunner::finished, this, &CVelmoraDlg::OnSequenceFinished);
    connect(m_portWatcher.get(), &console::PortReturnWatcher::present, this, &CVelmoraDlg::OnLostPortPresent);
}

CVelmoraDlg::~CVelmoraDlg()
{
    // The server thread reports into this dialog: stop it before anything
    // it could reach goes away. The port closes with m_serial afterwards.
    m_imageServer.reset();
    m_runner.reset();
    // The pool goes before the record keeper. The handler for recorded rows tests m_macPool, so a
    // row reported after this point is not sent on.
    m_macPool.reset();
    m_records.reset();
}

// Serves both directions: UpdateData(false) fills the controls from the members, UpdateData(true)
// reads them back. Radio groups exchange a zero-based index, and each DDV upper bound is the last
// valid one: 0 to 3 allows four data-bit choices, 0 to 4 five parities. A group that gains a
// button needs its bound raised too.
void CVelmoraDlg::DoDataExchange(CDataExchange *pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Radio(pDX, IDC_RADIO_COM1, m_nPortIndex);
    DDV_MinMaxInt(pDX, m_nPortIndex, 0, 9);
    DDX_Radio(pDX, IDC_RADIO_BAUD_FIRST, m_nBaudIndex);
    DDV_MinMaxInt(pDX, m_nBaudIndex, 0, 9);
    DDX_Radio(pDX, IDC_RADIO_DATABITS_FIRST, m_nDataBitsIndex);
    DDV_MinMaxInt(pDX, m_nDataBitsIndex, 0, 3);
    DDX_Radio(pDX, IDC_RADIO_PARITY_FIRST, m_nParityIndex);
    DDV_MinMaxInt(pDX, m_nParityIndex, 0, 4);
    DDX_Radio(pDX, IDC_RADIO_STOPBITS_FIRST, m_nStopBitsIndex);
    DDV_MinMaxInt(pDX, m_nStopBitsIndex, 0, 2);
    DDX_Radio(pDX, IDC_RADIO_FLOW_FIRST, m_nFlowIndex);
    DDV_MinMaxInt(pDX, m_nFlowIndex, 0, 2);
    DDX_Control(pDX, IDC_BTN_CONNECT, m_btnConnect);
    DDX_Control(pDX, IDC_BTN_DISCONNECT, m_btnDisconnect);
    CButton *const radios[] = {&m_radioCom1, &m_radioCom2, &m_radioCom3, &m_radioCom4, &m_radioCom5,
                               &m_radioCom6, &m_radioCom7, &m_radioCom8, &m_radioCom9, &m_radioCom10};
    // Relies on the ten port buttons having consecutive resource IDs in the order of the array: i
    // = 9 attaches IDC_RADIO_COM1 + 9 to m_radioCom10.
    for (int i = 0; i < 10; ++i)
        DDX_Control(pDX, IDC_RADIO_COM1 + i, *radios[i]);
    // The pane takes part in the exchange as well, so UpdateData(false) replaces its text with
    // m_strConsoleText. Once board output is showing, refresh single controls instead.
    DDX_Text(pDX, IDC_CONSOLE, m_strConsoleText);
    DDX_Control(pDX, IDC_CONSOLE, m_editConsole);
    DDX_Text(pDX, IDC_EDIT_MAC, m_strMacAddress);
    DDX_IPAddress(pDX, IDC_IP_SERVER, m_dwServerIp);
    DDX_IPAddress(pDX, IDC_IP_BOARD, m_dwBoardIp);
    DDX_Control(pDX, IDC_CBO_BOARD_TYPE, m_cboBoardType);
    DDX_Control(pDX, IDC_EDIT_MAC, m_editMac);
    DDX_Control(pDX, IDC_IP_SERVER, m_ipServer);
    DDX_Control(pDX, IDC_IP_BOARD, m_ipBoard);
    DDX_Control(pDX, IDC_EDIT_UBOOT, m_editUBoot);
    DDX_Text(pDX, IDC_EDIT_UBOOT, m_strUBootPath);
    DDX_Control(pDX, IDC_EDIT_KERNEL, m_editKernel);
    DDX_Control(pDX, IDC_EDIT_ROOTFS, m_editRootfs);
    DDX_Text(pDX, IDC_EDIT_KERNEL, m_strKernelPath);
    DDX_Text(pDX, IDC_EDIT_ROOTFS, m_strRootfsPath);
    DDX_Check(pDX, IDC_CHK_ENTER_UBOOT, m_bEnterUBoot);
    DDX_Text(pDX, IDC_EDIT_LOGO, m_strLogoPath);
    DDX_Control(pDX, IDC_EDIT_LOGO, m_editLogo);
    DDX_Control(pDX, IDC_CHK_ENTER_UBOOT, m_chkEnterUBoot);
}

bool CVelmoraDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    // Linux window managers own the system menu; the About item lives in
    // the dialog's context menu instead.
    const QString aboutMenu = resources::LoadString(IDS_ABOUTBOX);
    if (!aboutMenu.isEmpty())
        SetSystemMenuItem(aboutMenu, kIdmAboutBox);
    AddSystemMenuItem(QStringLiteral("Open the provisioning record"), kIdmOpenRecord);
    AddSystemMenuItem(QStringLiteral("Open the log folder"), kIdmOpenLogFolder);

    SetIcon(m_hIcon);

    settings::BuildIniPath();
    // Needs m_editConsole to be attached already, which the first data exchange does. The
    // UpdateData call further down would be too late for it.
    m_console = std::make_unique<console::ConsoleDisplay>(m_editConsole.plainTextEdit());
    m_records = std::make_unique<provisioning::RecordKeeper>(provisioning::DefaultRecordPath());
    connect(m_records.get(), &provisioning::RecordKeeper::writeFailed, this, &CVelmoraDlg::ReportRecordFailure);
    // Emitted after writeFailed for the same row.
    connect(m_records.get(), &provisioning::RecordKeeper::recorded, this,
            [this](const provisioning::RecordEntry &entry) {
                // Reads and clears the flag in one step, even without a pool, so one row's failure
                // is never charged to the next.
                const bool told = std::exchange(m_rowFailureTold, false);
                if (!m_macPool)
                    return;
                // Queued before the row is sent, so that an answer finds its entry however soon it
                // comes. Each row sent adds exactly one entry; skipping one would pair later
                // answers with the wrong row.
                m_rowsAtPool.push_back(told);
                m_macPool->record(entry);
            });

    ProbeSerialPorts();

    m_nBaudIndex = settings::Read(settings::kBaudrateKey);
    m_nDataBitsIndex = settings::Read(settings::kDataBitsKey);
    m_nParityIndex = settings::Read(settings::kParityKey);
    m_nStopBitsIndex = settings::Read(settings::kStopBitsKey);
    m_nFlowIndex = settings::Read(settings::kFlowControlKey);
    m_strUBootPath = settings::Read(settings::kUBootKey);

    m_dwServerIp = NetworkToHost(GetHostIpAddress());

    m_dwBoardIp = static_cast<quint32>(settings::Read(settings::kBoardIpKey, static_cast<int>(m_dwBoardIp)));
    // Has to follow the read of the board address. If no interface shares the board's network, the
    // host address found above stays.
    PresetServerAddressForBoard();

    m_strKernelPath = settings::Read(settings::kKernelKey);
    m_strLogoPath = settings::Read(settings::kLogoKey);
    m_strRootfsPath = settings::Read(settings::kRootfsKey);

    m_strMacAddress = settings::Read(settings::kMacKey);
    if (m_strMacAddress.isEmpty())
        m_strMacAddress = QStringLiteral("00:00:00:00:00:00");
    // The loaded or default address counts as Velmora's own, so only a later change to the field
    // looks like the user's typing.
    m_strMacSetByVelmora = m_strMacAddress;

    // Values assigned to members up to here become visible now; a setting loaded after this call
    // would not show.
    UpdateData(false);

    int boardType = settings::Read(settings::kBoardTypeKey);
    int rows = 0;
    // The table ends with an empty label, and rows counts those before it. With three labels the
    // valid selections are 0 to 2, so a stored 3 falls back to 0.
    for (const char *const *label = provisioning::kBoardTypes.data(); **label; ++label, ++rows)
        m_cboBoardType.AddString(QString::fromUtf8(*label));
    if (boardType < 0 || boardType >= rows)
        boardType = 0;
    m_cboBoardType.SetCurSel(boardType);

    EnableItem(IDC_BTN_NAND_ERASE, true);
    EnableItem(IDC_BTN_UBOOT, true);
    EnableItem(IDC_BTN_LOGO, true);

    StartTftpServer();
    StartMacPool();
    return true;
}

void CVelmoraDlg::PresetServerAddressForBoard()
{
    // With several networks on the PC, the useful server address is the one
    // on the board's network.
    if (const std::optional<quint32> address =
            platform::AddressOnNetworkOf(platform::HostInterfaceAddresses(), m_dwBoardIp))
        m_dwServerIp = *address;
}

void CVelmoraDlg::OnSysCommand(unsigned nID, qint32 lParam)
{
    // The mask drops the low four bits, so 0x0023 still matches kIdmOpenRecord (0x0020). A new
    // menu item therefore needs an ID that is a multiple of 0x10 and not yet taken.
    if ((nID & 0xFFF0) == kIdmAboutBox) {
        CAboutDlg about(this);
        about.DoModal();
    } else if ((nID & 0xFFF0) == kIdmOpenRecord) {
        OpenProvisioningRecord();
    } else if ((nID & 0xFFF0) == kIdmOpenLogFolder) {
        OpenConsoleLogFolder();
    } else {
        DefaultSysCommand(nID, lParam);
    }
}

void CVelmoraDlg::OnCbnSelchangeBoardType()
{
    UpdateSendButtons();
}

bool CVelmoraDlg::IsTransferRunning() const
{
    // Either one is enough: the server can be busy with a download while no sequence runs, and a
    // sequence can run without a download. The server pointer may be null.
    return IsSequenceRunning() || (m_imageServer && m_imageServer->activeTransfers() > 0);
}

// More than a query: when it returns true after a Yes, the transfers have already been stopped.
// Any other answer leaves them untouched, and the caller must then keep the dialog open.
bool CVelmoraDlg::MayStopTransfers()
{
    if (!IsTransferRunning())
        return true;
    if (AfxMessageBox(kStopTransferQuestion, MB_YESNO | MB_ICONQUESTION, this) != IDYES)
        return false;
    StopTransfers();
    return true;
}

void CVelmoraDlg::StopTransfers()
{
    // Nothing more goes to the board; a download it is in the middle of
    // ends with the server's error, so the board writes nothing.
    m_runner->abort();
    // The runner exists from constructor to destructor, but the server may be absent.
    if (m_imageServer)
        m_imageServer->stop();
}

void CVelmoraDlg::OnBnClickedExit()
{
    // Asked before anything is read or saved, so a refusal leaves the settings as they were.
    if (!MayStopTransfers())
        return;
    UpdateData(true);
    m_saveFailureTold = false; // each Exit tells its own failure
    SaveSettings(false);
    // Ends the dialog with IDOK, the result by which OnDestroy recognises this way out.
    OnOK();
}

void CVelmoraDlg::OnCancel()
{
    if (!MayStopTransfers())
        return;
    // Nothing is saved here; OnDestroy does that for this path.
    CDialog::OnCancel();
}

void CVelmoraDlg::OnDestroy()
{
    // A port that comes back from now on stays closed.
    m_portWatcher->stop();
    // No question at this stage, since the window is already going. This may repeat a stop made by
    // MayStopTransfers, so stopping twice has to remain harmless.
    StopTransfers();
    // A sequence stopped here still leaves its record.
    CompleteFinishedJob();
    // Reads the fields once more while the controls still exist, so the save below also covers
    // ways out that skipped Exit.
    UpdateData(true);
    // After Exit ended the dialog this save repeats Exit's own: one action,
    // told once. Any other way out is an action of its own.
    if (result() != IDOK)
        m_saveFailureTold = false;
    SaveSettings(true);
}
