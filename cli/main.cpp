// velmora-cli: Velmora's sequences without a window. It links the core
// alone, so it starts without a display.

#include "cli/CommandLine.h"
#include "cli/CommandTable.h"
#include "cli/ExitStatus.h"
#include "cli/Output.h"
#include "platform/ResultText.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_CLI_VERSION));

    const base::Result<cli::CliOptions> parsed = cli::ParseCommandLine(QCoreApplication::arguments().mid(1));
    if (!parsed) {
        std::fprintf(stderr, "velmora-cli: %s\nTry 'velmora-cli --help'.\n", qPrintable(platform::ReasonText(parsed)));
        return cli::kBadUsage;
    }
    cli::Output output(parsed.value().json);
    return cli::RunCommand(parsed.value(), output);
}
