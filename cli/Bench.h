#pragma once

// Where a board command works (a port, its device, the board type, the
// line settings, the addresses) and what one board gets there, shared by
// the command on one port and the one on several.

#include "cli/CliOptions.h"
#include "console/LineSettings.h"
#include "provisioning/ImageServing.h"
#include "station/Job.h"

#include <QString>

#include <utility>
#include <vector>

namespace cli {

struct Bench
{
    QString port;
    QString device;
    int boardIndex = 0;
    console::LineSettings line;
};

// The bench of `port` (empty: the settings' port), from the options or
// else the settings file (g_szIniPath must have been formed). A failure is
// bad usage or settings: why nothing can start.
base::Result<Bench> BenchFor(const CliOptions &options, const QString &port);

// The port's name as a key: "COM3" for com3, a device path as it is.
QString PortKey(const QString &port);

// The address of the board on `port` for a command on several ports:
// --board-ip PORT=ADDRESS, else PORT.IP of [Ports]. A failure when there
// is none or it is no address.
base::Result<quint32> BoardAddressOf(const CliOptions &options, const QString &port);

// The board's address for a command on one port: --board-ip ADDRESS, else
// the port's own (--board-ip PORT=ADDRESS, PORT.IP of [Ports]), else IP of
// [Config].
quint32 BoardAddress(const CliOptions &options, const QString &port);

// The TFTP server the board fetches from: --server-ip, else as the dialog
// does (station::ServerAddressFor).
quint32 ServerAddress(const CliOptions &options, quint32 boardIp);

// Why the bench's port did not open, with what to do about a refusal.
QString PortOpenFailure(const Bench &bench, const base::Failure &failure);

// [TFTP] of the settings file as the command line overrides it
// (--tftp-port, --tftp-window); see provisioning::CheckImageServerSettings().
provisioning::ImageServerSettings ServerSettingsFor(const CliOptions &options);
// Lines that save the board's environment delete the window variable
// first while Velmora's own server gives the board windows.
bool UnsetsTftpWindow(const CliOptions &options);
// Who holds the boards on `ports`, for other stations: "COM3 (velmora-cli,
// pid 1234)".
QString StationName(const QString &ports);

// The images one board of the command gets, in the order of the writes:
// per kind its own file when the command names one for `port`, else the
// file for every board; kinds without a file for it are left out.
std::vector<std::pair<provisioning::ImageKind, QString>> ImagesFor(const CliOptions &options, const QString &port);

// Where one board of a command is: its bench and, for a step that needs
// them, the board's address and the server's.
struct BoardPlace
{
    Bench bench;
    quint32 boardIp = 0;
    quint32 serverIp = 0;
};

// The step of a command of one step (model, reset, erase, printenv), the
// same on one port and on several.
struct OneStep
{
    bool needsAddresses; // the step sends the board's and the server's address
    station::Job (*job)(const CliOptions &options, const BoardPlace &place);
};

} // namespace cli
