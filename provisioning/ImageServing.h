#pragma once

// The built-in TFTP server as the settings file sets it up, and how its
// transfers are told.

#include "base/Result.h"
#include "provisioning/ImageChecks.h"
#include "settings/SettingsKeys.h"
#include "tftp/Options.h"
#include "tftp/TransferReport.h"

#include <QString>

#include <string>
#include <vector>

namespace provisioning {

// The largest window the board is told to ask for: the built-in server
// grants no more.
inline constexpr int kMaxBoardTftpWindow = tftp::NegotiationLimits{}.maxWindowSize;

struct ImageServerSettings
{
    bool enabled = true;
    int port = 69;
    // Blocks; 0 (and 1, what a board does anyway): its environment is left alone.
    int windowSize = settings::kTftpWindowSizeKey.defaultValue;
    // The window the board is given for its downloads; 0 when its
    // environment is left alone, as it is when another server serves
    // (tftpd-hpa has no windows).
    int boardWindow() const { return enabled && windowSize > 1 ? windowSize : 0; }
};

// Section [TFTP] of the settings file (g_szIniPath must have been formed),
// as it is: see CheckImageServerSettings().
ImageServerSettings ReadImageServerSettings();
// Whether the server may start with these settings. Enabled, but the port
// is no port number or the window no window size: the failure says why
// the server does not start, naming the settings file's keys.
base::Result<void> CheckImageServerSettings(const ImageServerSettings &server);

// Why the server did not start on `port` (the system's reason in `error`),
// and what to do about it. While the settings ask for the built-in server
// and it does not serve, every image step is refused with this text: the
// board would fetch whatever another server on that port hands out. Only
// Enabled=0 (or velmora-cli --no-tftp) means an external server.
// `program` is the one that needs the right to bind the port: the shared
// service when it serves, else this program (empty).
QString ImageServerStartFailure(int port, const QString &error, const QString &program = QString());

// Why the shared server does not serve this board its images, e.g.
// another station holds its address: every image step is refused with it.
QString ImageServerRegistrationRefused(const QString &reason);

// "TFTP: sent uImage (1,234 bytes) to 10.0.2.15:1234 in 0.4 s" and the like.
QString DescribeTransfer(const tftp::TransferReport &report);

} // namespace provisioning
