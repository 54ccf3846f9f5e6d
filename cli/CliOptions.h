#pragma once

// velmora-cli's command line: one command, then its options in any order
// (an image option's place among the others is the order of the writes).

#include "base/Result.h"
#include "provisioning/ImageKind.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace cli {

enum class Command {
    Help,
    Version,
    Flash,
    Mac,
    Model,
    Reset,
    Erase,
    PrintEnv,
    Console,
    PoolInit,
    PoolStatus,
    PoolFlush,
    List // hidden, for the shell's completion: commands, options, boards or ports
};

// An image option: --kernel FILE for every board, or with several ports
// --kernel PORT=FILE for the board on PORT alone.
struct ImageOption
{
    provisioning::ImageKind kind;
    QString path;
    QString port; // empty: every board without its own
};

struct CliOptions
{
    Command command = Command::Help;
    QString helpTopic; // Help: the command asked about; empty for the overview

    // "COM3" or a device path, one per board; empty: the settings' port.
    // --port repeats, and a value may list ports split by commas.
    QStringList ports;
    std::optional<int> baudRate; // empty: the settings' line settings
    QString board;               // a board type's name or row number; empty: the settings' board type
    bool json = false;

    std::optional<quint32> serverIp;
    std::optional<quint32> boardIp;                        // --board-ip ADDRESS
    std::vector<std::pair<QString, quint32>> portBoardIps; // --board-ip PORT=ADDRESS, as given
    std::vector<ImageOption> images;                       // in the order given
    std::optional<int> tftpPort;
    std::optional<int> tftpWindow; // flash, mac, model: instead of [TFTP] WindowSize
    bool noTftp = false;
    bool noVerify = false; // no crc32 and no read-back, whatever [Flash] Verify says

    bool enterUBoot = false;
    bool yes = false;
    std::optional<QString> pool;     // mac: the pool's name instead of [Pool] Name
    std::optional<QString> database; // pool commands: instead of [Pool] Database
    QStringList arguments;           // pool init: NAME FIRST LAST; pool status: NAME
};

// arguments without the program's name. A failure says why the command
// line is wrong.
base::Result<CliOptions> ParseCommandLine(const QStringList &arguments);

// The command's name as typed ("flash", "pool init").
QString CommandName(Command command);

// The port's name as a key: "COM3" for com3, a device path as it is.
QString PortKey(const QString &port);

// The images one board of the command gets, in the order of the writes:
// per kind its own file when the command names one for `port`, else the
// file for every board; kinds without a file for it are left out.
std::vector<std::pair<provisioning::ImageKind, QString>> ImagesFor(const CliOptions &options, const QString &port);

// What the shell's completion offers, one word a line: "commands" (with a
// command, its sub-commands), "options COMMAND...", "boards", "ports",
// "bauds" (the dialog's baud rates).
// Empty when `what` names none of them.
QStringList CompletionWords(const QStringList &what);

} // namespace cli
