#include "app/VelmoraApp.h"
#include "provisioning/PoolCommand.h"

int main(int argc, char **argv)
{
    // The pool's command line needs no display: it runs before any window.
    if (const std::optional<int> status = provisioning::RunPoolCommand(argc, argv))
        return *status;
    return theApp.Run(argc, argv);
}
