#include "app/VelmoraApp.h"

int main(int argc, char **argv)
{
    return theApp.Run(argc, argv);
}
