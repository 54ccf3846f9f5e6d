/*
 * Runs the flashing side of the dialog: it serves image files over TFTP, starts flash and erase
 * jobs, and fills in image paths from a file chooser. A flash passes a chain of checks, from the
 * server's start through the image and the port to the server's consent, and the first refusal is
 * told and ends it. An image handed to the server for a board is withdrawn when its job ends or
 * could not start. StartTftpServer has to run first, as its refusal is what FlashImage checks.
 */
#include "app/FlashingPart.h"

#include "app/BoardConsole.h"
#include "app/BoardJobs.h"
#include "app/ConnectionPart.h"
#include "app/DialogExchange.h"
#include "app/DialogForm.h"
#include "app/ImageControls.h"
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

#include <algorithm>
#include <iterator>

#include <unistd.h>

using provisioning::ImageKind;

const QString FlashingPart::kEraseQuestion = QStringLiteral("Erase the whole NAND of the board, boot loader included?");

FlashingPart::FlashingPart(const DialogContext &context, BoardJobs &jobs, ConnectionPart &connection)
    : DialogPart(context), m_jobs(jobs), m_connection(connection)
{
    for (const ImageControls &image : kImageControls) {
        connect(m_form.widget<QAbstractButton>(image.flashButton), &QAbstractButton::clicked, this,
                [this, kind = image.kind] { FlashImage(kind); });
        connect(m_form.widget<QAbstractButton>(image.browseButton), &QAbstractButton::clicked, this,
                [this, kind = image.kind] { BrowseImage(kind); });
    }
    connect(m_form.widget<QAbstractButton>(IDC_BTN_NAND_ERASE), &QAbstractButton::clicked, this,
            &FlashingPart::OnBnClickedNandErase);
    // Another board, perhaps.
    connect(&m_connection, &ConnectionPart::connected, this, [this] { m_noCrc32Told = false; });
}

// -1 stands for no choice, the same number QComboBox gives when nothing is selected, so callers
// have one case to handle.
int FlashingPart::boardIndex() const
{
    const auto *combo = m_form.widget<QComboBox>(IDC_CBO_BOARD_TYPE);
    return combo ? combo->currentIndex() : -1;
}

quint32 FlashingPart::address(int id) const
{
    const auto *edit = m_form.widget<IpAddressEdit>(id);
    return edit ? edit->address() : 0;
}

void FlashingPart::StartTftpServer()
{
    const provisioning::ImageServerSettings serverSettings = provisioning::ReadImageServerSettings();
    // The port member is a zero-based radio index while PortName counts from one, so index 0 asks
    // for port 1. The process id tells two running windows apart.
    const QString station =
        QStringLiteral("%1 (velmora, pid %2)").arg(console::PortName(m_values.m_nPortIndex + 1)).arg(::getpid());
    // Kept for later as well: while this text is not empty, FlashImage shows it and goes no
    // further.
    m_tftpRefusal = platform::ReasonText(m_station.startImageServer(serverSettings, station));
    if (!m_tftpRefusal.isEmpty()) {
        m_console.showLocalLine(m_tftpRefusal);
        return;
    }
    provisioning::ImageServer *server = m_station.imageServer();
    if (!server)
        return; // the settings ask for an external server
    // These connections are added on each pass, so the method is to be called once a window; a
    // second pass would show each transfer twice.
    connect(&m_station, &station::Station::transferEnded, this, [this](const tftp::TransferReport &report) {
        m_console.showLocalLine(provisioning::DescribeTransfer(report));
    });
    for (const ImageControls &image : kImageControls)
        if (auto *edit = m_form.widget<QLineEdit>(image.edit))
            connect(edit, &QLineEdit::textChanged, this, [this] { UpdateServedFiles(); });
    // The signals report later changes only, so paths already in the fields are handed over here.
    UpdateServedFiles();
    m_console.showLocalLine(server->describe(platform::DottedQuad(address(IDC_IP_SERVER))));
}

void FlashingPart::UpdateServedFiles()
{
    provisioning::ImageServer *server = m_station.imageServer();
    if (!server)
        return;
    std::vector<std::string> paths;
    // The whole list is built anew on each change, one entry for each field found, with empty
    // fields included.
    for (const ImageControls &image : kImageControls)
        if (auto *edit = m_form.widget<QLineEdit>(image.edit))
            paths.push_back(edit->text().toStdString());
    server->setPaths(std::move(paths));
}

