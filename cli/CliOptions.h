#pragma once

// velmora-cli's command line as parsed (see CommandLine.h): the command,
// then its options in any order (an image option's place among the others
// is the order of the writes).

#include "provisioning/ImageKind.h"

#include <QFlags>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace cli {

struct CommandRow;

// An option a command may take (CommandRow::options).
enum class Option : unsigned {
    Help = 1u << 0,
    Port = 1u << 1,
    Baud = 1u << 2,
    Board = 1u << 3,
    Json = 1u << 4,
    Images = 1u << 5, // --uboot FILE and the others: one a row of provisioning::kImageKindRows
    ServerIp = 1u << 6,
    BoardIp = 1u << 7,
    TftpPort = 1u << 8,
    TftpWindow = 1u << 9,
    NoTftp = 1u << 10,
    NoVerify = 1u << 11,
    EnterUBoot = 1u << 12,
    Yes = 1u << 13,
    Pool = 1u << 14,
    Database = 1u << 15,
};
Q_DECLARE_FLAGS(Options, Option)
Q_DECLARE_OPERATORS_FOR_FLAGS(Options)

// The names the options are typed by, without the dashes, in no order:
// one an option, every image kind's for Images.
QStringList OptionNames(Options options);
// The option typed as `name` ("json", "kernel"); none for no option.
std::optional<Option> OptionNamed(const QString &name);
// A switch (--json) takes no value; every other option takes one.
bool IsSwitch(Option option);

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
    const CommandRow *command = nullptr; // its row of the command table
    QString helpTopic;                   // help: the command asked about; empty for the overview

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
    QStringList arguments;           // the words that are no options: pool init NAME FIRST LAST; --list's
};

} // namespace cli
