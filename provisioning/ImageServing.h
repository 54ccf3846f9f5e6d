#pragma once

// The built-in TFTP server as the settings file sets it up, and how its
// transfers are told.

#include "provisioning/ImageChecks.h"
#include "tftp/TransferReport.h"

#include <QString>

#include <string>
#include <vector>

namespace provisioning {

struct ImageServerSettings
{
    bool enabled = true;
    int port = 69;
    QString problem; // enabled, but the port is no port number: why the server does not start
};

// Section [TFTP] of the settings file (g_szIniPath must have been formed).
ImageServerSettings ReadImageServerSettings();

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
