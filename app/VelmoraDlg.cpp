#include "app/VelmoraDlg.h"

#include "app/AboutDlg.h"
#include "app/BoardConsole.h"
#include "app/BoardJobs.h"
#include "app/ConnectionPart.h"
#include "app/ConsoleKeys.h"
#include "app/DialogForm.h"
#include "app/FlashingPart.h"
#include "app/IdentityPart.h"
#include "app/IpAddressEdit.h"
#include "app/Prompts.h"
#include "console/ConsoleLog.h"
#include "platform/ResultText.h"
#include "provisioning/BoardTypes.h"
#include "provisioning/ImageServer.h"
#include "resources/AppIcon.h"
#include "resources/DialogTemplates.h"
#include "resources/Resource.h"
#include "settings/Settings.h"
#include "station/Station.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QUrl>

namespace {

// The buttons that send lines to the board: they wait while a job runs.
constexpr int kSendButtons[] = {IDC_BTN_SERVER_IP, IDC_BTN_BOARD_IP,   IDC_BTN_BOARD_TYPE, IDC_BTN_NEW_MAC,
                                IDC_BTN_RESET,     IDC_BTN_UBOOT,      IDC_BTN_KERNEL,     IDC_BTN_LOGO,
                                IDC_BTN_ROOTFS,    IDC_BTN_NAND_ERASE, IDC_BTN_PRINTENV,   IDC_BTN_ENTER};

QString saveFailureText(const base::Result<settings::SavedSettings> &result)
{
    if (!result)
        return QStringLiteral("Can't save the settings to %1:\n%2").arg(g_szIniPath, platform::ReasonText(result));
    return QStringLiteral("Some settings were not saved to %1 (the others were):\n%2")
        .arg(g_szIniPath, result.value().refused.join(QLatin1Char('\n')));
}

} // namespace

const QString CVelmoraDlg::kStopTransferQuestion =
    QStringLiteral("A transfer to the board is running. Stop it and exit?");

CVelmoraDlg::CVelmoraDlg(QWidget *parent)
    : QDialog(parent), m_form(new DialogForm(resources::MainDialogTemplate(), this)), m_exchange(*m_form, this)
{
    setWindowIcon(resources::AppIcon());
    settings::BuildIniPath();

    m_station = std::make_unique<station::Station>();
    m_console = std::make_unique<BoardConsole>(m_form->widget<QPlainTextEdit>(IDC_CONSOLE), *m_station);
    const DialogContext context{*m_form, m_exchange, m_values, *m_station, *m_console, this};
    m_connection = std::make_unique<ConnectionPart>(context);
    m_jobs = std::make_unique<BoardJobs>(context, *m_connection);
    m_keys = std::make_unique<ConsoleKeys>(context, *m_jobs);
    m_flashing = std::make_unique<FlashingPart>(context, *m_jobs, *m_connection);
    m_identity = std::make_unique<IdentityPart>(context, *m_jobs, *m_connection, *m_keys);
    connect(m_jobs.get(), &BoardJobs::busyChanged, this, &CVelmoraDlg::UpdateSendButtons);
    connect(m_form->widget<QAbstractButton>(IDC_EXIT), &QAbstractButton::clicked, this, &CVelmoraDlg::OnBnClickedExit);
    connect(m_form->widget<QComboBox>(IDC_CBO_BOARD_TYPE), QOverload<int>::of(&QComboBox::activated), this,
            &CVelmoraDlg::OnCbnSelchangeBoardType);

    // Linux window managers own the system menu; its items live in the
    // dialog's context menu instead.
    m_about = new QAction(resources::LoadString(IDS_ABOUTBOX), this);
    m_openRecord = new QAction(QStringLiteral("Open the provisioning record"), this);
    m_openLogFolder = new QAction(QStringLiteral("Open the log folder"), this);
    connect(m_about, &QAction::triggered, this, [this] { OnSysCommand(MenuItem::About); });
    connect(m_openRecord, &QAction::triggered, this, [this] { OnSysCommand(MenuItem::OpenRecord); });
    connect(m_openLogFolder, &QAction::triggered, this, [this] { OnSysCommand(MenuItem::OpenLogFolder); });

    OnInitDialog();
    m_form->focusFirstTabStop();
}

CVelmoraDlg::~CVelmoraDlg()
{
    if (!m_destroyed)
        OnDestroy();
}

void CVelmoraDlg::OnInitDialog()
{
    m_connection->ProbeSerialPorts();
    m_values.Load();
    m_values.m_dwServerIp = station::ServerAddressFor(m_values.m_dwBoardIp);
    if (m_values.m_strMacAddress.isEmpty())
        m_values.m_strMacAddress = QStringLiteral("00:00:00:00:00:00");
    m_identity->showMacAddress(m_values.m_strMacAddress);
    m_exchange.Show(m_values);
    FillBoardTypes(m_values.m_nBoardType);

    m_flashing->StartTftpServer();
    m_identity->StartMacPool();
}

void CVelmoraDlg::FillBoardTypes(int saved)
{
    auto *combo = m_form->widget<QComboBox>(IDC_CBO_BOARD_TYPE);
    for (int row = 0; row < provisioning::kBoardTypeCount; ++row)
        combo->addItem(provisioning::BoardTypeName(row));
    combo->setCurrentIndex(provisioning::IsBoardIndex(saved) ? saved : 0);
}

QAction *CVelmoraDlg::menuAction(MenuItem item) const
{
    switch (item) {
    case MenuItem::About:
        return m_about;
    case MenuItem::OpenRecord:
        return m_openRecord;
    case MenuItem::OpenLogFolder:
        return m_openLogFolder;
    }
    return nullptr;
}