// Offers one open image to the board at the address now in the dialog, or withdraws what was
// offered when `image` is null, by sending an empty list. An empty answer means no objection,
// which is also the answer when there is no server of our own.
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

quint16 FlashingPart::serverPort() const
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
    provisioning::ImagePaths paths;
    // All the paths go along, not just that of the image to be flashed.
    for (const ImageKind each : provisioning::kImageKinds)
        paths[each] = m_values.ImagePath(each);
    // Preparing comes before the port test, so a problem with the image or the settings is told
    // even while the port is closed.
    const base::Result<provisioning::ImageFlash> prepared =
        provisioning::PrepareImageFlash(kind, paths, board, m_station.imageServer() != nullptr, address(IDC_IP_SERVER),
                                        address(IDC_IP_BOARD), m_station.boardTftpWindow());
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
        m_console.showLocalLine(check.warning);

    // Copied into the end handler, which runs after this call has returned and its locals are
    // gone. When RunSequence returns false, the image is withdrawn at the bottom of this method
    // instead.
    const bool served = flash.image != nullptr;
    const QString boardType = provisioning::BoardTypeName(board);
    // Served from the click on; the job's end ends it.
    if (!m_jobs.RunSequence(station::FlashJob(flash), boardType, [this, served](const station::JobEnd &end) {
            if (served)
                ServeOpenImage(nullptr);
            m_jobs.TellOutcome(end.outcome);
            // Told once for a connection: the flag stays set through later flashes and is cleared
            // when the connection part reports a new one.
            if (!m_noCrc32Told && provisioning::BoardLacksCrc32(end.result)) {
                m_noCrc32Told = true;
                m_console.showLocalLine(provisioning::NoCrc32Notice());
            }
        }))
        ServeOpenImage(nullptr);
}

void FlashingPart::OnBnClickedNandErase()
{
    // Tested before the question, so nobody is asked to confirm an erase that cannot start.
    if (!m_station.isOpen()) {
        m_connection.ReportPortClosed();
        return;
    }
    // On older boards the bare erase wipes everything, the boot loader too.
    if (!prompts::ask(m_dialog, kEraseQuestion, prompts::Icon::Warning))
        return;
    // The addresses and the board type are read after the answer, so the job gets what the dialog
    // holds at that moment.
    m_jobs.RunSequence(station::EraseJob(address(IDC_IP_SERVER), address(IDC_IP_BOARD)),
                       provisioning::BoardTypeName(boardIndex()),
                       [this](const station::JobEnd &end) { m_jobs.TellOutcome(end.outcome); });
}

void FlashingPart::BrowseImage(ImageKind kind)
{
    // A board's root file system may be a UBI image instead.
    const provisioning::ImageKindRow &row = provisioning::Describe(kind);
    const bool ubi = provisioning::RootfsFormat(boardIndex()) == provisioning::ImageFormat::Ubi;
    // The UBI picker needs three things at once: the root file system, a board that uses UBI, and
    // a row that has such a picker. If one is missing, the ordinary picker serves.
    const provisioning::ImagePicker &picker =
        kind == ImageKind::Rootfs && ubi && row.ubiPicker.nameFilter ? row.ubiPicker : row.picker;
    const prompts::FileRequest request{
        {QString::fromUtf8(picker.nameFilter), QStringLiteral("All Files (*)")},
        QString::fromUtf8(picker.defaultSuffix),
        QString::fromUtf8(picker.initialName),
        true,
    };
    const std::optional<QString> chosen = prompts::chooseFile(m_dialog, request);
    // A cancelled chooser leaves the field as it was.
    if (!chosen)
        return;
    // The result is used without a test for the end: the kind comes from a button wired in the
    // constructor from this same table, so a row for it exists.
    const auto image = std::find_if(std::begin(kImageControls), std::end(kImageControls),
                                    [kind](const ImageControls &controls) { return controls.kind == kind; });
    if (auto *edit = m_form.widget<QLineEdit>(image->edit)) {
        // As typed over the whole text: one change, undoable.
        edit->selectAll();
        // setText would have dropped the undo history. The insertion also emits textChanged, and
        // through that the new path reaches UpdateServedFiles once the server is running.
        edit->insert(*chosen);
    }
}
