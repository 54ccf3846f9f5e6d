// The words velmora-cli gives the shell's completion: asked of the program,
// so they are always the commands, options and board types it knows.

#include "CliRun.h"
#include "provisioning/BoardTypes.h"

#include <gtest/gtest.h>

using testsupport::CliRun;

namespace {

// Empty parts are dropped, so a newline after the last word adds no entry and the exact counts
// below hold.
QStringList linesOf(const QByteArray &out)
{
    return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

TEST(CliCompletionTest, ListsTheCommandsOptionsBoardsAndPortsItKnows)
{
    CliRun cli;
    cli.writeIni(QByteArray());
    // Board names are taken from provisioning rather than written out here, so a type added there
    // is expected here as well.
    QStringList boards;
    for (int row = 0; row < provisioning::kBoardTypeCount; ++row)
        boards << provisioning::BoardTypeName(row);
    QStringList ports;
    for (int number = 1; number <= 10; ++number)
        ports << QStringLiteral("COM%1").arg(number);

    struct Case
    {
        QStringList asked;
        QStringList includes; // each must be a line of the answer
        QStringList excludes;
        // When set, the answer may hold nothing beyond includes; otherwise includes is just a
        // sample of it.
        bool exact;
    };
    const Case cases[] = {
        {{"commands"}, {"flash", "mac", "model", "reset", "erase", "printenv", "console", "pool", "help"}, {}, false},
        {{"commands", "pool"}, {"flush", "init", "status"}, {}, true},
        {{"options", "flash"},
         {"--uboot", "--kernel", "--logo", "--rootfs", "--port", "--board", "--baud", "--server-ip", "--board-ip",
          "--tftp-port", "--no-tftp", "--json"},
         {"--yes", "--enter-uboot", "--database"},
         false},
        {{"options", "erase"}, {"--yes", "--port"}, {"--kernel"}, false},
        {{"options", "pool", "init"}, {"--database", "--help", "--json"}, {}, true},
        {{"options", "console"}, {"--baud", "--help", "--port"}, {}, true},
        {{"boards"}, boards, {}, true},
        {{"ports"}, ports, {}, true},
        {{"bauds"}, {"2400", "9600", "115200", "256000"}, {"0"}, false},
    };
    for (const Case &each : cases) {
        const CliRun::Result result = cli.run(QStringList{QStringLiteral("--list")} + each.asked);
        const QString asked = each.asked.join(QLatin1Char(' '));
        EXPECT_EQ(result.exitCode, 0) << asked.toStdString() << ": " << result.err.toStdString();
        const QStringList lines = linesOf(result.out);
        for (const QString &word : each.includes)
            EXPECT_TRUE(lines.contains(word)) << asked.toStdString() << " lacks " << word.toStdString();
        for (const QString &word : each.excludes)
            EXPECT_FALSE(lines.contains(word)) << asked.toStdString() << " has " << word.toStdString();
        // The words were looked up one by one above, so an equal count rules out extra lines: for
        // pool's flush, init and status, a fourth line or a repeated word makes the size 4 and
        // fails.
        if (each.exact) {
            EXPECT_EQ(lines.size(), each.includes.size()) << asked.toStdString() << ": " << result.out.toStdString();
        }
    }

    // Each option listed for a command is one the command takes.
    for (const QString &command : linesOf(cli.run({QStringLiteral("--list"), QStringLiteral("commands")}).out)) {
        // The options of pool are asked for together with a subcommand, as in the pool init case
        // above, so the two-word question below does not fit it.
        if (command == QLatin1String("pool") || command == QLatin1String("help"))
            continue;
        for (const QString &option :
             linesOf(cli.run({QStringLiteral("--list"), QStringLiteral("options"), command}).out)) {
            const CliRun::Result result = cli.run({command, option, QStringLiteral("--help")});
            // Just this one message counts as a failure. The exit code is left alone, so an option
            // that is turned down for another reason, such as its value, does not fail here.
            EXPECT_FALSE(result.all().contains(QStringLiteral("takes no option")))
                << command.toStdString() << " " << option.toStdString() << ": " << result.all().toStdString();
        }
    }

    // Three questions without an answer: an unknown topic, no topic at all, and a known topic with
    // an unknown command.
    for (const QStringList &nothing : {QStringList{QStringLiteral("frob")}, QStringList{},
                                       QStringList{QStringLiteral("options"), QStringLiteral("frob")}}) {
        const CliRun::Result result = cli.run(QStringList{QStringLiteral("--list")} + nothing);
        EXPECT_EQ(result.exitCode, 2) << nothing.join(QLatin1Char(' ')).toStdString();
        // Standard output has to stay empty on failure, because the shell would offer whatever is
        // printed there as completions.
        EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    }
}