void CVelmoraDlg::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.addActions({m_about, m_openRecord, m_openLogFolder});
    menu.exec(event->globalPos());
}

void CVelmoraDlg::OnSysCommand(MenuItem item)
{
    switch (item) {
    case MenuItem::About: {
        CAboutDlg about(this);
        about.exec();
        break;
    }
    case MenuItem::OpenRecord:
        OpenProvisioningRecord();
        break;
    case MenuItem::OpenLogFolder:
        OpenConsoleLogFolder();
        break;
    }
}

QWidget *CVelmoraDlg::control(int id) const
{
    return m_form->widget(id);
}

bool CVelmoraDlg::IsConnected() const
{
    return m_connection->isConnected();
}

int CVelmoraDlg::PortNumber() const
{
    return m_connection->portNumber();
}

bool CVelmoraDlg::IsWaitingForPort() const
{
    return m_connection->isWaitingForPort();
}

bool CVelmoraDlg::IsSequenceRunning() const
{
    return m_jobs->isRunning();
}

bool CVelmoraDlg::IsRunningLines() const
{
    return m_station->isRunningLines();
}

quint16 CVelmoraDlg::tftpPort() const
{
    return m_flashing->serverPort();
}

int CVelmoraDlg::SendConsoleLine(QByteArray line)
{
    return m_keys->sendLine(std::move(line));
}

void CVelmoraDlg::ShowLocalLine(const QString &text)
{
    m_console->showLocalLine(text);
}

void CVelmoraDlg::ShowMacAddress(const QString &address)
{
    m_identity->showMacAddress(address);
}

void CVelmoraDlg::OnCbnSelchangeBoardType()
{
    UpdateSendButtons(m_jobs->IsBusy());
}

void CVelmoraDlg::UpdateSendButtons(bool busy)
{
    for (const int id : kSendButtons)
        m_form->setEnabled(id, !busy);
}

bool CVelmoraDlg::IsTransferRunning() const
{
    const provisioning::ImageServer *server = m_station->imageServer();
    return IsSequenceRunning() || (server && server->activeTransfers() > 0);
}

bool CVelmoraDlg::MayStopTransfers()
{
    if (!IsTransferRunning())
        return true;
    if (!prompts::ask(this, kStopTransferQuestion))
        return false;
    StopTransfers();
    return true;
}

void CVelmoraDlg::StopTransfers()
{
    // Nothing more goes to the board; a download it is in the middle of
    // ends with the server's error, so the board writes nothing.
    m_station->abort();
    m_station->stopImageServer();
}

void CVelmoraDlg::OnBnClickedExit()
{
    if (!MayStopTransfers())
        return;
    m_exchange.Read(m_values);
    m_saveFailureTold = false; // each Exit tells its own failure
    SaveSettings(false);
    OnOK();
}

void CVelmoraDlg::OnOK()
{
    if (!m_exchange.Read(m_values))
        return;
    done(Accepted);
}

void CVelmoraDlg::reject()
{
    // Escape and the close box: the Cancel command.
    if (!MayStopTransfers())
        return;
    QDialog::reject();
}

void CVelmoraDlg::done(int result)
{
    QDialog::done(result);
    if (!m_destroyed)
        OnDestroy();
}

void CVelmoraDlg::OnDestroy()
{
    m_destroyed = true;
    // A port that comes back from now on stays closed.
    m_connection->StopWatching();
    StopTransfers();
    // A job stopped here still leaves its record.
    m_station->finishNow();
    m_exchange.Read(m_values);
    // After Exit ended the dialog this save repeats Exit's own: one action,
    // told once. Any other way out is an action of its own.
    if (result() != Accepted)
        m_saveFailureTold = false;
    SaveSettings(true);
}

void CVelmoraDlg::SaveSettings(bool withUbl)
{
    m_values.m_nBoardType = m_form->widget<QComboBox>(IDC_CBO_BOARD_TYPE)->currentIndex();
    const base::Result<settings::SavedSettings> result = m_values.Save(withUbl, m_identity->MacTypedByUser());
    if (result && result.value().refused.isEmpty()) {
        m_saveFailureTold = false; // a failure after this one is news again
        return;
    }
    if (m_saveFailureTold)
        return;
    m_saveFailureTold = true;
    prompts::tell(this, saveFailureText(result));
}

void CVelmoraDlg::OpenProvisioningRecord()
{
    const QString path = m_station->recordPath();
    if (!QFileInfo::exists(path)) {
        prompts::tell(this, QStringLiteral("No board has been recorded yet. The record will be %1.").arg(path),
                      prompts::Icon::Information);
        return;
    }
    OpenWithDesktop(path);
}

void CVelmoraDlg::OpenConsoleLogFolder()
{
    const QString folder = console::ConsoleLog::DefaultFolder();
    if (QFileInfo(folder).isDir()) {
        OpenWithDesktop(folder);
        return;
    }
    QString text = QStringLiteral("No console log has been written yet. The logs will be kept in %1.").arg(folder);
    if (settings::Read(settings::kLogEnabledKey) == 0)
        text += QStringLiteral("\nThe console log is off: %1=0 in section [%2] of %3.")
                    .arg(QLatin1StringView(settings::kLogEnabledKey.name),
                         QLatin1StringView(settings::kLogEnabledKey.section), g_szIniPath);
    prompts::tell(this, text, prompts::Icon::Information);
}

void CVelmoraDlg::OpenWithDesktop(const QString &path)
{
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        prompts::tell(this, QStringLiteral("No program could open %1.").arg(path));
}
