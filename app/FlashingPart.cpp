#include "app/FlashingPart.h"

#include "app/BoardConsole.h"
#include "app/BoardJobs.h"
#include "app/ConnectionPart.h"
#include "app/DialogExchange.h"
#include "app/DialogForm.h"
#include "app/IpAddressEdit.h"
#include "app/Prompts.h"
#include "console/PortMap.h"
#include "platform/HostAddress.h"
#include "platform/ResultText.h"
#include "provisioning/BoardTypes.h"
#include "provisioning/ImageFlash.h"
#include "provisioning/ImageServer.h"
#include "provisioning/ImageServing.h"
#include "provisioning/Outcomes.h"
#include "resources/Resource.h"
#include "station/Station.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include <unistd.h>

using provisioning::ImageKind;

namespace {

constexpr int kPathEdits[] = {IDC_EDIT_UBOOT, IDC_EDIT_KERNEL, IDC_EDIT_LOGO, IDC_EDIT_ROOTFS};

} // namespace

const QString FlashingPart::kEraseQuestion = QStringLiteral("Erase the whole NAND of the board, boot loader included?");

FlashingPart::FlashingPart(DialogForm &form, DialogExchange &exchange, DialogValues &values, station::Station &station,
                           BoardJobs &jobs, ConnectionPart &connection, BoardConsole &console, QWidget *dialog)
    : QObject()
    , m_form(form)
    , m_exchange(exchange)
    , m_values(values)
    , m_station(station)
    , m_jobs(jobs)
    , m_connection(connection)
    , m_console(console)
    , m_dialog(dialog)
{
    const struct
    {
        int id;
        void (FlashingPart::*handler)();
    } buttons[] = {
        {IDC_BTN_UBOOT, &FlashingPart::OnBnClickedUBoot},
        {IDC_BTN_KERNEL, &FlashingPart::OnBnClickedKernel},
        {IDC_BTN_LOGO, &FlashingPart::OnBnClickedLogo},
        {IDC_BTN_ROOTFS, &FlashingPart::OnBnClickedRootfs},
        {IDC_BTN_NAND_ERASE, &FlashingPart::OnBnClickedNandErase},
        {IDC_BTN_BROWSE_UBOOT, &FlashingPart::OnBnClickedBrowseUBoot},
        {IDC_BTN_BROWSE_KERNEL, &FlashingPart::OnBnClickedBrowseKernel},
        {IDC_BTN_BROWSE_LOGO, &FlashingPart::OnBnClickedBrowseLogo},
        {IDC_BTN_BROWSE_ROOTFS, &FlashingPart::OnBnClickedBrowseRootfs},
    };
    for (const auto &button : buttons)
        connect(m_form.control<QAbstractButton>(button.id), &QAbstractButton::clicked, this, button.handler);
    // Another board, perhaps.
    connect(&m_connection, &ConnectionPart::connected, this, [this] { m_noCrc32Told = false; });
}

int FlashingPart::boardIndex() const
{
    const auto *combo = m_form.control<QComboBox>(IDC_CBO_BOARD_TYPE);
    return combo ? combo->currentIndex() : -1;
}

quint32 FlashingPart::address(int id) const
{
    const auto *edit = m_form.control<IpAddressEdit>(id);
    return edit ? edit->address() : 0;
}

void FlashingPart::StartTftpServer()
{
    const provisioning::ImageServerSettings serverSettings = provisioning::ReadImageServerSettings();
    const QString station = QStringLiteral("%1 (velmora, pid %2)")
                                .arg(console::PortName(m_values.m_nPortIndex + 1))
                                .arg(::getpid());
    m_tftpRefusal = platform::ReasonText(m_station.startImageServer(serverSettings, station));
    if (!m_tftpRefusal.isEmpty()) {
        m_console.ShowLocalLine(m_tftpRefusal);
        return;
    }
    provisioning::ImageServer *server = m_station.imageServer();
    if (!server)
        return; // the settings ask for an external server
    connect(&m_station, &station::Station::transferEnded, this, [this](const tftp::TransferReport &report) {
        m_console.ShowLocalLine(provisioning::DescribeTransfer(report));
    });
    for (const int id : kPathEdits)
        if (auto *edit = m_form.control<QLineEdit>(id))
            connect(edit, &QLineEdit::textChanged, this, [this] { UpdateServedFiles(); });
    UpdateServedFiles();
    m_console.ShowLocalLine(server->describe(platform::DottedQuad(address(IDC_IP_SERVER))));
}

void FlashingPart::UpdateServedFiles()
{
    provisioning::ImageServer *server = m_station.imageServer();
    if (!server)
        return;
    std::vector<std::string> paths;
    for (const int id : kPathEdits)
        if (auto *edit = m_form.control<QLineEdit>(id))
            paths.push_back(edit->text().toStdString());
    server->setPaths(std::move(paths));
}

QString FlashingPart::ServeOpenImage(const std::shared_ptr<const tftp::OpenFile> &image)
{
    provisioning::ImageServer *server = m_station.imageServer();
    if (!server)
        return {};
    std::vector<std::shared_ptr<const tftp::OpenFile>> files;
    if (image)
        files.push_back(image);
    return platform::ReasonText(server->serveImages(address(IDC_IP_BOARD), std::move(files)));
}

