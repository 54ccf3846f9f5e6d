/*
 * Hands out the product version constant as a C string.
 */
#include "resources/Version.h"

namespace resources {

const char *VersionString()
{
    return kProductVersion;
}

} // namespace resources
