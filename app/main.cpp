#include "app/ProgramInfo.h"
#include "app/VelmoraApp.h"
#include "provisioning/PoolCommand.h"

int main(int argc, char **argv)
{
    // The help, the version and the pool's command line need no display:
    // they run before any window.
    if (const std::optional<int> status = RunInfoOption(argc, argv))
        return *status;
    if (const std::optional<int> status = provisioning::RunPoolCommand(argc, argv))
        return *status;
    return theApp.Run(argc, argv);
}