quint16 FlashingPart::tftpPort() const
{
    return m_station.imageServer() ? m_station.imageServer()->port() : 0;
}

void FlashingPart::FlashImage(ImageKind kind)
{
    m_exchange.Read(m_values);
    if (!m_tftpRefusal.isEmpty()) {
        prompts::tell(m_dialog, m_tftpRefusal);
        return;
    }

    const int board = boardIndex();
    const provisioning::ImagePaths paths{m_values.m_strUBootPath, m_values.m_strKernelPath, m_values.m_strLogoPath,
                                         m_values.m_strRootfsPath};
    const base::Result<provisioning::ImageFlash> prepared =
        provisioning::PrepareImageFlash(kind, paths, board, m_station.imageServer() != nullptr,
                                        address(IDC_IP_SERVER), address(IDC_IP_BOARD), m_station.boardTftpWindow());
    if (!prepared) {
        prompts::tell(m_dialog, platform::ReasonText(prepared));
        return;
    }
    const provisioning::ImageFlash &flash = prepared.value();
    const provisioning::ImageCheck &check = flash.check;
    if (!m_station.isOpen()) {
        m_connection.ReportPortClosed();
        return;
    }
    // The shared server may refuse this board (another station holds its
    // address): before anything goes to it.
    if (const QString refused = ServeOpenImage(flash.image); !refused.isEmpty()) {
        prompts::tell(m_dialog, refused);
        return;
    }
    if (!check.warning.isEmpty())
        m_console.ShowLocalLine(check.warning);

    const bool served = flash.image != nullptr;
    const QString boardType = provisioning::BoardTypeName(board);
    // Served from the click on; the job's end ends it.
    if (!m_jobs.RunSequence(station::FlashJob(flash), boardType, [this, served](const station::JobEnd &end) {
            if (served)
                ServeOpenImage(nullptr);
            m_jobs.TellOutcome(end.outcome);
            if (!m_noCrc32Told && provisioning::BoardLacksCrc32(end.result)) {
                m_noCrc32Told = true;
                m_console.ShowLocalLine(provisioning::NoCrc32Notice());
            }
        }))
        ServeOpenImage(nullptr);
}

void FlashingPart::OnBnClickedUBoot()
{
    FlashImage(ImageKind::UBoot);
}

void FlashingPart::OnBnClickedKernel()
{
    FlashImage(ImageKind::Kernel);
}

void FlashingPart::OnBnClickedLogo()
{
    FlashImage(ImageKind::Logo);
}

void FlashingPart::OnBnClickedRootfs()
{
    FlashImage(ImageKind::Rootfs);
}

void FlashingPart::OnBnClickedNandErase()
{
    if (!m_station.isOpen()) {
        m_connection.ReportPortClosed();
        return;
    }
    // On older boards the bare erase wipes everything, the boot loader too.
    if (!prompts::ask(m_dialog, kEraseQuestion, prompts::Icon::Warning))
        return;
    m_jobs.RunSequence(station::EraseJob(address(IDC_IP_SERVER), address(IDC_IP_BOARD)),
                       provisioning::BoardTypeName(boardIndex()),
                       [this](const station::JobEnd &end) { m_jobs.TellOutcome(end.outcome); });
}

void FlashingPart::BrowseImage(int editId, const QStringList &filters, const QString &defaultSuffix,
                               const QString &initialName)
{
    const std::optional<QString> chosen =
        prompts::chooseFile(m_dialog, prompts::FileRequest{filters, defaultSuffix, initialName, true});
    if (!chosen)
        return;
    if (auto *edit = m_form.control<QLineEdit>(editId)) {
        // As typed over the whole text: one change, undoable.
        edit->selectAll();
        edit->insert(*chosen);
    }
}

void FlashingPart::OnBnClickedBrowseUBoot()
{
    BrowseImage(IDC_EDIT_UBOOT, {QStringLiteral("Binary Files (u-boot*.bin)"), QStringLiteral("All Files (*)")},
                QStringLiteral("bin"), QStringLiteral("u-boot*.bin"));
}

void FlashingPart::OnBnClickedBrowseKernel()
{
    BrowseImage(IDC_EDIT_KERNEL, {QStringLiteral("uImage Files (uImage*)"), QStringLiteral("All Files (*)")},
                QString(), QStringLiteral("uImage*"));
}

void FlashingPart::OnBnClickedBrowseLogo()
{
    BrowseImage(IDC_EDIT_LOGO, {QStringLiteral("Binary Files (*.jpg)"), QStringLiteral("All Files (*)")},
                QStringLiteral("jpg"), QString());
}

void FlashingPart::OnBnClickedBrowseRootfs()
{
    // The board's root file system format comes first.
    if (provisioning::RootfsFormat(boardIndex()) == provisioning::ImageFormat::Ubi)
        BrowseImage(IDC_EDIT_ROOTFS, {QStringLiteral("Binary Files (*.ubi)"), QStringLiteral("All Files (*)")},
                    QStringLiteral("ubi"), QString());
    else
        BrowseImage(IDC_EDIT_ROOTFS, {QStringLiteral("Binary Files (*.yaffs2)"), QStringLiteral("All Files (*)")},
                    QStringLiteral("yaffs2"), QString());
}
