#pragma once

// Where a board command works (a port, its device, the board type, the
// line settings, the addresses) and the steps it runs there, shared by the
// command on one port and the one on several.

#include "cli/CliOptions.h"
#include "cli/Output.h"
#include "cli/Station.h"
#include "console/LineSettings.h"
#include "provisioning/ImageFlash.h"
#include "provisioning/ImageServing.h"
#include "provisioning/SequenceRunner.h"

#include <QString>

#include <optional>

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

// The address of the board on `port` for a command on several ports:
// --board-ip PORT=ADDRESS, else PORT.IP of [Ports]. A failure when there
// is none or it is no address.
base::Result<quint32> BoardAddressOf(const CliOptions &options, const QString &port);

// The board's address for a command on one port: --board-ip ADDRESS, else
// the port's own (--board-ip PORT=ADDRESS, PORT.IP of [Ports]), else IP of
// [Config].
quint32 BoardAddress(const CliOptions &options, const QString &port);

// As the dialog does: this PC's address, the one on the board's network
// when it has several.
quint32 ServerAddress(const CliOptions &options, quint32 boardIp);

// Why the bench's port did not open, with what to do about a refusal.
QString PortOpenFailure(const Bench &bench, long error, const QString &reason);

// [TFTP] of the settings file as the command line overrides it
// (--tftp-port, --tftp-window); see provisioning::CheckImageServerSettings().
provisioning::ImageServerSettings ServerSettingsFor(const CliOptions &options);
// Lines that save the board's environment delete the window variable
// first while Velmora's own server gives the board windows.
bool UnsetsTftpWindow(const CliOptions &options);

// A step refused before anything was sent.
void TellRefusal(Output &output, const QString &label, const QString &image, const QString &reason);

// One step as the runner runs it and the record keeps it.
struct PlannedStep
{
    provisioning::Sequence sequence;
    StepJob job;
};
// `verify` false (--no-verify): the size alone proves the download.
PlannedStep FlashStep(const provisioning::ImageFlash &flash, bool verify);
PlannedStep EraseStep(quint32 serverIp, quint32 boardIp);
// `unsetTftpWindow`: the line deletes the download window variable before
// it saves the environment.
PlannedStep ModelStep(int boardIndex, bool unsetTftpWindow);
PlannedStep ResetStep(bool enterUBoot);
PlannedStep PrintEnvStep();

} // namespace cli
