#include "cli/CliOptions.h"

namespace cli {

namespace {

struct OptionRow
{
    Option option;
    const char *name; // nullptr: the names of the image kinds
    bool isSwitch;    // takes no value
};

const OptionRow kOptionRows[] = {
    {Option::Help, "help", true},
    {Option::Port, "port", false},
    {Option::Baud, "baud", false},
    {Option::Board, "board", false},
    {Option::Json, "json", true},
    {Option::Images, nullptr, false},
    {Option::ServerIp, "server-ip", false},
    {Option::BoardIp, "board-ip", false},
    {Option::TftpPort, "tftp-port", false},
    {Option::TftpWindow, "tftp-window", false},
    {Option::NoTftp, "no-tftp", true},
    {Option::NoVerify, "no-verify", true},
    {Option::EnterUBoot, "enter-uboot", true},
    {Option::Yes, "yes", true},
    {Option::Pool, "pool", false},
    {Option::Database, "database", false},
};

} // namespace

QStringList OptionNames(Options options)
{
    QStringList names;
    for (const OptionRow &row : kOptionRows) {
        if (!options.testFlag(row.option))
            continue;
        if (row.name) {
            names << QString::fromLatin1(row.name);
            continue;
        }
        for (const provisioning::ImageKindRow &image : provisioning::kImageKindRows)
            names << QString::fromLatin1(image.cliOption);
    }
    return names;
}

std::optional<Option> OptionNamed(const QString &name)
{
    for (const OptionRow &row : kOptionRows)
        if (OptionNames(row.option).contains(name))
            return row.option;
    return std::nullopt;
}

bool IsSwitch(Option option)
{
    for (const OptionRow &row : kOptionRows)
        if (row.option == option)
            return row.isSwitch;
    return false;
}

} // namespace cli
