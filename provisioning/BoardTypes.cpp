#include "provisioning/BoardTypes.h"

namespace provisioning {

QString BoardTypeName(int boardIndex)
{
    if (!IsBoardIndex(boardIndex))
        return {};
    return QString::fromLatin1(kBoardTypes[boardIndex]);
}

} // namespace provisioning
